// The status line of each target, composed from the counts of the latest sweep. No system calls here.
#include "sweep/sweep.h"

wchar_t StatusLines[TARGET_COUNT][STATUS_LINE_CAPACITY];

const wchar_t SWEEP_IDENTITY_FAILED_TEXT[] = L"현재 사용자·세션 확인 실패";
const wchar_t SWEEP_SNAPSHOT_FAILED_TEXT[] = L"프로세스 목록 확인 실패";
const wchar_t SWEEP_WALK_INCOMPLETE_TEXT[] = L"프로세스 목록 확인 미완료";

static const wchar_t NOTHING_RUNNING_TEXT[] = L"실행 중인 대상 없음";
static const wchar_t SEPARATOR_TEXT[] = L" / ";

// A line being written: its characters so far, never more than STATUS_LINE_CAPACITY - 1.
struct LineWriter {
    wchar_t* text;
    int chars;
};

// Appends what fits and keeps the line terminated. The longest composed line has 83 characters, so
// nothing is ever cut in practice.
static void Append(LineWriter* writer, const wchar_t* piece) {
    for (int i = 0; piece[i] != L'\0' && writer->chars < STATUS_LINE_CAPACITY - 1; ++i) {
        writer->text[writer->chars] = piece[i];
        ++writer->chars;
    }
    writer->text[writer->chars] = L'\0';
}

static void AppendNumber(LineWriter* writer, DWORD value) {
    wchar_t digits[11];
    int start = 10;
    digits[start] = L'\0';
    do {
        --start;
        digits[start] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    Append(writer, digits + start);
}

// One counted piece: the separator when something came before, then the words around the number.
static void AppendCount(LineWriter* writer, const wchar_t* before, DWORD value, const wchar_t* after) {
    if (writer->chars > 0) {
        Append(writer, SEPARATOR_TEXT);
    }
    Append(writer, before);
    AppendNumber(writer, value);
    Append(writer, after);
}

void ComposeStatusLine(wchar_t* line, const SweepCount* count, DWORD total) {
    LineWriter writer = {line, 0};
    line[0] = L'\0';
    if (count->terminated > 0) {
        AppendCount(&writer, L"종료 요청 ", count->terminated, L"개");
    }
    if (count->restricted > 0) {
        AppendCount(&writer, L"권한 제한 ", count->restricted, L"개");
    }
    if (count->failed > 0) {
        AppendCount(&writer, L"확인·종료 실패 ", count->failed, L"개");
    }
    if (writer.chars == 0) {
        Append(&writer, NOTHING_RUNNING_TEXT);
    }
    if (total > 0) {
        Append(&writer, L" · 종료 요청 누적 ");
        AppendNumber(&writer, total);
        Append(&writer, L"회");
    }
}

void ComposeStatusLines() {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        ComposeStatusLine(StatusLines[target], &SweepTally[target], TerminationTotals[target]);
    }
}

void SetAllStatusLines(const wchar_t* text) {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        LineWriter writer = {StatusLines[target], 0};
        StatusLines[target][0] = L'\0';
        Append(&writer, text);
    }
}
