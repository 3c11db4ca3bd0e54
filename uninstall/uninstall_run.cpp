// The start of one accepted uninstaller, waited for together with its hand-over copies, and the
// installed-apps settings page.
#include "uninstall/run_processes.h"

#include <shellapi.h>

// The quoted program path, a space and the parameters.
static const DWORD COMMAND_LINE_CHARS = 2 * UNINSTALL_COMMAND_CHARS + 2;
static wchar_t CommandLine[COMMAND_LINE_CHARS];
// Launches a program through the shell, blocks until it is done and turns the result into text for
// the user. Only a launch that yields a process handle gets a real exit code. WorkingDirectory is
// one static buffer, so runs must not overlap; the single worker behind UninstallRunning sees to
// that.
static wchar_t WorkingDirectory[UNINSTALL_COMMAND_CHARS];

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

// The members of a job of an earlier run: the two counts of a JOBOBJECT_BASIC_PROCESS_ID_LIST fill the
// first word, the ids follow.
static ULONG_PTR EarlierMemberWords[1 + JOB_MEMBER_CAPACITY];
static wchar_t MemberImage[UNINSTALL_COMMAND_CHARS];

// 1 when the member runs the uninstaller or a byte copy of it (a hand-over copy).
static int RunsTheUninstaller(DWORD processId, const wchar_t* programPath) {
    HANDLE member = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (member == NULL) {
        return 0;
    }
    ReadImagePath(member, MemberImage, PROCESS_START_READS);
    const int runs =
        WaitForSingleObject(member, 0) == WAIT_TIMEOUT && HaveSameBytes(MemberImage, programPath);
    CloseHandle(member);
    return runs;
}

// An earlier run of the tool, closed while its uninstaller ran, leaves that uninstaller's job behind as
// long as a member runs: the uninstaller still runs when one of them has its bytes (a farewell page or a
// survey it left running does not count).
static int IsStillRunningFromEarlierRun(const wchar_t* programPath) {
    wchar_t name[UNINSTALL_JOB_NAME_CHARS];
    UninstallJobName(programPath, name);
    HANDLE job = OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, name);
    if (job == NULL) {
        return 0;
    }
    DWORD returnedBytes = 0;
    // ERROR_MORE_DATA still fills what fits.
    const BOOL listed = QueryInformationJobObject(job, JobObjectBasicProcessIdList, EarlierMemberWords,
                                                  sizeof EarlierMemberWords, &returnedBytes) ||
                        GetLastError() == ERROR_MORE_DATA;
    CloseHandle(job);
    if (!listed) {
        return 0;
    }
    const JOBOBJECT_BASIC_PROCESS_ID_LIST* list =
        reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(EarlierMemberWords);
    const DWORD count = list->NumberOfProcessIdsInList < JOB_MEMBER_CAPACITY ? list->NumberOfProcessIdsInList
                                                                             : JOB_MEMBER_CAPACITY;
    for (DWORD i = 0; i < count; ++i) {
        if (RunsTheUninstaller(static_cast<DWORD>(EarlierMemberWords[1 + i]), programPath)) {
            return 1;
        }
    }
    return 0;
}

// The command exactly as ShellExecuteExW runs it: the program path in quotes, then the parameters.
static void ComposeCommandLine(const UninstallCandidate* candidate) {
    CommandLine[0] = L'\0';
    AppendText(CommandLine, COMMAND_LINE_CHARS, L"\"");
    AppendText(CommandLine, COMMAND_LINE_CHARS, candidate->programPath);
    AppendText(CommandLine, COMMAND_LINE_CHARS, L"\"");
    if (candidate->parameters[0] != L'\0') {
        AppendText(CommandLine, COMMAND_LINE_CHARS, L" ");
        AppendText(CommandLine, COMMAND_LINE_CHARS, candidate->parameters);
    }
}

// Starts the uninstaller suspended, in a normal window, in its folder; 0 with the error left for
// GetLastError when it cannot be started (ERROR_ELEVATION_REQUIRED when it asks for administrator rights).
static int StartSuspended(const UninstallCandidate* candidate, PROCESS_INFORMATION* started) {
    ComposeCommandLine(candidate);
    const wchar_t* directory =
        UninstallWorkingDirectory(candidate->programPath, WorkingDirectory) ? WorkingDirectory : NULL;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    return CreateProcessW(candidate->programPath, CommandLine, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL,
                          directory, &startup, started) != FALSE;
}

// An uninstaller that needs elevation: ShellExecuteExW shows the consent prompt, and the elevated
// process cannot be put into a job of this process, so it is followed by parent id.
static const wchar_t* RunElevated(HWND window, const UninstallCandidate* candidate) {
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
        return UninstallOutcomeText(LAUNCH_FAILED, EXIT_CODE_UNKNOWN, candidate->isWindowsInstaller);
    }
    if (info.hProcess == NULL) {
        return UninstallOutcomeText(LAUNCH_WITHOUT_PROCESS, EXIT_CODE_UNKNOWN, candidate->isWindowsInstaller);
    }
    const DWORD exitCode = FollowUninstaller(info.hProcess, candidate->programPath);
    CloseHandle(info.hProcess);
    return UninstallOutcomeText(LAUNCH_WAITED, exitCode, candidate->isWindowsInstaller);
}

const wchar_t* RunUninstallCommand(HWND window, const UninstallCandidate* candidate) {
    if (!candidate->isWindowsInstaller && IsStillRunningFromEarlierRun(candidate->programPath)) {
        return UninstallOutcomeText(LAUNCH_ALREADY_RUNNING, EXIT_CODE_UNKNOWN, candidate->isWindowsInstaller);
    }
    ReportUninstallWait(WAIT_FOR_UNINSTALLER, FileNameOfPath(candidate->programPath));
    PROCESS_INFORMATION started = {};
    if (!StartSuspended(candidate, &started)) {
        if (GetLastError() == ERROR_ELEVATION_REQUIRED) {
            return RunElevated(window, candidate);
        }
        return UninstallOutcomeText(LAUNCH_FAILED, EXIT_CODE_UNKNOWN, candidate->isWindowsInstaller);
    }
    const DWORD exitCode = WaitInJobOrFollow(started.hProcess, started.hThread, candidate->programPath);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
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
