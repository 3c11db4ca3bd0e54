// The run of one accepted uninstaller, waited for together with the copies it hands over to, and the
// installed-apps settings page.
#include "uninstall/uninstall.h"

#include <shellapi.h>
#include <tlhelp32.h>

static wchar_t WorkingDirectory[UNINSTALL_COMMAND_CHARS];

// A process that an uninstaller started, held open so that its id keeps naming it while its own
// children are looked up.
struct HandedOverProcess {
    HANDLE process;
    DWORD processId;
    ULONGLONG createdAt;
};

static HandedOverProcess HandedOver[HANDED_OVER_CAPACITY];
static DWORD HandedOverCount;

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

static int ReadCreationTime(HANDLE process, ULONGLONG* createdAt) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        return 0;
    }
    *createdAt = (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    return 1;
}

// A process listed with the parent's id but created before the parent only inherited an id that was
// used again. Synchronise and limited query are granted even on an elevated process.
static void AddChild(DWORD processId, ULONGLONG parentCreatedAt) {
    if (HandedOverCount == HANDED_OVER_CAPACITY) {
        return;
    }
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (child == NULL) {
        return;
    }
    ULONGLONG createdAt = 0;
    if (!ReadCreationTime(child, &createdAt) || createdAt < parentCreatedAt) {
        CloseHandle(child);
        return;
    }
    HandedOver[HandedOverCount].process = child;
    HandedOver[HandedOverCount].processId = processId;
    HandedOver[HandedOverCount].createdAt = createdAt;
    ++HandedOverCount;
}

// Adds the listed children of a process whose handle the caller holds open.
static void AddChildren(DWORD parentId, ULONGLONG parentCreatedAt) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId) {
            AddChild(entry.th32ProcessID, parentCreatedAt);
        }
    }
    CloseHandle(snapshot);
}

// Many uninstallers copy themselves to a temporary folder, start the copy and exit at once. Waits,
// without a time limit, for the processes the ended `started` started, and for theirs, each one's
// children looked up once it has ended and before its handle is closed.
static void WaitForHandedOver(HANDLE started) {
    HandedOverCount = 0;
    ULONGLONG startedAt = 0;
    if (ReadCreationTime(started, &startedAt)) {
        AddChildren(GetProcessId(started), startedAt);
    }
    for (DWORD i = 0; i < HandedOverCount; ++i) {
        WaitForSingleObject(HandedOver[i].process, INFINITE);
        AddChildren(HandedOver[i].processId, HandedOver[i].createdAt);
        CloseHandle(HandedOver[i].process);
        HandedOver[i].process = NULL;
    }
    HandedOverCount = 0;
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
        WaitForHandedOver(info.hProcess);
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
