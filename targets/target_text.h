// The small text routines of target recognition. Names and paths compare with CompareStringOrdinal,
// case ignored; nothing is trimmed or normalised first.
#pragma once

#include <windows.h>

inline int TextLength(const wchar_t* text) {
    int length = 0;
    while (text[length] != L'\0') {
        ++length;
    }
    return length;
}

// Counts are in characters; -1 compares up to the terminator.
inline int EqualsIgnoringCase(const wchar_t* a, int aChars, const wchar_t* b, int bChars) {
    return CompareStringOrdinal(a, aChars, b, bChars, TRUE) == CSTR_EQUAL;
}

inline int EqualsIgnoringCase(const wchar_t* a, const wchar_t* b) {
    return EqualsIgnoringCase(a, -1, b, -1);
}

// The characters after the last backslash; the whole text when it holds none.
inline const wchar_t* FileNamePart(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\') {
            name = p + 1;
        }
    }
    return name;
}
