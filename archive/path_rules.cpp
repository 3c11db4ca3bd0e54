// Rules on the paths and files that may be moved into a backup folder, and the string routines of the
// archive. No system call here but CompareStringOrdinal.
#include "archive/archive.h"
#include "archive/path_rules.h"

const wchar_t* const ProtectedFolderNames[PROTECTED_FOLDER_COUNT] = {
    L"Windows",  L"WindowsApps",     L"System Volume Information",
    L"Recovery", L"$Recycle.Bin",    L"Boot",
    L"EFI",      L"System32",        L"SysWOW64",
    L"WinSxS",   BACKUP_FOLDER_NAME,
};

int ArchiveTextLength(const wchar_t* text) {
    int length = 0;
    while (text[length] != L'\0') {
        ++length;
    }
    return length;
}

void ArchiveCopyText(wchar_t* destination, const wchar_t* source) {
    int i = 0;
    for (; source[i] != L'\0'; ++i) {
        destination[i] = source[i];
    }
    destination[i] = L'\0';
}

const wchar_t* ArchiveFileName(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\') {
            name = c + 1;
        }
    }
    return name;
}

int ArchivePathsEqual(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

static int EqualCountsIgnoringCase(const wchar_t* a, const wchar_t* b, int chars) {
    return CompareStringOrdinal(a, chars, b, chars, TRUE) == CSTR_EQUAL;
}

int HasDriveRoot(const wchar_t* path) {
    const wchar_t letter = path[0];
    const int isLetter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
    return isLetter && path[1] == L':' && path[2] == L'\\';
}

static int IsForbiddenNameChar(wchar_t c) {
    if (c >= 1 && c <= 31) {
        return 1;
    }
    switch (c) {
    case L'"':
    case L'*':
    case L'/':
    case L':':
    case L'<':
    case L'>':
    case L'?':
    case L'|':
        return 1;
    default:
        return 0;
    }
}

static int IsProtectedFolderName(const wchar_t* name, int nameChars) {
    for (int i = 0; i < PROTECTED_FOLDER_COUNT; ++i) {
        const wchar_t* protectedName = ProtectedFolderNames[i];
        if (ArchiveTextLength(protectedName) == nameChars &&
            EqualCountsIgnoringCase(name, protectedName, nameChars)) {
            return 1;
        }
    }
    return 0;
}

// Windows strips a trailing dot or space from a name it creates, so such a component never names what
// it seems to.
static int IsSafeComponent(const wchar_t* name, int nameChars) {
    if (nameChars == 0) {
        return 0;
    }
    const wchar_t last = name[nameChars - 1];
    if (last == L'.' || last == L' ') {
        return 0;
    }
    return !IsProtectedFolderName(name, nameChars);
}

int HasSafeComponents(const wchar_t* path) {
    const int rootChars = 3;
    int start = rootChars;
    for (int i = rootChars;; ++i) {
        const wchar_t c = path[i];
        if (c != L'\\' && c != L'\0') {
            if (IsForbiddenNameChar(c)) {
                return 0;
            }
            continue;
        }
        if (!IsSafeComponent(path + start, i - start)) {
            return 0;
        }
        if (c == L'\0') {
            break;
        }
        start = i + 1;
    }
    const int fileNameChars = ArchiveTextLength(path + start);
    return start != rootChars && fileNameChars > 4;
}

int WalkFolderPrefixes(const wchar_t* path, FolderVisit visit, void* context) {
    wchar_t prefix[MAX_PATH];
    for (int i = 0; path[i] != L'\0'; ++i) {
        // The backslash at index 2 closes the drive root, which is no folder to visit.
        if (path[i] == L'\\' && i > 2) {
            prefix[i] = L'\0';
            if (!visit(prefix, context)) {
                return 0;
            }
        }
        prefix[i] = path[i];
    }
    return 1;
}

int IsPlainFileInformation(const BY_HANDLE_FILE_INFORMATION* info) {
    if ((info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return 0;
    }
    if (info->nNumberOfLinks != 1) {
        return 0;
    }
    return info->nFileIndexHigh != 0 || info->nFileIndexLow != 0;
}

int HasExeEnding(const wchar_t* path, int pathChars) {
    const int endingChars = 4;
    if (pathChars < endingChars) {
        return 0;
    }
    return EqualCountsIgnoringCase(path + pathChars - endingChars, L".exe", endingChars);
}
