// The program path of a registered uninstaller: the spellings the analysis takes, and whether Windows
// would open the program inside the Windows directory.
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_text.h"

// Scratch buffers of the one analysis that runs at a time, on the uninstall worker.
static wchar_t WindowsDirectory[MAX_PATH];
static wchar_t LongWindowsDirectory[UNINSTALL_COMMAND_CHARS];
static wchar_t FullPath[UNINSTALL_COMMAND_CHARS];
static wchar_t LongProgramPath[UNINSTALL_COMMAND_CHARS];

static int IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

int HasPlainProgramForm(const wchar_t* path) {
    if (!IsAsciiLetter(path[0]) || path[1] != L':' || path[2] != L'\\' || HasControlCharacter(path + 3)) {
        return 0;
    }
    for (const wchar_t* p = path + 3; *p != L'\0'; ++p) {
        if (*p == L'"' || *p == L'/' || *p == L':') {
            return 0;
        }
    }
    // Windows merges repeated backslashes and removes "." and ".." components: such a spelling shows
    // another path than the one that would run.
    for (const wchar_t* p = path + 2; *p != L'\0'; ++p) {
        if (*p == L'\\' && (p[1] == L'\\' || (p[1] == L'.' && (p[2] == L'.' || p[2] == L'\\')))) {
            return 0;
        }
    }
    return 1;
}

// GetFullPathNameW drops a folder name's trailing periods ("C:\Windows.\" opens "C:\Windows\");
// GetLongPathNameW replaces short (8.3) names and fails for a path that names nothing.
DWORD ReadLongFullPath(const wchar_t* path, wchar_t* longPath) {
    // Both return the length without the terminator, or the size needed with it when the buffer is short.
    const DWORD fullChars = GetFullPathNameW(path, UNINSTALL_COMMAND_CHARS, FullPath, nullptr);
    if (fullChars == 0 || fullChars >= UNINSTALL_COMMAND_CHARS) {
        return 0;
    }
    const DWORD longChars = GetLongPathNameW(FullPath, longPath, UNINSTALL_COMMAND_CHARS);
    if (longChars == 0 || longChars >= UNINSTALL_COMMAND_CHARS) {
        return 0;
    }
    return longChars;
}

int IsInWindowsDirectory(const wchar_t* path) {
    // Returns the length without the terminator, or the size needed with it when the buffer is short.
    const UINT windowsChars = GetWindowsDirectoryW(WindowsDirectory, MAX_PATH);
    if (windowsChars == 0 || windowsChars >= MAX_PATH) {
        return 1;
    }
    const DWORD longWindowsChars = ReadLongFullPath(WindowsDirectory, LongWindowsDirectory);
    const DWORD programChars = ReadLongFullPath(path, LongProgramPath);
    if (longWindowsChars == 0 || programChars == 0) {
        return 1;
    }
    return IsInsideFolder(LongProgramPath, static_cast<int>(programChars), LongWindowsDirectory,
                          static_cast<int>(longWindowsChars));
}
