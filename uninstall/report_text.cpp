// The texts of the uninstall worker's boxes and the rules that choose them: the summary with its
// question, the outcome of one run, and the folder an uninstaller starts in. Nothing here calls the
// system. Every text is cut silently at the message capacity.
#include "uninstall/uninstall.h"

const wchar_t UNINSTALL_CAPTION[] = L"GameHub · PromotionHub 제거";
const wchar_t ALREADY_OPEN_TEXT[] = L"제거 창이 이미 열려 있습니다.";
const wchar_t CANNOT_OPEN_TEXT[] = L"제거 창을 열 수 없습니다.";
const wchar_t SETTINGS_FALLBACK_TEXT[] = L"시작 메뉴에서 ‘설치된 앱’ 또는 ‘앱 및 기능’을 열어 주세요.";

static const wchar_t SEPARATOR[] = L"  ·  ";
static const wchar_t STATUS_RUNNABLE[] = L"제거기 있음";
static const wchar_t STATUS_NO_ENTRY[] = L"개별 제거 항목 없음";
static const wchar_t LIST_INCOMPLETE[] = L"\nWindows 설치 목록을 모두 읽을 수 없습니다.\n";
static const wchar_t ASK_OPEN_SETTINGS[] = L"\nWindows 설치된 앱 목록을 열까요?";
static const wchar_t ASK_RUN[] = L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?";
static const wchar_t ASK_CHECK_RESULTS[] = L"\nWindows 설치된 앱 목록에서 결과를 확인할까요?";

static const wchar_t OUTCOME_LAUNCH_FAILED[] = L"실행 취소 또는 실패";
static const wchar_t OUTCOME_REQUESTED[] = L"제거기 실행 요청됨";
static const wchar_t OUTCOME_ENDED[] = L"제거기 종료";
static const wchar_t OUTCOME_CANCELLED[] = L"제거 취소됨";
static const wchar_t OUTCOME_UNCERTAIN[] = L"완료 여부 확인 필요";

// Windows Installer exit codes: cancelled by the user, and ended with a restart started or required.
static const DWORD MSI_USER_EXIT = 1602;
static const DWORD MSI_REBOOT_INITIATED = 1641;
static const DWORD MSI_REBOOT_REQUIRED = 3010;

static const wchar_t* CandidateStatus(const UninstallCandidate* candidate) {
    if (candidate->runnable) {
        return STATUS_RUNNABLE;
    }
    if (candidate->found && candidate->note != nullptr) {
        return candidate->note;
    }
    return STATUS_NO_ENTRY;
}

static void AppendSummaryLine(wchar_t* text, TargetIndex target, const UninstallCandidate* candidate) {
    AppendText(text, UNINSTALL_MESSAGE_CHARS, UninstallDisplayNames[target]);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, SEPARATOR);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, CandidateStatus(candidate));
    if (candidate->publisher[0] != L'\0') {
        AppendText(text, UNINSTALL_MESSAGE_CHARS, L"  (");
        AppendText(text, UNINSTALL_MESSAGE_CHARS, candidate->publisher);
        AppendText(text, UNINSTALL_MESSAGE_CHARS, L")");
    }
    AppendText(text, UNINSTALL_MESSAGE_CHARS, L"\n");
}

UninstallQuestion ComposeUninstallSummary(const UninstallCandidate* candidates, LONG scanIncomplete,
                                          wchar_t* text) {
    text[0] = L'\0';
    int runnable = 0;
    for (TargetIndex target = 0; target < UNINSTALL_TARGET_COUNT; ++target) {
        AppendSummaryLine(text, target, &candidates[target]);
        runnable += candidates[target].runnable ? 1 : 0;
    }
    // With part of the list unread, an uninstaller found elsewhere may not be the whole story.
    if (scanIncomplete) {
        AppendText(text, UNINSTALL_MESSAGE_CHARS, LIST_INCOMPLETE);
        AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_OPEN_SETTINGS);
        return QUESTION_LIST_INCOMPLETE;
    }
    if (runnable == 0) {
        AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_OPEN_SETTINGS);
        return QUESTION_NOTHING_TO_RUN;
    }
    AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_RUN);
    return QUESTION_READY_TO_RUN;
}

void AppendOutcomeLine(wchar_t* text, TargetIndex target, const wchar_t* outcome) {
    AppendText(text, UNINSTALL_MESSAGE_CHARS, UninstallDisplayNames[target]);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, SEPARATOR);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, outcome);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, L"\n");
}

void AppendResultsQuestion(wchar_t* text) {
    AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_CHECK_RESULTS);
}

const wchar_t* UninstallOutcomeText(LaunchResult launch, DWORD exitCode, LONG isWindowsInstaller) {
    if (launch == LAUNCH_FAILED) {
        return OUTCOME_LAUNCH_FAILED;
    }
    if (launch == LAUNCH_WITHOUT_PROCESS) {
        return OUTCOME_REQUESTED;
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
