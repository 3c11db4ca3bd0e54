// The program path of a registered uninstaller: the spellings the analysis takes, and whether Windows
// would open the program inside the Windows directory.
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_text.h"

// Scratch buffers of the one analysis that runs at a time, on the uninstall worker.
static wchar_t WindowsDirectory[MAX_PATH];
static wchar_t FinalWindowsDirectory[UNINSTALL_COMMAND_CHARS];
static wchar_t FinalProgramPath[UNINSTALL_COMMAND_CHARS];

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

// The path Windows opens for `path`, with junctions, symbolic links and short (8.3) names resolved and
// a folder name's trailing periods dropped ("C:\Windows.\" opens "C:\Windows\"), into `finalPath`
// (UNINSTALL_COMMAND_CHARS); its length, or 0 when nothing can be opened there or it does not fit.
static DWORD ReadFinalPath(const wchar_t* path, wchar_t* finalPath) {
    // Attributes only: such a handle takes no part in sharing, so a running or open program opens too.
    HANDLE file =
        CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // Returns the length without the terminator, or the size needed with it when the buffer is short.
    const DWORD chars = GetFinalPathNameByHandleW(file, finalPath, UNINSTALL_COMMAND_CHARS,
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    if (chars == 0 || chars >= UNINSTALL_COMMAND_CHARS) {
        return 0;
    }
    return chars;
}

int IsInWindowsDirectory(const wchar_t* path) {
    // Returns the length without the terminator, or the size needed with it when the buffer is short.
    const UINT windowsChars = GetWindowsDirectoryW(WindowsDirectory, MAX_PATH);
    if (windowsChars == 0 || windowsChars >= MAX_PATH) {
        return 1;
    }
    const DWORD finalWindowsChars = ReadFinalPath(WindowsDirectory, FinalWindowsDirectory);
    const DWORD programChars = ReadFinalPath(path, FinalProgramPath);
    if (finalWindowsChars == 0 || programChars == 0) {
        return 1;
    }
    return IsInsideFolder(FinalProgramPath, static_cast<int>(programChars), FinalWindowsDirectory,
                          static_cast<int>(finalWindowsChars));
}
