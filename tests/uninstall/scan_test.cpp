// The registry scan against real entries under the Uninstall keys of the test prefix, in both hives and
// both registry views: which display names belong to a target, how entries of one target merge, and
// what an unreadable part of the list does. Faults that the prefix cannot produce (a key that cannot be
// opened or enumerated) come from import patches of the registry calls, one fault per row.
//
// Seen only under Wine 8: writing through one view and reading through the other tells which Uninstall
// keys the two views share; the tests ask the registry instead of assuming the Windows answer.
#include "uninstall/uninstall.h"

#include "tests/support/guarded_buffer.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/support.h"
#include "tests/uninstall/uninstall_entries.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <map>
#include <string>

namespace {

using uninstall_test::EntryVisible;
using uninstall_test::ScanAllViews;
using uninstall_test::UNINSTALL_VIEWS;
using uninstall_test::UninstallEntries;
using uninstall_test::UninstallView;

// The notes a record can carry, written out here so that the expectations pin the exact wording. A
// note is a pointer, so the tests compare it by content through Text; two equal texts at different
// addresses must count as the same note.
const wchar_t CHECK_UNINSTALLER[] = L"등록된 제거기 확인 필요";
const wchar_t SEVERAL_ENTRIES[] = L"같은 이름의 여러 등록 항목 확인 필요";
const wchar_t SEVERAL_COMMANDS[] = L"같은 이름의 여러 제거 명령 확인 필요";
const wchar_t PUBLISHER[] = L"퀼무어 게임즈";

// Gives a null note a printable form. Building a std::wstring from null is undefined, and with
// "(none)" one EXPECT_EQ covers both a record with a note and one without.
std::wstring Text(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring(L"(none)");
}

// Fills a record with marks that a reset or a first merge must overwrite.
void Poison(UninstallCandidate* candidate) {
    // 7 is neither 0 nor 1, the two values the tests expect in these fields, so a field that
    // nobody wrote shows up in the failure message.
    candidate->found = 7;
    candidate->runnable = 7;
    candidate->isWindowsInstaller = 7;
    // The marks run up to the last character before the terminator. A shorter string copied in
    // without its own terminator would therefore read on into them instead of ending by luck at a
    // zero.
    std::wmemset(candidate->programPath, L'#', UNINSTALL_COMMAND_CHARS - 1);
    candidate->programPath[UNINSTALL_COMMAND_CHARS - 1] = L'\0';
    std::wmemset(candidate->parameters, L'#', UNINSTALL_COMMAND_CHARS - 1);
    candidate->parameters[UNINSTALL_COMMAND_CHARS - 1] = L'\0';
    std::wmemset(candidate->publisher, L'#', UNINSTALL_PUBLISHER_CHARS - 1);
    candidate->publisher[UNINSTALL_PUBLISHER_CHARS - 1] = L'\0';
    candidate->note = L"(poisoned)";
}

// Checks the global record of one target. ScanTest poisons that record before the test body runs,
// so zeros, empty strings and a null note prove that a reset took place, not merely that no entry
// matched.
void ExpectNotFound(TargetIndex target) {
    SCOPED_TRACE(target == 0 ? "GameHub record" : "PromotionHub record");
    const UninstallCandidate& record = UninstallCandidates[target];
    EXPECT_EQ(0, record.found);
    EXPECT_EQ(0, record.runnable);
    EXPECT_EQ(L"", std::wstring(record.programPath));
    EXPECT_EQ(L"", std::wstring(record.publisher));
    EXPECT_EQ(nullptr, record.note);
}

// ---- Display names -----------------------------------------------------------------------------------

TEST(UninstallDisplayName, NameFormsVersionsAndPlatformEndings) {
    // expected is the index of the target, the same one that selects its record in
    // UninstallCandidates: 0 for GameHub, 1 for PromotionHub. TARGET_NONE means that the name
    // belongs to neither.
    struct Row {
        const wchar_t* displayName;
        TargetIndex expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"GameHub",                    0,           "the name alone"},
        {L"gamehub",                    0,           "ASCII letters in any case"},
        {L"GAME HUB",                   0,           "second form, upper case"},
        {L"   GameHub",                 0,           "leading spaces"},
        {L"GameHub   ",                 0,           "a trailing run of spaces"},
        {L"\tGameHub",                  TARGET_NONE, "only spaces are skipped in front"},
        {L"GameHub\t",                  TARGET_NONE, "a tab is not a space"},
        {L"GameHub 1.0",                0,           "version with one period"},
        {L"GameHub v1.2.3",             0,           "v and two periods"},
        {L"GameHub V10.20.30.40",       0,           "capital V and three periods"},
        {L"GameHub 1.2.3.4.5",          TARGET_NONE, "four periods"},
        {L"GameHub 1",                  TARGET_NONE, "a version without a period"},
        {L"GameHub v2",                 TARGET_NONE, "v and a version without a period"},
        {L"GameHub 1.",                 TARGET_NONE, "a period without a digit after it"},
        {L"GameHub 1..2",               TARGET_NONE, "two periods in a row"},
        {L"GameHub v",                  TARGET_NONE, "v without a version"},
        {L"GameHub 1.0 ",               TARGET_NONE, "a space after a version"},
        {L"GameHub 1.0 (x86)",          0,           "version and platform ending"},
        {L"GameHub v3.1   (64-bit)",    0,           "several spaces before the ending"},
        {L"GameHub (x64)",              0,           "platform ending without a version"},
        {L"GameHub (X64)",              0,           "platform ending in another case"},
        {L"GameHub (32-bit)",           0,           "32-bit ending"},
        {L"GameHub(x86)",               TARGET_NONE, "ending straight after the name"},
        {L"GameHub 1.0(x86)",           TARGET_NONE, "ending straight after the version"},
        {L"GameHub 1.0 (x86) ",         TARGET_NONE, "a space after the ending"},
        {L"GameHub (x86) (x64)",        TARGET_NONE, "two endings"},
        {L"GameHub (ARM64)",            TARGET_NONE, "an ending not in the list"},
        {L"GameHub Launcher",           TARGET_NONE, "a further word"},
        {L"GameHub 2.0 Beta",           TARGET_NONE, "a further word after a version"},
        {L"GameHubX",                   TARGET_NONE, "a longer word"},
        {L"Game  Hub",                  TARGET_NONE, "two spaces inside the name"},
        {L"Game-Hub",                   TARGET_NONE, "a hyphen inside the name"},
        {L"게임허브",                   0,           "Korean name"},
        {L"게임 허브 1.0",              0,           "Korean name with a space and a version"},
        {L"  게임허브 (32-bit)",        0,           "Korean name, leading spaces, ending"},
        {L"게임허브런처",               TARGET_NONE, "a Korean word straight after the name"},
        {L"게임허브 설치 제거",         TARGET_NONE, "Korean words after the name"},
        {L"ＧａｍｅＨｕｂ",             TARGET_NONE, "full-width letters are not folded"},
        {L"PromotionHub",               1,           "second target"},
        {L"promotion hub v3.1 (x86)",   1,           "second target, second form, version and ending"},
        {L"프로모션허브",               1,           "second target in Korean"},
        {L"프로모션 허브 2.0.1",        1,           "second target, Korean with a space"},
        {L"PromotionHub GameHub",       TARGET_NONE, "both names"},
        {L"Netplay",                    TARGET_NONE, "a target the assistant leaves alone"},
        {L"",                           TARGET_NONE, "empty"},
        {L"   ",                        TARGET_NONE, "spaces only"},
    };
    // clang-format on
    for (const Row& row : rows) {
        // Names the row in a failure. The check is an EXPECT, so one wrong row does not hide the
        // results of the rows after it.
        SCOPED_TRACE(row.comment);
        EXPECT_EQ(row.expected, MatchUninstallDisplayName(row.displayName));
    }
}

// ---- Merging the entries of one target -------------------------------------------------------------------

struct Verdict {
    // The part of an analysed entry that the rows vary. The note and the Windows Installer flag
    // are left out because Fill sets them itself.
    LONG runnable;
    const wchar_t* programPath;
    const wchar_t* parameters;
    const wchar_t* publisher;
};

// Makes a candidate look like the analysis of one entry. found keeps the mark 7, so a merge has to
// set the record's found to 1 itself and cannot copy it from here; the summary tests set found
// after this call. Behind each copied string's terminator the '#' marks remain, so code that reads
// past the end of a string picks them up.
void Fill(UninstallCandidate* candidate, const Verdict& verdict) {
    Poison(candidate);
    candidate->runnable = verdict.runnable;
    candidate->isWindowsInstaller = 0;
    wcscpy(candidate->programPath, verdict.programPath);
    wcscpy(candidate->parameters, verdict.parameters);
    wcscpy(candidate->publisher, verdict.publisher);
    // A runnable entry carries no note and a refused one carries the general note. A row that
    // needs another note replaces this one after Fill.
    candidate->note = verdict.runnable ? nullptr : CHECK_UNINSTALLER;
}

// Program and publisher compare without regard to case, parameters with it: "/log" against "/LOG"
// gives SEVERAL_COMMANDS, while "UNINS000.EXE" against "unins000.exe" changes nothing. The last
// row differs in its verdict and in its parameters and still expects SEVERAL_ENTRIES, so a
// different verdict takes precedence over different parameters.
TEST(UninstallMerge, TheFirstEntrySuppliesTheRecordAndADifferentOneRefusesIt) {
    const Verdict first = {1, L"C:\\GameHub\\unins000.exe", L"/LOG", L"Pub"};
    struct Row {
        Verdict second;
        LONG runnable;
        const wchar_t* note;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {{1, L"C:\\GameHub\\unins000.exe", L"/LOG", L"Pub"},  1, nullptr,          "the same entry again"},
        {{1, L"c:\\gamehub\\UNINS000.EXE", L"/LOG", L"PUB"},  1, nullptr,          "program and publisher differ in case only"},
        {{1, L"C:\\GameHub\\unins000.exe", L"/log", L"Pub"},  0, SEVERAL_COMMANDS, "parameters differ in case"},
        {{1, L"C:\\GameHub\\unins000.exe", L"",     L"Pub"},  0, SEVERAL_COMMANDS, "parameters missing"},
        {{1, L"C:\\GameHub\\unins001.exe", L"/LOG", L"Pub"},  0, SEVERAL_ENTRIES,  "another program"},
        {{1, L"C:\\GameHub\\unins000.exe", L"/LOG", L"Pub2"}, 0, SEVERAL_ENTRIES,  "another publisher"},
        {{0, L"C:\\GameHub\\unins000.exe", L"",     L"Pub"},  0, SEVERAL_ENTRIES,  "another verdict"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        UninstallCandidate record, result;
        // The record is full of marks before it is cleared, so the first merge starts from what
        // ClearUninstallCandidate really resets and not from memory that happened to be zero.
        Poison(&record);
        ClearUninstallCandidate(&record);
        Fill(&result, first);
        // Fill leaves this flag at 0, and it is raised for the first entry alone. The check for 1
        // after the second merge then tells which of the two entries supplied the flag.
        result.isWindowsInstaller = 1;
        MergeUninstallCandidate(&record, &result);
        // The second merge is meaningful only if the first entry was taken over unchanged, so
        // these are ASSERTs: a failure here ends the test instead of reporting errors that merely
        // follow from it.
        ASSERT_EQ(1, record.found);
        ASSERT_EQ(1, record.runnable);
        ASSERT_EQ(nullptr, record.note);

        Fill(&result, row.second);
        MergeUninstallCandidate(&record, &result);
        EXPECT_EQ(1, record.found);
        EXPECT_EQ(row.runnable, record.runnable);
        EXPECT_EQ(Text(row.note), Text(record.note));
        // Whatever the later entry says, the record keeps the first one's command and flag.
        EXPECT_EQ(L"C:\\GameHub\\unins000.exe", std::wstring(record.programPath));
        EXPECT_EQ(L"/LOG", std::wstring(record.parameters));
        EXPECT_EQ(L"Pub", std::wstring(record.publisher));
        EXPECT_EQ(1, record.isWindowsInstaller);
    }
}

// The reverse of the table above: the refused entry comes first. A runnable entry that follows
// must not lift the refusal, or the order of the entries would decide whether something gets run.
TEST(UninstallMerge, ARefusedFirstEntryAndARunnableLaterOneNeedChecking) {
    UninstallCandidate record, result;
    ClearUninstallCandidate(&record);
    Fill(&result, {0, L"C:\\GameHub\\helper.exe", L"", L""});
    MergeUninstallCandidate(&record, &result);
    // With a single entry there is nothing to compare, so the record shows that entry's own note.
    EXPECT_EQ(CHECK_UNINSTALLER, Text(record.note));
    Fill(&result, {1, L"C:\\GameHub\\unins000.exe", L"", L""});
    MergeUninstallCandidate(&record, &result);
    EXPECT_EQ(0, record.runnable);
    EXPECT_EQ(SEVERAL_ENTRIES, Text(record.note));
    // Once refused, a third entry equal to the first changes nothing.
    Fill(&result, {0, L"C:\\GameHub\\helper.exe", L"", L""});
    MergeUninstallCandidate(&record, &result);
    EXPECT_EQ(SEVERAL_ENTRIES, Text(record.note));
}

// ---- The summary -------------------------------------------------------------------------------------

TEST(UninstallSummary, OneLinePerTargetThenTheQuestion) {
    // gameHubNote, when not null, replaces the note that Fill chose; PromotionHub has no such
    // override. The rows show how the question is picked: an incomplete list wins even with both
    // targets runnable, otherwise one runnable target is enough for QUESTION_READY_TO_RUN, and
    // with none it is QUESTION_NOTHING_TO_RUN.
    struct Row {
        Verdict gameHub;
        LONG gameHubFound;
        const wchar_t* gameHubNote;
        Verdict promotionHub;
        LONG promotionHubFound;
        LONG incomplete;
        UninstallQuestion question;
        const wchar_t* expected;
        const char* comment;
    };
    // Used with found 0. As its verdict is not runnable, Fill still gives it the CHECK_UNINSTALLER
    // note, yet the expected line says that there is no entry. The summary therefore has to look
    // at found before it looks at the note.
    const Verdict none = {0, L"", L"", L""};
    // clang-format off
    const Row rows[] = {
        {none, 0, nullptr, none, 0, 0, QUESTION_NOTHING_TO_RUN,
         L"GameHub  ·  개별 제거 항목 없음\nPromotionHub  ·  개별 제거 항목 없음\n\nWindows 설치된 앱 목록을 열까요?",
         "nothing found"},
        {{1, L"C:\\G\\unins000.exe", L"", L"퀼무어"}, 1, nullptr, {0, L"x", L"", L""}, 1, 0, QUESTION_READY_TO_RUN,
         L"GameHub  ·  제거기 있음  (퀼무어)\nPromotionHub  ·  등록된 제거기 확인 필요\n"
         L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?",
         "one runnable with a publisher, one refused"},
        {{0, L"x", L"", L""}, 1, SEVERAL_COMMANDS, {1, L"C:\\P\\uninstall.exe", L"", L"P"}, 1, 0,
         QUESTION_READY_TO_RUN,
         L"GameHub  ·  같은 이름의 여러 제거 명령 확인 필요\nPromotionHub  ·  제거기 있음  (P)\n"
         L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?",
         "a merge note"},
        {{1, L"C:\\G\\unins000.exe", L"", L""}, 1, nullptr, {1, L"C:\\P\\uninstall.exe", L"", L""}, 1, 1,
         QUESTION_LIST_INCOMPLETE,
         L"GameHub  ·  제거기 있음\nPromotionHub  ·  제거기 있음\n"
         L"\nWindows 설치 목록을 모두 읽을 수 없습니다.\n\nWindows 설치된 앱 목록을 열까요?",
         "both runnable but the list is incomplete"},
        {{0, L"C:\\G\\unins000.exe", L"", L"퀼무어"}, 1, SEVERAL_ENTRIES, {0, L"C:\\P\\setup.exe", L"", L"P"}, 1, 0,
         QUESTION_NOTHING_TO_RUN,
         L"GameHub  ·  같은 이름의 여러 등록 항목 확인 필요  (퀼무어)\nPromotionHub  ·  등록된 제거기 확인 필요  (P)\n"
         L"\nWindows 설치된 앱 목록을 열까요?",
         "both found, neither runnable: nothing to run, and each refused line shows its publisher"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        UninstallCandidate candidates[UNINSTALL_TARGET_COUNT];
        Fill(&candidates[0], row.gameHub);
        // Has to come after Fill, which leaves the mark 7 in found.
        candidates[0].found = row.gameHubFound;
        if (row.gameHubNote != nullptr) {
            candidates[0].note = row.gameHubNote;
        }
        Fill(&candidates[1], row.promotionHub);
        candidates[1].found = row.promotionHubFound;
        wchar_t text[UNINSTALL_MESSAGE_CHARS];
        // The marks cover the whole buffer, its last character included, so there is no terminator
        // in it until the summary writes one.
        std::wmemset(text, L'#', UNINSTALL_MESSAGE_CHARS);
        EXPECT_EQ(row.question, ComposeUninstallSummary(candidates, row.incomplete, text));
        EXPECT_EQ(row.expected, std::wstring(text));
    }
}

TEST(UninstallSummary, AnOverlongPublisherIsCutAtTheMessageCapacity) {
    UninstallCandidate candidates[UNINSTALL_TARGET_COUNT];
    // Both publishers fill their field to its limit, UNINSTALL_PUBLISHER_CHARS - 1 letters and the
    // terminator, so the message has to carry two full fields besides its fixed text.
    for (UninstallCandidate& candidate : candidates) {
        ClearUninstallCandidate(&candidate);
        candidate.found = 1;
        candidate.runnable = 1;
        std::wmemset(candidate.publisher, L'P', UNINSTALL_PUBLISHER_CHARS - 1);
        candidate.publisher[UNINSTALL_PUBLISHER_CHARS - 1] = L'\0';
    }
    // Exactly the capacity, ending at an inaccessible page: a write past it faults.
    support::GuardedBuffer text(UNINSTALL_MESSAGE_CHARS);
    ASSERT_TRUE(text.Ready());
    // Eight targets' worth of text would not fit; two do, so the question must be whole.
    EXPECT_EQ(QUESTION_READY_TO_RUN, ComposeUninstallSummary(candidates, 0, text.Data()));
    const std::wstring composed = text.Text();
    // Strictly less, because the terminator needs a place inside the capacity too.
    EXPECT_LT(composed.size(), UNINSTALL_MESSAGE_CHARS);
    EXPECT_NE(std::wstring::npos, composed.find(L"계속할까요?"));
    // Built from the same constant as the field, so the expectation follows a change of the
    // field's size. Each publisher part ends its line; the line break that opens the last literal
    // then makes the blank line before the question.
    const std::wstring publisher = L"  (" + std::wstring(UNINSTALL_PUBLISHER_CHARS - 1, L'P') + L")\n";
    EXPECT_EQ(L"GameHub  ·  제거기 있음" + publisher + L"PromotionHub  ·  제거기 있음" + publisher +
                  L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?",
              composed);
}

// ---- The scan of real entries --------------------------------------------------------------------------

class ScanTest : public ::testing::Test {
  protected:
    // Runs before each scan test and leaves two programs on disk and all the scan's global state
    // poisoned. What a test reads afterwards was therefore written by its own scan and not left
    // behind by an earlier test.
    void SetUp() override {
        ASSERT_TRUE(scratch_.Created());
        gameHubProgram_ = scratch_.Join(L"GameHub\\unins000.exe");
        // The folder name has a space and Korean letters, so a command for this program depends on
        // correct quoting and on wide strings all the way through.
        promotionHubProgram_ = scratch_.Join(L"프로모션 허브\\uninstall.exe");
        ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", gameHubProgram_));
        ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", promotionHubProgram_));
        for (UninstallCandidate& candidate : UninstallCandidates) {
            Poison(&candidate);
        }
        // The working record and the incomplete flag are globals as well. ScanIncomplete starts at
        // 7, so the tests that expect 0 also prove that the flag is reset.
        Poison(&EntryAnalysis);
        ScanIncomplete = 7;
    }

    // Builds a registered command line. The quotes are needed because a program path may contain a
    // space. With empty arguments the command ends in one space after the closing quote; otherwise
    // the parameters expected in a record are exactly the text passed here.
    std::wstring Command(const std::wstring& program, const std::wstring& arguments) const {
        return L"\"" + program + L"\" " + arguments;
    }

    // Directly under C:\, where no folder on the way is one of the prefix's Unix links.
    support::TempFolder scratch_{L"C:"};
    std::wstring gameHubProgram_;
    std::wstring promotionHubProgram_;
};

// Both entries run GameHub's own program, and one display name even starts with the target's name.
// Neither may count, because an entry is assigned by its whole display name and not by its
// command.
TEST_F(ScanTest, NothingRegisteredLeavesBothRecordsEmpty) {
    UninstallEntries entries;
    const UninstallView& where = UNINSTALL_VIEWS[0];
    ASSERT_TRUE(
        entries.Add(where, UninstallEntries::FreshName(L"Other"), L"Netplay", Command(gameHubProgram_, L"")));
    ASSERT_TRUE(entries.Add(where, UninstallEntries::FreshName(L"Other"), L"GameHub Helper 1.0",
                            Command(gameHubProgram_, L"/other")));
    ScanAllViews();
    EXPECT_EQ(0, ScanIncomplete);
    ExpectNotFound(0);
    ExpectNotFound(1);
}

TEST_F(ScanTest, EachHiveAndViewIsReadThroughItsOwnView) {
    for (const UninstallView& where : UNINSTALL_VIEWS) {
        SCOPED_TRACE(where.name);
        // Lives for one round of the loop. Entries still present from the previous view would let
        // the single scans below find GameHub where this round's key is not visible.
        UninstallEntries entries;
        const std::wstring gameHub = UninstallEntries::FreshName(L"GH");
        const std::wstring promotionHub = UninstallEntries::FreshName(L"PH");
        ASSERT_TRUE(entries.Add(where, gameHub, L"Game Hub 2.1 (x64)", Command(gameHubProgram_, L"/exit=0"),
                                PUBLISHER));
        // Registered without a publisher and with an unquoted command for a helper program. The
        // entry still counts as found, but it is refused and its publisher stays empty.
        ASSERT_TRUE(entries.Add(where, promotionHub, L"프로모션 허브", L"C:\\PromotionHub\\helper.exe"));
        // Entries whose display names belong to no target; merged, they would refuse the target.
        ASSERT_TRUE(entries.Add(where, UninstallEntries::FreshName(L"GHX"), L"GameHub Launcher",
                                Command(gameHubProgram_, L"/other")));
        ASSERT_TRUE(entries.Add(where, UninstallEntries::FreshName(L"NP"), L"Netplay",
                                Command(promotionHubProgram_, L"")));

        ScanAllViews();
        EXPECT_EQ(0, ScanIncomplete);
        const UninstallCandidate& gh = UninstallCandidates[0];
        EXPECT_EQ(1, gh.found);
        EXPECT_EQ(1, gh.runnable);
        EXPECT_EQ(0, gh.isWindowsInstaller);
        // A runnable record must have no note at all; Text turns the expected null into "(none)".
        EXPECT_EQ(L"(none)", Text(gh.note));
        EXPECT_EQ(gameHubProgram_, std::wstring(gh.programPath));
        EXPECT_EQ(L"/exit=0", std::wstring(gh.parameters));
        EXPECT_EQ(PUBLISHER, std::wstring(gh.publisher));
        const UninstallCandidate& ph = UninstallCandidates[1];
        EXPECT_EQ(1, ph.found);
        EXPECT_EQ(0, ph.runnable);
        EXPECT_EQ(CHECK_UNINSTALLER, Text(ph.note));
        EXPECT_EQ(L"", std::wstring(ph.publisher));

        // Each single scan finds the entry exactly where the registry itself shows it.
        for (const UninstallView& through : UNINSTALL_VIEWS) {
            SCOPED_TRACE(std::string("scanned through ") + through.name);
            // Scans add to the global records and do not clear them, as merging across views
            // requires. Without this reset, a hit from the previous view would still be there and
            // found would be 1 for a view that does not show the entry.
            ResetUninstallScan();
            ScanUninstallKey(through.hive, through.view);
            // The expected value comes from the registry. Where two views share one key, an entry
            // written through the first has to be found through the second too; where they are
            // separate, it must not be.
            EXPECT_EQ(EntryVisible(through, gameHub) ? 1 : 0, UninstallCandidates[0].found);
        }
    }
}

// The hive whose two views show one and the same Uninstall key (on Windows, HKCU's), by an entry written
// through the 64-bit view and looked for through the 32-bit one.
const UninstallView* SharedHive() {
    // UNINSTALL_VIEWS holds the views in pairs, the 64-bit and then the 32-bit view of one hive,
    // so i takes the values 0 and 2 and i + 1 is the other view of the same hive. The result
    // points into that array, or is null if neither hive shares its key.
    for (int i = 0; i < 4; i += 2) {
        UninstallEntries probe;
        const std::wstring name = UninstallEntries::FreshName(L"Probe");
        // If the probe cannot be created, the second view is not asked and the hive counts as not
        // shared.
        if (probe.Create(UNINSTALL_VIEWS[i], name) && EntryVisible(UNINSTALL_VIEWS[i + 1], name)) {
            return &UNINSTALL_VIEWS[i];
        }
    }
    return nullptr;
}

TEST_F(ScanTest, AnEntrySeenThroughBothViewsOfOneKeyMergesWithItself) {
    // The test needs a shared key to mean anything. If there is none it fails with a message, as a
    // scan of two separate keys would pass without ever meeting an entry twice.
    const UninstallView* shared = SharedHive();
    ASSERT_NE(nullptr, shared) << "no hive whose views share the Uninstall key";
    SCOPED_TRACE(shared->name);
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(*shared, UninstallEntries::FreshName(L"Shared"), L"GameHub",
                            Command(gameHubProgram_, L"/exit=0"), PUBLISHER));

    // The scan reaches the single entry once through each view. The second merge then compares it
    // with its own copy in the record, where program, parameters, publisher and verdict are all
    // equal, so it must stay runnable.
    ScanAllViews();
    EXPECT_EQ(0, ScanIncomplete);
    EXPECT_EQ(1, UninstallCandidates[0].found);
    EXPECT_EQ(1, UninstallCandidates[0].runnable);
    EXPECT_EQ(L"(none)", Text(UninstallCandidates[0].note))
        << "the second sight of the entry changed the record";
}

TEST_F(ScanTest, EntriesOfOneTargetMergeInScanOrder) {
    // firstView and secondView are indexes into UNINSTALL_VIEWS, and in each row the first is the
    // smaller, which is also the order of the scan. The two entries lie in different views on
    // purpose: within one key the order of enumeration would decide which one comes first.
    struct Row {
        int firstView;
        std::wstring firstArguments;
        const wchar_t* firstPublisher;
        int secondView;
        std::wstring secondProgram;
        std::wstring secondArguments;
        const wchar_t* secondPublisher;
        LONG runnable;
        const wchar_t* note;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {2, L"/exit=0", PUBLISHER, 3, gameHubProgram_, L"/exit=0", PUBLISHER, 1, nullptr,          "equal entries in both machine views"},
        {0, L"/exit=0", PUBLISHER, 2, gameHubProgram_, L"/exit=1", PUBLISHER, 0, SEVERAL_COMMANDS, "user and machine: other parameters"},
        {0, L"/exit=0", PUBLISHER, 3, gameHubProgram_, L"/EXIT=0", PUBLISHER, 0, SEVERAL_COMMANDS, "parameters differ in case only"},
        {2, L"/exit=0", PUBLISHER, 3, gameHubProgram_, L"/exit=0", L"Other",  0, SEVERAL_ENTRIES,  "another publisher"},
        {0, L"/exit=0", PUBLISHER, 3, promotionHubProgram_, L"/exit=0", PUBLISHER, 0, SEVERAL_ENTRIES, "another program"},
        {0, L"/exit=0", PUBLISHER, 2, L"C:\\GameHub\\helper.exe", L"", PUBLISHER, 0, SEVERAL_ENTRIES, "a refused entry after a runnable one"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        UninstallEntries entries;
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[row.firstView], UninstallEntries::FreshName(L"A"), L"GameHub",
                                Command(gameHubProgram_, row.firstArguments), row.firstPublisher));
        // The second entry uses the Korean name with a version while the first is plain "GameHub".
        // They still meet in one record, because entries are grouped by target and not by equal
        // display names.
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[row.secondView], UninstallEntries::FreshName(L"B"),
                                L"게임허브 1.0", Command(row.secondProgram, row.secondArguments),
                                row.secondPublisher));
        ScanAllViews();
        const UninstallCandidate& record = UninstallCandidates[0];
        EXPECT_EQ(1, record.found);
        EXPECT_EQ(row.runnable, record.runnable);
        EXPECT_EQ(Text(row.note), Text(record.note));
        // The first entry in scan order supplied the record.
        EXPECT_EQ(gameHubProgram_, std::wstring(record.programPath));
        EXPECT_EQ(row.firstArguments, std::wstring(record.parameters));
        EXPECT_EQ(row.firstPublisher, std::wstring(record.publisher));
        // In one row the second entry runs PromotionHub's program under a GameHub name.
        // PromotionHub must stay empty even then: the display name alone picks the target.
        ExpectNotFound(1);
    }
}

// The unusable names point at record 0 and the one readable name at record 1, so the two outcomes
// cannot be confused. Each entry has a working command, which leaves the display name as the
// reason for skipping it.
TEST_F(ScanTest, EntriesWithoutAReadableDisplayNameAreSkipped) {
    UninstallEntries entries;
    const UninstallView& where = UNINSTALL_VIEWS[2];
    const std::wstring command = Command(gameHubProgram_, L"/other");
    const std::wstring missing = UninstallEntries::FreshName(L"NoName");
    ASSERT_TRUE(entries.Create(where, missing));
    ASSERT_TRUE(entries.SetString(where, missing, L"UninstallString", command));
    const std::wstring number = UninstallEntries::FreshName(L"Number");
    ASSERT_TRUE(entries.Create(where, number));
    // The value has the right name but the type of a number, so it must not be read as text.
    ASSERT_TRUE(entries.SetDword(where, number, L"DisplayName", 0x47));
    ASSERT_TRUE(entries.SetString(where, number, L"UninstallString", command));
    // 255 characters and a terminator fit the 256-character buffer; one more does not.
    const std::wstring tooLong = UninstallEntries::FreshName(L"Long");
    // 7 letters and 249 spaces make 256 characters, 257 with the terminator. Trailing spaces are
    // allowed in a display name, so it would match if it were read, and only its length keeps it
    // out.
    ASSERT_TRUE(entries.Add(where, tooLong, L"GameHub" + std::wstring(249, L' '), command));
    const std::wstring fits = UninstallEntries::FreshName(L"Fits");
    // 12 letters and 243 spaces make 255 characters, which with the terminator fill the buffer
    // exactly.
    ASSERT_TRUE(entries.Add(where, fits, L"PromotionHub" + std::wstring(243, L' '), command));

    ScanAllViews();
    // Skipping an entry for its display name does not make the list incomplete; that flag is about
    // Uninstall keys that cannot be opened or walked to their end.
    EXPECT_EQ(0, ScanIncomplete);
    ExpectNotFound(0);
    EXPECT_EQ(1, UninstallCandidates[1].found) << "a display name of 255 characters is read";
}

// ---- The worker's own scan ------------------------------------------------------------------------------

const wchar_t WORKER_OWNER_CLASS[] = L"QuillmoorControl.ScanTestOwner";

class WorkerScanTest : public ScanTest {
  protected:
    void SetUp() override {
        // Comes first because the base creates the programs that the entries refer to and poisons
        // the records.
        ScanTest::SetUp();
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(NULL);
        windowClass.lpszClassName = WORKER_OWNER_CLASS;
        // The result is not checked, because registering a class name again in the same process
        // fails although the class can be used. A real failure shows in the check of owner_ below.
        RegisterClassW(&windowClass);
        // Left hidden: destroying a shown top-level window costs two seconds without a window manager.
        owner_ = CreateWindowExW(0, WORKER_OWNER_CLASS, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                                 NULL, GetModuleHandleW(NULL), NULL);
        ASSERT_NE(nullptr, owner_);
        // The flag is global and marks a run in progress. It is cleared before and after each test
        // so that StartUninstall finds no earlier run, as the tests expect it to return 1.
        UninstallRunning = 0;
    }
    void TearDown() override {
        // A window can be destroyed only by the thread that created it, so this stays in TearDown,
        // which runs on the same thread as SetUp, and not with the worker.
        DestroyWindow(owner_);
        UninstallRunning = 0;
    }

    // Starts the worker, answers its summary with No, and returns what the summary said.
    support::SeenMessageBox SummaryOfAWorkerRun() {
        // Set up before the worker starts, so that it is already waiting when the box appears. No
        // declines the question, so the run ends without acting on it.
        support::MessageBoxAnswerer answerer(owner_, IDNO, 30000);
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(1, StartUninstall(owner_));
        // The box disables its owner, which takes this thread's messages.
        EXPECT_TRUE(support::PumpUntil([] { return IsUninstallRunning() == 0; }, 30000))
            << "the worker did not end";
        // Read after the wait for the worker, when the box has been answered and its text is
        // complete.
        return answerer.Result();
    }

    HWND owner_ = NULL;
};

// Of two entries that differ in their publisher only, the first in scan order supplies the record, and
// the summary shows its publisher: the user's list, then the machine's 64-bit and 32-bit views.
TEST_F(WorkerScanTest, TheWorkerScansTheUsersListBeforeTheMachinesAndTheMachines64BitViewFirst) {
    // GameHub is registered in three places and PromotionHub in the machine's two only. The
    // publisher shown for GameHub tells whether the user's list came first, and the one shown for
    // PromotionHub tells which machine view came first, which GameHub's user entry would otherwise
    // hide.
    UninstallEntries entries;
    const std::wstring gameHub = Command(gameHubProgram_, L"/exit=0");
    const std::wstring promotionHub = Command(promotionHubProgram_, L"/exit=0");
    // Written last view first, so that no order of writing helps.
    const std::wstring gameHubMachine32 = UninstallEntries::FreshName(L"GH");
    const std::wstring gameHubUser = UninstallEntries::FreshName(L"GH");
    const std::wstring promotionHubMachine32 = UninstallEntries::FreshName(L"PH");
    // clang-format off
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[3], gameHubMachine32, L"GameHub", gameHub, L"machine 32"));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[2], UninstallEntries::FreshName(L"GH"), L"GameHub", gameHub, L"machine 64"));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], gameHubUser, L"GameHub", gameHub, L"user"));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[3], promotionHubMachine32, L"PromotionHub", promotionHub, L"machine 32"));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[2], UninstallEntries::FreshName(L"PH"), L"PromotionHub", promotionHub, L"machine 64"));
    // clang-format on
    // Each view shows its own entries only, or the order of one enumeration would decide instead.
    ASSERT_FALSE(EntryVisible(UNINSTALL_VIEWS[2], gameHubUser));
    ASSERT_FALSE(EntryVisible(UNINSTALL_VIEWS[2], promotionHubMachine32));
    ASSERT_FALSE(EntryVisible(UNINSTALL_VIEWS[0], gameHubMachine32));

    const support::SeenMessageBox summary = SummaryOfAWorkerRun();
    // Without a box there is no text to compare, so the test stops here.
    ASSERT_TRUE(summary.seen);
    // The entries of each target differ in their publisher, so both targets are refused and the
    // question offers the Windows list. The refused lines still show a publisher, and that is how
    // the scan order becomes visible.
    EXPECT_EQ(std::wstring(L"GameHub  ·  ") + SEVERAL_ENTRIES + L"  (user)\nPromotionHub  ·  " +
                  SEVERAL_ENTRIES + L"  (machine 64)\n\nWindows 설치된 앱 목록을 열까요?",
              summary.text);
}

// ---- Parts of the list that cannot be read --------------------------------------------------------------

struct RegistryFault {
    // One fault and the counters that go with it. A default object injects nothing, so the patched
    // functions just pass calls on. hive and view together name the one Uninstall key that is
    // affected.
    HKEY hive = NULL;
    REGSAM view = 0;
    LONG openError = ERROR_SUCCESS;      // for the Uninstall key of that hive and view
    LONG enumerateError = ERROR_SUCCESS; // from the given index on
    DWORD enumerateFrom = 0;
    bool failEntryOpens = false; // every entry under that hive and view
    int uninstallOpens = 0;
    int enumerations = 0;
};

// These are globals because the patched functions must have the exact signatures of the registry
// calls, which leave no room for a context argument.
RegistryFault Fault;
decltype(&RegOpenKeyExW) RealRegOpenKeyEx;
decltype(&RegEnumKeyExW) RealRegEnumKeyEx;
// The handle of the faulty view's Uninstall key. An enumeration or the opening of an entry passes
// just this handle, without hive, path or view, so comparing handles is the way to recognise such
// a call.
HKEY FaultyKey;

// The access mask also carries the read rights, so the view bits are cut out before comparing:
// KEY_READ | KEY_WOW64_64KEY becomes KEY_WOW64_64KEY.
bool IsFaultyView(HKEY hive, REGSAM access) {
    return hive == Fault.hive && (access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY)) == Fault.view;
}

LSTATUS WINAPI FaultyRegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    // The null test has to come before wcscmp, as a registry call may pass no subkey name. An
    // entry is opened by its own name below the key, so it does not match this path and goes on to
    // the next test.
    if (subKey != nullptr && std::wcscmp(subKey, UNINSTALL_KEY_PATH) == 0 && IsFaultyView(key, access)) {
        // Counted before the fault is applied, so that a refused open counts as well.
        ++Fault.uninstallOpens;
        if (Fault.openError != ERROR_SUCCESS) {
            *result = NULL;
            return Fault.openError;
        }
        const LSTATUS error = RealRegOpenKeyEx(key, subKey, options, access, result);
        // Stays null when the real open fails, so that no later call is mistaken for one on the
        // faulty key.
        FaultyKey = error == ERROR_SUCCESS ? *result : NULL;
        return error;
    }
    // The test for null matters while the faulty key has not been opened: a call with a null
    // handle would otherwise match a null FaultyKey.
    if (Fault.failEntryOpens && key == FaultyKey && FaultyKey != NULL) {
        *result = NULL;
        return ERROR_ACCESS_DENIED;
    }
    return RealRegOpenKeyEx(key, subKey, options, access, result);
}

LSTATUS WINAPI FaultyRegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                                  LPWSTR className, LPDWORD classChars, PFILETIME lastWrite) {
    if (key == FaultyKey && FaultyKey != NULL) {
        ++Fault.enumerations;
        // Indexes below enumerateFrom still reach the registry. With 0, as in the rows below, the
        // very first call fails and no entry of that view is seen.
        if (Fault.enumerateError != ERROR_SUCCESS && index >= Fault.enumerateFrom) {
            return Fault.enumerateError;
        }
    }
    return RealRegEnumKeyEx(key, index, name, nameChars, reserved, className, classChars, lastWrite);
}

// Tells two kinds of failure apart. A key that does not exist has nothing to list and leaves the
// scan complete, whereas a key that exists but cannot be opened or enumerated may hide entries and
// sets the flag. A single entry that cannot be opened is skipped and does not set it.
TEST_F(ScanTest, AnUnreadablePartOfTheListMarksTheScanIncomplete) {
    struct Row {
        // The index of the view that gets the fault. The GameHub entry lies in view 2, so a fault
        // in view 3 leaves it found although the scan is incomplete.
        int view;
        LONG openError;
        LONG enumerateError;
        DWORD enumerateFrom;
        bool failEntryOpens;
        LONG incomplete;
        bool gameHubFound; // its entry lies in the faulty view
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {2, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS,     0, false, 0, false, "key missing"},
        {2, ERROR_PATH_NOT_FOUND, ERROR_SUCCESS,     0, false, 0, false, "path missing"},
        {2, ERROR_ACCESS_DENIED,  ERROR_SUCCESS,     0, false, 1, false, "key not opened for lack of rights"},
        {3, ERROR_INVALID_HANDLE, ERROR_SUCCESS,     0, false, 1, true,  "another open error, in the other view"},
        {2, ERROR_SUCCESS,        ERROR_MORE_DATA,   0, false, 1, false, "a subkey name too long for the buffer"},
        {2, ERROR_SUCCESS,        ERROR_ACCESS_DENIED, 0, false, 1, false, "enumeration refused"},
        {2, ERROR_SUCCESS,        ERROR_SUCCESS,     0, true,  0, false, "entries that cannot be opened are skipped"},
        {2, ERROR_SUCCESS,        ERROR_SUCCESS,     0, false, 0, true,  "no fault: the patch itself changes nothing"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        UninstallEntries entries;
        // The GameHub entry lies in the machine's 64-bit view, PromotionHub's in the user's.
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[2], UninstallEntries::FreshName(L"GH"), L"GameHub",
                                Command(gameHubProgram_, L"/exit=0")));
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                                Command(promotionHubProgram_, L"/exit=0")));
        // Replacing the whole object also puts the two counters back to 0 for this row.
        Fault = RegistryFault();
        Fault.hive = UNINSTALL_VIEWS[row.view].hive;
        Fault.view = UNINSTALL_VIEWS[row.view].view;
        Fault.openError = row.openError;
        Fault.enumerateError = row.enumerateError;
        Fault.enumerateFrom = row.enumerateFrom;
        Fault.failEntryOpens = row.failEntryOpens;
        // Forgets the handle of the previous row, whose value may since have been given to another
        // key.
        FaultyKey = NULL;
        {
            // The patches last for this block only, so that the entries were written, and the
            // checks below run, with the real registry calls in place.
            support::ImportPatch open(nullptr, "RegOpenKeyExW", reinterpret_cast<void*>(FaultyRegOpenKeyEx));
            support::ImportPatch enumerate(nullptr, "RegEnumKeyExW",
                                           reinterpret_cast<void*>(FaultyRegEnumKeyEx));
            ASSERT_TRUE(open.Applied());
            ASSERT_TRUE(enumerate.Applied());
            // Must be set before the scan, because the patched functions call on through these
            // pointers.
            RealRegOpenKeyEx = open.Original<decltype(&RegOpenKeyExW)>();
            RealRegEnumKeyEx = enumerate.Original<decltype(&RegEnumKeyExW)>();
            ScanAllViews();
        }
        EXPECT_EQ(1, Fault.uninstallOpens) << "the faulty view's key is opened once";
        if (row.openError != ERROR_SUCCESS) {
            // Nothing may be enumerated without an open key. The second branch leaves out the rows
            // without any fault, where the number of calls depends on how many entries the key
            // holds.
            EXPECT_EQ(0, Fault.enumerations);
        } else if (row.enumerateError != ERROR_SUCCESS) {
            EXPECT_EQ(1, Fault.enumerations) << "the walk stops at the first failure";
        }
        EXPECT_EQ(row.incomplete, ScanIncomplete);
        EXPECT_EQ(row.gameHubFound ? 1 : 0, UninstallCandidates[0].found);
        // PromotionHub's entry is in view 0 and the faults are in views 2 and 3, so it has to be
        // found and runnable in every row.
        EXPECT_EQ(1, UninstallCandidates[1].found) << "the other views are still read";
        EXPECT_EQ(1, UninstallCandidates[1].runnable);
    }
}

// Every key the scan opens, the Uninstall keys and each entry's, is closed once, on every path of the
// scan: a matching entry that is taken or refused, an entry of another program, one without a display
// name, and one whose display name is too long.
struct KeyCount {
    // A count and not a flag, as a handle value can be handed out again after its close. The value
    // then goes from 1 to 0 and back to 1, and must end at 0.
    std::map<HKEY, int> open; // opened and not yet closed, by handle value
    int opens = 0;
    int closes = 0;
    int strayCloses = 0; // of a handle not open from the scan
};
KeyCount Keys;
decltype(&RegCloseKey) RealRegCloseKey;

// Counts successful opens only, because a failed one leaves no handle that the scan would have to
// close.
LSTATUS WINAPI CountingRegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    const LSTATUS error = RealRegOpenKeyEx(key, subKey, options, access, result);
    if (error == ERROR_SUCCESS) {
        ++Keys.opens;
        ++Keys.open[*result];
    }
    return error;
}

LSTATUS WINAPI CountingRegCloseKey(HKEY key) {
    ++Keys.closes;
    auto it = Keys.open.find(key);
    // A known handle with a count of 0 has been closed already, so closing it a second time counts
    // as stray, just like closing a handle that the scan never opened.
    if (it == Keys.open.end() || it->second == 0) {
        ++Keys.strayCloses;
    } else {
        --it->second;
    }
    return RealRegCloseKey(key);
}

// The entries are chosen so that the scan leaves each one at a different point: after a runnable
// verdict, after a refusal, after a name of no target, without a name, and with a name of 307
// characters, too long for the buffer of 256.
TEST_F(ScanTest, EveryKeyTheScanOpensIsClosedOnce) {
    UninstallEntries entries;
    const UninstallView& where = UNINSTALL_VIEWS[2];
    ASSERT_TRUE(entries.Add(where, UninstallEntries::FreshName(L"GH"), L"GameHub",
                            Command(gameHubProgram_, L"/exit=0")));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[3], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                            L"C:\\PromotionHub\\helper.exe"));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"NP"), L"Netplay",
                            Command(gameHubProgram_, L"")));
    const std::wstring unnamed = UninstallEntries::FreshName(L"NoName");
    ASSERT_TRUE(entries.Create(where, unnamed));
    ASSERT_TRUE(entries.Add(where, UninstallEntries::FreshName(L"Long"), L"GameHub" + std::wstring(300, L' '),
                            Command(gameHubProgram_, L"")));
    // Reset after the entries are written and before the patches apply, so that the counts belong
    // to the scan alone.
    Keys = KeyCount();
    {
        support::ImportPatch open(nullptr, "RegOpenKeyExW", reinterpret_cast<void*>(CountingRegOpenKeyEx));
        support::ImportPatch close(nullptr, "RegCloseKey", reinterpret_cast<void*>(CountingRegCloseKey));
        ASSERT_TRUE(open.Applied());
        ASSERT_TRUE(close.Applied());
        RealRegOpenKeyEx = open.Original<decltype(&RegOpenKeyExW)>();
        RealRegCloseKey = close.Original<decltype(&RegCloseKey)>();
        ScanAllViews();
    }
    // Confirms that the scan really went through the taken and the refused entry; balanced counts
    // would prove little if it had stopped early.
    EXPECT_EQ(1, UninstallCandidates[0].runnable);
    EXPECT_EQ(1, UninstallCandidates[1].found);
    EXPECT_EQ(0, UninstallCandidates[1].runnable);
    // At least the two machine keys and the five entries; the user's key once or twice.
    EXPECT_GE(Keys.opens, 7);
    // Equal totals are not enough, since one key closed twice and another left open would also
    // balance. The stray count and the count per handle below tell these cases apart.
    EXPECT_EQ(Keys.opens, Keys.closes);
    EXPECT_EQ(0, Keys.strayCloses);
    for (const auto& key : Keys.open) {
        EXPECT_EQ(0, key.second) << "a key left open";
    }
}

TEST_F(ScanTest, AMissingUninstallKeyIsQuiet) {
    // A new prefix has no Uninstall key in the machine's 32-bit view.
    HKEY key = NULL;
    // Asks the registry with the same hive and view as the scan below, so the test runs only where
    // the key is really missing.
    const LONG error =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, UNINSTALL_KEY_PATH, 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (error == ERROR_SUCCESS) {
        RegCloseKey(key);
        GTEST_SKIP() << "the prefix has an Uninstall key in that view";
    }
    // Any other error would be an unreadable key, for which the scan is expected to set
    // ScanIncomplete, and the checks below would not apply.
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, error);
    // The single scan does not reset anything itself, and the fixture left marks in the records
    // and in ScanIncomplete, so the reset has to come first.
    ResetUninstallScan();
    ScanUninstallKey(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
    EXPECT_EQ(0, ScanIncomplete);
    ExpectNotFound(0);
    ExpectNotFound(1);
}

} // namespace
