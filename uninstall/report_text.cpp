// The texts of the uninstall worker's boxes: the summary with its question and the lines of the results.
// Nothing here calls the system. Every text is cut silently at the message capacity.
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
// An outcome line of the results: the uninstaller still ran from an earlier run (the tool was closed
// during a run) and was not started a second time.
const wchar_t OUTCOME_ALREADY_RUNNING[] = L"제거기 이미 실행 중";

// `runnable` is tested first, so a note counts only for a refused record. A cleared record has
// `found` 0 and a null note and gets the text for no entry.
static const wchar_t* CandidateStatus(const UninstallCandidate* candidate) {
    if (candidate->runnable) {
        return STATUS_RUNNABLE;
    }
    if (candidate->found && candidate->note != nullptr) {
        return candidate->note;
    }
    return STATUS_NO_ENTRY;
}

// Yields, for example, "GameHub  ·  제거기 있음  (Publisher)" and a line break; an empty publisher
// drops the brackets too.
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

// `candidates` must hold UNINSTALL_TARGET_COUNT records in target order. The question is appended
// last, so a cut would hit it first, but two publishers of at most 255 characters each leave ample
// room in 2048.
UninstallQuestion ComposeUninstallSummary(const UninstallCandidate* candidates, LONG scanIncomplete,
                                          wchar_t* text) {
    // Everything below appends, so the buffer must first be a terminated, empty string.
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
    // One runnable target of the two is enough to ask about running; the other keeps its status
    // line.
    if (runnable == 0) {
        AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_OPEN_SETTINGS);
        return QUESTION_NOTHING_TO_RUN;
    }
    AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_RUN);
    return QUESTION_READY_TO_RUN;
}

// Does not clear `text`: the caller must terminate it before the first outcome line.
void AppendOutcomeLine(wchar_t* text, TargetIndex target, const wchar_t* outcome) {
    AppendText(text, UNINSTALL_MESSAGE_CHARS, UninstallDisplayNames[target]);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, SEPARATOR);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, outcome);
    AppendText(text, UNINSTALL_MESSAGE_CHARS, L"\n");
}

// Belongs after the last outcome line, since it adds to whatever `text` already holds.
void AppendResultsQuestion(wchar_t* text) {
    AppendText(text, UNINSTALL_MESSAGE_CHARS, ASK_CHECK_RESULTS);
}
