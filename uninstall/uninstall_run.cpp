// The run of one accepted uninstaller, waited for together with its hand-over copies, and the
// installed-apps settings page.
#include "uninstall/uninstall.h"

#include <shellapi.h>
#include <tlhelp32.h>

static wchar_t WorkingDirectory[UNINSTALL_COMMAND_CHARS];

// A hand-over copy: a process started by the uninstaller (or by one of its hand-over copies) from a
// temporary folder, held open so that its id keeps naming it while its own children are looked up.
struct HandOverCopy {
    HANDLE process;
    DWORD processId;
    ULONGLONG createdAt;
};

static HandOverCopy HandOverCopies[HAND_OVER_COPY_CAPACITY];
static DWORD HandOverCopyCount;

// The two temporary folders, long forms without a trailing backslash, and their lengths; 0 when
// unreadable.
static wchar_t UserTempFolder[UNINSTALL_COMMAND_CHARS];
static wchar_t WindowsTempFolder[UNINSTALL_COMMAND_CHARS];
static int UserTempChars;
static int WindowsTempChars;
static wchar_t ImagePath[UNINSTALL_COMMAND_CHARS];

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

static ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

static int ReadCreationTime(HANDLE process, ULONGLONG* createdAt) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        return 0;
    }
    *createdAt = FileTimeValue(creation);
    return 1;
}

static int ReadExitTime(HANDLE process, ULONGLONG* exitedAt) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        return 0;
    }
    *exitedAt = FileTimeValue(exit);
    return 1;
}

// Turns `path` (a buffer of UNINSTALL_COMMAND_CHARS) into its long form in place and drops a trailing
// backslash; returns its length, or 0 (and an empty path) when the path does not exist or does not fit.
static int MakeLongForm(wchar_t* path) {
    DWORD length = ReadLongFullPath(path, path);
    if (length == 0) {
        path[0] = L'\0';
        return 0;
    }
    if (length > 3 && path[length - 1] == L'\\') {
        path[--length] = L'\0';
    }
    return static_cast<int>(length);
}

static int ReadUserTempFolder() {
    const DWORD chars = GetTempPathW(UNINSTALL_COMMAND_CHARS, UserTempFolder);
    if (chars == 0 || chars >= UNINSTALL_COMMAND_CHARS) {
        UserTempFolder[0] = L'\0';
        return 0;
    }
    return MakeLongForm(UserTempFolder);
}

static int ReadWindowsTempFolder() {
    const UINT chars = GetWindowsDirectoryW(WindowsTempFolder, UNINSTALL_COMMAND_CHARS);
    // Room for "\Temp" too: AppendText would leave the Windows directory itself in place.
    if (chars == 0 || chars + 5 >= UNINSTALL_COMMAND_CHARS) {
        WindowsTempFolder[0] = L'\0';
        return 0;
    }
    AppendText(WindowsTempFolder, UNINSTALL_COMMAND_CHARS, L"\\Temp");
    return MakeLongForm(WindowsTempFolder);
}

static int IsInsideTemporaryFolder(const wchar_t* path, int pathChars) {
    return (UserTempChars > 0 && IsInsideFolder(path, pathChars, UserTempFolder, UserTempChars)) ||
           (WindowsTempChars > 0 && IsInsideFolder(path, pathChars, WindowsTempFolder, WindowsTempChars));
}

// Installer engines put the copy they hand over to in a temporary folder (NSIS %TEMP%\~nsuN.tmp\Un.exe,
// Inno Setup %TEMP%\is-N.tmp\...). A browser, Explorer or a tray program started on the way out runs
// from elsewhere and must not hold the run.
static int RunsFromTemporaryFolder(HANDLE process) {
    DWORD chars = UNINSTALL_COMMAND_CHARS;
    if (!QueryFullProcessImageNameW(process, 0, ImagePath, &chars)) {
        return 0;
    }
    const int longChars = MakeLongForm(ImagePath);
    return longChars > 0 && IsInsideTemporaryFolder(ImagePath, longChars);
}

// A process listed with the parent's id but created before the parent only inherited an id that was
// used again. Synchronise and limited query are granted even on an elevated process.
static void AddHandOverCopy(DWORD processId, ULONGLONG parentCreatedAt) {
    if (HandOverCopyCount == HAND_OVER_COPY_CAPACITY) {
        return;
    }
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (child == NULL) {
        return;
    }
    ULONGLONG createdAt = 0;
    if (!ReadCreationTime(child, &createdAt) || createdAt < parentCreatedAt ||
        !RunsFromTemporaryFolder(child)) {
        CloseHandle(child);
        return;
    }
    HandOverCopies[HandOverCopyCount].process = child;
    HandOverCopies[HandOverCopyCount].processId = processId;
    HandOverCopies[HandOverCopyCount].createdAt = createdAt;
    ++HandOverCopyCount;
}

// Adds the listed children of a process whose handle the caller holds open.
static void AddHandOverCopies(DWORD parentId, ULONGLONG parentCreatedAt) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId) {
            AddHandOverCopy(entry.th32ProcessID, parentCreatedAt);
        }
    }
    CloseHandle(snapshot);
}

// Keeps the exit code of the hand-over copy that ended last; a copy whose end cannot be read leaves the
// code unknown.
static void NoteHandOverCopyEnd(HANDLE copy, ULONGLONG* lastExitedAt, DWORD* exitCode) {
    ULONGLONG exitedAt = 0;
    DWORD copyExitCode = EXIT_CODE_UNKNOWN;
    if (!ReadExitTime(copy, &exitedAt) || !GetExitCodeProcess(copy, &copyExitCode)) {
        *lastExitedAt = ~0ULL;
        *exitCode = EXIT_CODE_UNKNOWN;
        return;
    }
    if (exitedAt >= *lastExitedAt) {
        *lastExitedAt = exitedAt;
        *exitCode = copyExitCode;
    }
}

// Many uninstallers copy themselves to a temporary folder, start the hand-over copy and exit at once.
// Waits, without a time limit, for the hand-over copies of the ended `started` and for theirs, each
// one's children looked up once it has ended and before its handle is closed. When one was waited for,
// `exitCode` becomes that of the one that ended last.
static void WaitForHandOverCopies(HANDLE started, DWORD* exitCode) {
    HandOverCopyCount = 0;
    UserTempChars = ReadUserTempFolder();
    WindowsTempChars = ReadWindowsTempFolder();
    ULONGLONG startedAt = 0;
    if (ReadCreationTime(started, &startedAt)) {
        AddHandOverCopies(GetProcessId(started), startedAt);
    }
    ULONGLONG lastExitedAt = 0;
    for (DWORD i = 0; i < HandOverCopyCount; ++i) {
        WaitForSingleObject(HandOverCopies[i].process, INFINITE);
        NoteHandOverCopyEnd(HandOverCopies[i].process, &lastExitedAt, exitCode);
        AddHandOverCopies(HandOverCopies[i].processId, HandOverCopies[i].createdAt);
        CloseHandle(HandOverCopies[i].process);
        HandOverCopies[i].process = NULL;
    }
    HandOverCopyCount = 0;
}

const wchar_t* RunUninstallCommand(HWND window, const UninstallCandidate* candidate) {
    DWORD exitCode = EXIT_CODE_UNKNOWN;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.hwnd = window;
    info.lpFile = candidate->programPath;
    info.lpParameters = candidate->parameters;
    info.nShow = SW_SHOWNORMAL;
    if (UninstallWorkingDirectory(candidate->programPath, WorkingDirectory)) {
        info.lpDirectory = WorkingDirectory;
    }
    // A declined elevation prompt fails the call too.
    if (!ShellExecuteExW(&info)) {
        return UninstallOutcomeText(LAUNCH_FAILED, exitCode, candidate->isWindowsInstaller);
    }
    if (info.hProcess == NULL) {
        return UninstallOutcomeText(LAUNCH_WITHOUT_PROCESS, exitCode, candidate->isWindowsInstaller);
    }
    if (WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0) {
        if (!GetExitCodeProcess(info.hProcess, &exitCode)) {
            exitCode = EXIT_CODE_UNKNOWN;
        }
        WaitForHandOverCopies(info.hProcess, &exitCode);
    }
    CloseHandle(info.hProcess);
    return UninstallOutcomeText(LAUNCH_WAITED, exitCode, candidate->isWindowsInstaller);
}

void OpenAppsSettings(HWND window) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = window;
    info.lpFile = L"ms-settings:appsfeatures";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        MessageBoxW(window, SETTINGS_FALLBACK_TEXT, UNINSTALL_CAPTION, MB_ICONINFORMATION);
    }
}
