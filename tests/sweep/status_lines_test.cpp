// Composition of the status lines and the error classification of the sweep counts.
#include "sweep/sweep.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// Covers which parts appear and how they are joined: parts with a count of 0 drop out, a slash
// separates the rest, and the total follows a middle dot unless it is 0. With {1, 2, 0} and 5, two
// parts and the total remain.
TEST(StatusLines, ComposedFromTheCountsAndTheTotal) {
    struct Row {
        SweepCount count;
        DWORD total;
        const wchar_t* expected;
        const char* comment;
    };
    const Row rows[] = {
        {{0, 0, 0}, 0, L"실행 중인 대상 없음", "nothing at all"},
        {{0, 0, 0}, 3, L"실행 중인 대상 없음 · 종료 요청 누적 3회", "a total alone"},
        {{1, 0, 0}, 1, L"종료 요청 1개 · 종료 요청 누적 1회", "one termination"},
        {{1, 2, 0}, 5, L"종료 요청 1개 / 권한 제한 2개 · 종료 요청 누적 5회", "terminated and restricted"},
        {{0, 1, 0}, 0, L"권한 제한 1개", "restricted alone takes no separator"},
        {{0, 0, 7}, 0, L"확인·종료 실패 7개", "failed alone takes no separator"},
        {{0, 3, 4}, 0, L"권한 제한 3개 / 확인·종료 실패 4개", "restricted and failed"},
        {{2, 0, 1}, 10, L"종료 요청 2개 / 확인·종료 실패 1개 · 종료 요청 누적 10회", "terminated and failed"},
        {{0, 0, 0}, 4294967295u, L"실행 중인 대상 없음 · 종료 요청 누적 4294967295회", "saturated total"},
        {{4294967295u, 4294967295u, 4294967295u},
         4294967295u,
         L"종료 요청 4294967295개 / 권한 제한 4294967295개 / 확인·종료 실패 4294967295개 · 종료 요청 누적 "
         L"4294967295회",
         "the longest line"},
        {{10, 0, 0}, 100, L"종료 요청 10개 · 종료 요청 누적 100회", "numbers with zeros inside"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        wchar_t line[STATUS_LINE_CAPACITY];
        // The filler makes a character that ComposeStatusLine failed to write show up in the
        // comparison.
        std::wmemset(line, L'#', STATUS_LINE_CAPACITY);
        ComposeStatusLine(line, &row.count, row.total);
        EXPECT_EQ(std::wstring(row.expected), std::wstring(line));
    }
}

TEST(StatusLines, TheLongestLineFitsWithRoomToSpare) {
    const SweepCount most = {4294967295u, 4294967295u, 4294967295u};
    wchar_t line[STATUS_LINE_CAPACITY];
    ComposeStatusLine(line, &most, 4294967295u);
    // The three parts take 17, 17 and 20 characters, two slashes with their spaces 6, the dot with
    // its spaces 3 and the total 20, which makes 83 without the terminator. A longer wording has
    // to change this number and may need a larger STATUS_LINE_CAPACITY.
    EXPECT_EQ(83u, std::wcslen(line));
}

TEST(StatusLines, AnEarlyTextReplacesAllThreeLinesWholly) {
    const wchar_t* const texts[] = {SWEEP_IDENTITY_FAILED_TEXT, SWEEP_SNAPSHOT_FAILED_TEXT,
                                    SWEEP_WALK_INCOMPLETE_TEXT};
    // The wording is pinned here, since the loop below compares the lines with the same constants
    // and would accept a changed text.
    EXPECT_EQ(std::wstring(L"현재 사용자·세션 확인 실패"), texts[0]);
    EXPECT_EQ(std::wstring(L"프로세스 목록 확인 실패"), texts[1]);
    EXPECT_EQ(std::wstring(L"프로세스 목록 확인 미완료"), texts[2]);
    for (const wchar_t* text : texts) {
        for (auto& line : StatusLines) {
            // Refilled for each text, so that a line left over from the previous one cannot pass.
            // The last place holds a terminator, which ends the read within the line even when
            // nothing was written.
            std::wmemset(line, L'#', STATUS_LINE_CAPACITY - 1);
            line[STATUS_LINE_CAPACITY - 1] = L'\0';
        }
        SetAllStatusLines(text);
        for (int target = 0; target < TARGET_COUNT; ++target) {
            SCOPED_TRACE(target);
            EXPECT_EQ(std::wstring(text), std::wstring(StatusLines[target]));
        }
    }
}

TEST(TallyError, CountsByTheErrorCode) {
    struct Row {
        DWORD error;
        SweepCount added;
        const char* comment;
    };
    const Row rows[] = {
        {ERROR_ACCESS_DENIED, {0, 1, 0}, "access denied is a restriction"},
        {ERROR_PRIVILEGE_NOT_HELD, {0, 1, 0}, "a missing privilege is a restriction"},
        {ERROR_INVALID_PARAMETER, {0, 0, 0}, "a process id that is gone is not counted"},
        {ERROR_NOT_FOUND, {0, 0, 0}, "not found is not counted"},
        {ERROR_SUCCESS, {0, 0, 1}, "even 0 is a failure when an operation failed"},
        {ERROR_GEN_FAILURE, {0, 0, 1}, "any other code is a failure"},
        {ERROR_PARTIAL_COPY, {0, 0, 1}, "any other code is a failure"},
        {0xDEADBEEF, {0, 0, 1}, "an unknown code is a failure"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // Three different starting values show both an overwritten count and a count added to the
        // wrong field: access denied must turn 7, 8, 9 into 7, 9, 9.
        SweepCount tally = {7, 8, 9};
        TallyError(&tally, row.error);
        EXPECT_EQ(7u + row.added.terminated, tally.terminated);
        EXPECT_EQ(8u + row.added.restricted, tally.restricted);
        EXPECT_EQ(9u + row.added.failed, tally.failed);
    }
}

} // namespace
