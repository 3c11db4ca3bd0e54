// The pure rules of one uninstaller run: the outcome text that the launch and the exit code give, the
// times that link a child to its parent, and the folder the uninstaller starts in. Nothing here calls
// the system.
#include "uninstall/uninstall.h"

static const wchar_t OUTCOME_LAUNCH_FAILED[] = L"실행 취소 또는 실패";
static const wchar_t OUTCOME_REQUESTED[] = L"제거기 실행 요청됨";
static const wchar_t OUTCOME_ENDED[] = L"제거기 종료";
static const wchar_t OUTCOME_CANCELLED[] = L"제거 취소됨";
static const wchar_t OUTCOME_UNCERTAIN[] = L"완료 여부 확인 필요";

// Windows Installer exit codes: cancelled by the user, and ended with a restart started or required.
static const DWORD MSI_USER_EXIT = 1602;
static const DWORD MSI_REBOOT_INITIATED = 1641;
static const DWORD MSI_REBOOT_REQUIRED = 3010;

const wchar_t* UninstallOutcomeText(LaunchResult launch, DWORD exitCode, LONG isWindowsInstaller) {
    if (launch == LAUNCH_FAILED) {
        return OUTCOME_LAUNCH_FAILED;
    }
    if (launch == LAUNCH_WITHOUT_PROCESS) {
        return OUTCOME_REQUESTED;
    }
    if (launch == LAUNCH_ALREADY_RUNNING) {
        return OUTCOME_ALREADY_RUNNING;
    }
    if (exitCode == 0) {
        return OUTCOME_ENDED;
    }
    if (!isWindowsInstaller) {
        return OUTCOME_UNCERTAIN;
    }
    if (exitCode == MSI_REBOOT_INITIATED || exitCode == MSI_REBOOT_REQUIRED) {
        return OUTCOME_ENDED;
    }
    return exitCode == MSI_USER_EXIT ? OUTCOME_CANCELLED : OUTCOME_UNCERTAIN;
}

int IsUnsettledCreationTime(ULONGLONG createdAt) {
    return createdAt == 0x5555555555555555ULL;
}

int IsCreatedInTime(ULONGLONG childCreatedAt, ULONGLONG parentCreatedAt) {
    return childCreatedAt >= parentCreatedAt;
}

int UninstallWorkingDirectory(const wchar_t* programPath, wchar_t* directory) {
    DWORD lastBackslash = 0;
    int hasBackslash = 0;
    for (DWORD i = 0; programPath[i] != L'\0'; ++i) {
        if (programPath[i] == L'\\') {
            lastBackslash = i;
            hasBackslash = 1;
        }
    }
    directory[0] = L'\0';
    if (!hasBackslash) {
        return 0;
    }
    // "C:\unins000.exe" starts in "C:\": "C:" alone would name the drive's current folder instead.
    const DWORD keptChars = lastBackslash == 2 ? 3 : lastBackslash;
    CopyText(directory, UNINSTALL_COMMAND_CHARS, programPath, keptChars);
    return 1;
}

void UninstallJobName(const wchar_t* programPath, wchar_t* name) {
    // FNV-1a over the path's UTF-16 units, ASCII letters folded: a job's name cannot hold backslashes.
    DWORD hash = 2166136261u;
    for (const wchar_t* p = programPath; *p != L'\0'; ++p) {
        const wchar_t c = *p >= L'A' && *p <= L'Z' ? static_cast<wchar_t>(*p - L'A' + L'a') : *p;
        hash = (hash ^ static_cast<DWORD>(c)) * 16777619u;
    }
    static const wchar_t PREFIX[] = L"QuillmoorControl.UninstallRun.";
    CopyText(name, UNINSTALL_JOB_NAME_CHARS, PREFIX, UNINSTALL_JOB_NAME_CHARS);
    wchar_t digits[9];
    for (int i = 0; i < 8; ++i) {
        digits[i] = L"0123456789abcdef"[(hash >> (28 - 4 * i)) & 0xF];
    }
    digits[8] = L'\0';
    AppendText(name, UNINSTALL_JOB_NAME_CHARS, digits);
}
