// The text rules of the uninstall assistant: bounded copy and append, ASCII-only case folding, the
// braced-GUID form, the switch search, the command split, the msiexec product code, the program-path
// form and the file-name classes. Outputs are poisoned first so that a routine that forgets to write,
// or writes too far, is caught; the routines that write into a caller's buffer are given, once more,
// buffers of exactly their capacity that end at an inaccessible page, so that a write past the end
// faults where it happens.
#include "tests/support/guarded_buffer.h"
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// 38 characters: the braces stand at positions 0 and 37, the hyphens at 9, 14, 19 and 24, and
// hexadecimal digits of both cases fill the rest. Rows below cut it by position, so substr(1, 36)
// drops both braces and substr(0, 37) drops only the closing one; another length would change what
// those rows test.
const wchar_t GUID_TEXT[] = L"{12345678-9ABC-DEF0-1234-56789abcdef0}";

// Makes a wide text printable for SCOPED_TRACE, which takes narrow text. Different texts can come
// out the same, so the callers put the row's comment or a fixed pattern beside it.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        // Anything outside U+0020 to U+007E becomes one question mark per wchar_t, so tabs, line
        // feeds, U+007F and Hangul cannot disturb the test log.
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

// A text placed so that its terminator is the last character of a committed page: reading one
// character further faults.
class PageEndText {
  public:
    // The size counts the terminator, which is what puts it in the last slot before the
    // inaccessible page. If the pages could not be set up the text is not stored, so a test must
    // assert Ready() before it uses Text().
    explicit PageEndText(const std::wstring& text) : buffer_(text.size() + 1) {
        if (buffer_.Ready()) {
            buffer_.Set(text);
        }
    }
    bool Ready() const {
        return buffer_.Ready();
    }
    const wchar_t* Text() const {
        return buffer_.Data();
    }

  private:
    // Owns the pages that Text() points into, so the pointer is good only while this object lives.
    support::GuardedBuffer buffer_;
};

// CopyText has three limits: the source's terminator, the character count and the capacity less
// one. The shortest wins. With capacity 4 and count 100, "abcdef" gives "abc" in slots 0 to 2 and
// the terminator in slot 3.
TEST(CopyText, StopsAtTerminatorCountOrCapacityAndAlwaysTerminates) {
    struct Row {
        const wchar_t* source;
        DWORD capacity;
        // Counts characters without the terminator: count 6 with capacity 7 copies all of "abcdef"
        // and still ends it in the seventh slot.
        DWORD maxCharacters;
        const wchar_t* expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"abcdef", 16, 100, L"abcdef", "whole source"},
        {L"abcdef", 16, 3,   L"abc",    "count stops first"},
        {L"abcdef", 4,  100, L"abc",    "capacity stops first, terminator in the last slot"},
        {L"abcdef", 7,  6,   L"abcdef", "exact fit"},
        {L"abcdef", 1,  100, L"",       "room for the terminator only"},
        {L"abcdef", 16, 0,   L"",       "count 0"},
        {L"",       16, 100, L"",       "empty source"},
        {L"게임허브", 3, 100, L"게임",   "Hangul cut like any character"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // Larger than the largest capacity in the rows, 16, so that at least four slots behind the
        // capacity remain to be checked.
        wchar_t buffer[20];
        // The fill holds no terminator. If CopyText left its own out, the '#' characters would
        // follow the copied text and the string comparison would fail.
        std::wmemset(buffer, L'#', 20);
        CopyText(buffer, row.capacity, row.source, row.maxCharacters);
        EXPECT_STREQ(row.expected, buffer);
        // Starts at the capacity, not behind the terminator: slots between the terminator and the
        // capacity belong to the routine, and nothing is required of them.
        for (DWORD i = row.capacity; i < 20; ++i) {
            ASSERT_EQ(L'#', buffer[i]) << "written beyond the capacity at " << i;
        }
    }
    wchar_t untouched[2] = {L'#', L'#'};
    CopyText(untouched, 0, L"abc", 100);
    EXPECT_EQ(L'#', untouched[0]) << "capacity 0 leaves no room even for a terminator";
}

// AppendText first looks for the destination's terminator within the capacity and then copies what
// still fits. From "abc" with capacity 6, two of the five characters of "defgh" fit, giving
// "abcde" and a terminator in slot 5.
TEST(AppendText, CutsToCapacityAndLeavesAFullOrUnterminatedDestinationAlone) {
    struct Row {
        const wchar_t* start; // null: the whole capacity holds '#' and no terminator
        DWORD capacity;
        const wchar_t* source;
        const wchar_t* expected; // null: the buffer is unchanged
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 20, L"  ·  ",   L"GameHub  ·  ", "plain append"},
        {L"",        20, L"abc",     L"abc",           "empty destination"},
        {L"abc",     6,  L"defgh",   L"abcde",         "cut to capacity - 1"},
        {L"abcde",   6,  L"f",       L"abcde",         "already full: nothing fits"},
        {L"abc",     20, L"",        L"abc",           "empty source"},
        {nullptr,    8,  L"x",       nullptr,          "no terminator within the capacity"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // Four characters longer than the largest capacity used, 20, which leaves room to notice a
        // write beyond it.
        wchar_t buffer[24];
        std::wmemset(buffer, L'#', 24);
        if (row.start != nullptr) {
            // The extra character is the start text's terminator. Without it the '#' fill would
            // follow directly and each row would become the unterminated case.
            std::wmemcpy(buffer, row.start, std::wcslen(row.start) + 1);
        }
        // Taken after the start text is in place, so it serves both the check for an unchanged
        // buffer and the check of the slots behind the capacity.
        wchar_t before[24];
        std::wmemcpy(before, buffer, 24);
        AppendText(buffer, row.capacity, row.source);
        if (row.expected == nullptr) {
            // Compares a fixed number of characters because this buffer has no terminator; a
            // string comparison would run off its end.
            EXPECT_EQ(0, std::wmemcmp(before, buffer, 24));
        } else {
            EXPECT_STREQ(row.expected, buffer);
        }
        for (DWORD i = row.capacity; i < 24; ++i) {
            ASSERT_EQ(before[i], buffer[i]) << "written beyond the capacity at " << i;
        }
    }
}

// ---- Writes at the exact capacity ---------------------------------------------------------------------
// Each buffer holds exactly the capacity the routine is told of and ends at an inaccessible page: a
// write one character past it (or a read, for an unterminated destination) ends the test executable
// with an access violation at the faulting instruction.

TEST(GuardedCapacity, CopyTextWritesNothingPastTheCapacity) {
    // The texts are std::wstring here, unlike in the plain CopyText test, because the last row's
    // texts are built at run time from the command capacity.
    struct Row {
        std::wstring source;
        DWORD capacity;
        DWORD maxCharacters;
        std::wstring expected;
        const char* comment;
    };
    // Has to stay longer than UNINSTALL_COMMAND_CHARS for the last row to test a cut. That row
    // passes the same number as count and capacity, so the limit that takes effect is the capacity
    // less one, which keeps the last slot for the terminator.
    const std::wstring longCommand(3000, L'c');
    // clang-format off
    const Row rows[] = {
        {L"abcdef",    4,                       100,                     L"abc",    "cut: the terminator takes the last character"},
        {L"abcdef",    7,                       100,                     L"abcdef", "exact fit"},
        {L"abcdef",    7,                       6,                       L"abcdef", "exact fit by the count"},
        {L"abcdef",    1,                       100,                     L"",       "room for the terminator only"},
        {L"게임허브",   3,                       100,                     L"게임",    "Hangul cut like any character"},
        {longCommand,  UNINSTALL_COMMAND_CHARS, UNINSTALL_COMMAND_CHARS, longCommand.substr(0, UNINSTALL_COMMAND_CHARS - 1), "an overlong command cut at the command capacity"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // A fresh buffer for each row, since its size must equal that row's capacity for the
        // inaccessible page to begin right behind it.
        support::GuardedBuffer buffer(row.capacity);
        ASSERT_TRUE(buffer.Ready());
        CopyText(buffer.Data(), row.capacity, row.source.c_str(), row.maxCharacters);
        // Text() reports separately whether it met a terminator. The text alone would not show it,
        // because an unterminated buffer also yields its characters.
        bool terminated = false;
        EXPECT_EQ(row.expected, buffer.Text(&terminated));
        EXPECT_TRUE(terminated);
    }
    // Capacity 0: the buffer begins at the inaccessible page, so any write at all faults.
    support::GuardedBuffer none(0);
    ASSERT_TRUE(none.Ready());
    // No expectation follows: reaching the end of the test without an access violation is the
    // result.
    CopyText(none.Data(), 0, L"abc", 100);
}

// Covers reading as well as writing: for an unterminated destination the search for the terminator
// must itself stop at the capacity, or it would run into the inaccessible page.
TEST(GuardedCapacity, AppendTextWritesAndReadsNothingPastTheCapacity) {
    struct Row {
        std::wstring start; // with `terminated` false: every character of the buffer, no terminator
        bool terminated;
        DWORD capacity;
        const wchar_t* source;
        std::wstring expected;
        const char* comment;
    };
    // Fills the whole message capacity. The short row takes its first eight characters, so both
    // unterminated rows leave no slot for a terminator.
    const std::wstring unterminated(UNINSTALL_MESSAGE_CHARS, L'#');
    // Leaves eight free slots: seven for characters and one for the terminator. Of the ten digits
    // appended, "0123456" therefore remains.
    const std::wstring message(UNINSTALL_MESSAGE_CHARS - 8, L'm');
    // clang-format off
    const Row rows[] = {
        {L"abc",                  true,  6,                       L"defgh",      L"abcde",                 "cut to capacity - 1"},
        {L"abcde",                true,  6,                       L"f",          L"abcde",                 "already full: nothing fits"},
        {L"",                     true,  1,                       L"x",          L"",                      "room for the terminator only"},
        {unterminated.substr(0, 8), false, 8,                     L"x",          unterminated.substr(0, 8), "no terminator within the capacity"},
        {unterminated,            false, UNINSTALL_MESSAGE_CHARS, L"x",          unterminated,             "a message without a terminator"},
        {message,                 true,  UNINSTALL_MESSAGE_CHARS, L"0123456789", message + L"0123456",     "a message cut at the message capacity"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        support::GuardedBuffer buffer(row.capacity);
        ASSERT_TRUE(buffer.Ready());
        if (row.terminated) {
            ASSERT_TRUE(buffer.Set(row.start));
        } else {
            // Guards the row itself: the copy below takes exactly `capacity` characters, so a
            // shorter start text would be read past its end and a longer one would not be the text
            // expected afterwards.
            ASSERT_EQ(row.capacity, row.start.size());
            // Copied directly instead of through Set, because the characters take up the whole
            // buffer and no terminator belongs behind them.
            std::wmemcpy(buffer.Data(), row.start.data(), row.capacity);
        }
        AppendText(buffer.Data(), row.capacity, row.source);
        bool terminated = false;
        EXPECT_EQ(row.expected, buffer.Text(&terminated));
        // The state has to be the same as before the call: a terminated text keeps a terminator,
        // and an unterminated one is not given one by overwriting its last character.
        EXPECT_EQ(row.terminated, terminated);
    }
}

// AppendOutcomeLine and AppendResultsQuestion take no capacity. They cut at
// UNINSTALL_MESSAGE_CHARS, so a caller must hand them a buffer of at least that size that already
// holds a terminated text.
TEST(GuardedCapacity, BoxTextsAreCutAtTheMessageCapacity) {
    // The line expected for display name 0: name, separator, outcome and line feed, 19 characters
    // together. It is written out in full so that a change to any of these parts shows here.
    const std::wstring outcomeLine = std::wstring(L"GameHub  ·  제거기 종료\n");
    const std::wstring question = L"\nWindows 설치된 앱 목록에서 결과를 확인할까요?";
    // The results box collects one line per run target and then its question, each cut where it meets
    // the capacity; the last characters of the buffer are the ones a wrong bound would overrun.
    const size_t startChars[] = {0, UNINSTALL_MESSAGE_CHARS - 30, UNINSTALL_MESSAGE_CHARS - 12,
                                 UNINSTALL_MESSAGE_CHARS - 2, UNINSTALL_MESSAGE_CHARS - 1};
    for (size_t chars : startChars) {
        SCOPED_TRACE(chars);
        const std::wstring start(chars, L'r');
        support::GuardedBuffer text(UNINSTALL_MESSAGE_CHARS);
        ASSERT_TRUE(text.Ready());
        ASSERT_TRUE(text.Set(start));
        AppendOutcomeLine(text.Data(), 0, L"제거기 종료");
        // The expected text is the full concatenation cut once at the end. This also holds for the
        // question below: once the line has been cut the buffer is full, so the question adds
        // nothing.
        EXPECT_EQ((start + outcomeLine).substr(0, UNINSTALL_MESSAGE_CHARS - 1), text.Text());
        AppendResultsQuestion(text.Data());
        EXPECT_EQ((start + outcomeLine + question).substr(0, UNINSTALL_MESSAGE_CHARS - 1), text.Text());
    }
}

// Neither routine is told a size: the product code needs PRODUCT_CODE_CHARS characters and the
// working folder UNINSTALL_COMMAND_CHARS. Buffers of just these sizes show that the routines stay
// within them.
TEST(GuardedCapacity, ProductCodeAndWorkingFolderFillTheirBuffersAtMost) {
    support::GuardedBuffer code(PRODUCT_CODE_CHARS);
    ASSERT_TRUE(code.Ready());
    EXPECT_EQ(1, ReadMsiexecProductCode((L"/x " + std::wstring(GUID_TEXT) + L" /qn").c_str(), code.Data()));
    EXPECT_EQ(std::wstring(GUID_TEXT), code.Text()) << "38 characters and the terminator: the whole buffer";
    struct Row {
        std::wstring programPath;
        std::wstring expected;
        const char* comment;
    };
    // Three characters longer than the command capacity. The third row takes capacity - 14 of them
    // and adds the 13 characters of the backslash and file name, which makes capacity - 1 and
    // leaves one for the terminator. The fourth uses the whole text, so the folder alone no longer
    // fits.
    const std::wstring deep = L"C:\\" + std::wstring(UNINSTALL_COMMAND_CHARS, L'd');
    // clang-format off
    const Row rows[] = {
        {L"C:\\Games\\GameHub\\unins000.exe", L"C:\\Games\\GameHub", "a folder"},
        {L"C:\\unins000.exe", L"C:\\", "a drive's root"},
        {deep.substr(0, UNINSTALL_COMMAND_CHARS - 14) + L"\\unins000.exe", deep.substr(0, UNINSTALL_COMMAND_CHARS - 14), "the longest program path a record holds"},
        {deep + L"\\unins000.exe", deep.substr(0, UNINSTALL_COMMAND_CHARS - 1), "a longer one: its folder is cut at the capacity"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        support::GuardedBuffer folder(UNINSTALL_COMMAND_CHARS);
        ASSERT_TRUE(folder.Ready());
        // The result is 1 even where the folder is cut, so success does not tell a caller that the
        // folder is complete. For a program in the root the backslash stays: "C:" alone would mean
        // the current folder of that drive.
        EXPECT_EQ(1, UninstallWorkingDirectory(row.programPath.c_str(), folder.Data()));
        EXPECT_EQ(row.expected, folder.Text());
    }
}

// Each row goes through both comparisons. The pairs '[' and '{', '@' and '`' lie 0x20 apart, just
// as the two cases of a letter do, so a fold that changes that bit without first checking for a
// letter would wrongly match them.
TEST(NoCaseComparison, FoldsOnlyAsciiLetters) {
    struct Row {
        const wchar_t* text;
        // Also the second text of the equality check, which is why a true prefix such as "gamehub"
        // of "GameHub 2.0" expects 1 and then 0.
        const wchar_t* prefix;
        int startsWith;
        int equals;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"GameHub 2.0",  L"gamehub",   1, 0, "prefix, case folded"},
        {L"GAMEHUB",      L"gamehub",   1, 1, "equal, case folded"},
        {L"gamehub",      L"GameHub",   1, 1, "folded on both sides"},
        {L"Game",         L"GameHub",   0, 0, "text shorter than the prefix"},
        {L"anything",     L"",          1, 0, "empty prefix"},
        {L"",             L"",          1, 1, "both empty"},
        {L"게임허브 런처", L"게임허브",   1, 0, "Hangul compared exactly"},
        {L"게임허브",      L"게임허부",   0, 0, "different Hangul syllable"},
        {L"ÉDITEUR",      L"éditeur",   0, 0, "non-ASCII Latin not folded"},
        {L"[",            L"{",         0, 0, "'[' and '{' are not letters"},
        {L"@",            L"`",         0, 0, "'@' and '`' are not letters"},
        {L"Z",            L"z",         1, 1, "last letter folds"},
        {L"A",            L"a",         1, 1, "first letter folds"},
        {L"ＧＡＭＥ",      L"ｇａｍｅ",    0, 0, "full-width letters not folded"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        EXPECT_EQ(row.startsWith, StartsWithNoCase(row.text, row.prefix));
        EXPECT_EQ(row.equals, EqualsNoCase(row.text, row.prefix));
    }
}

// Length, punctuation and digits are tested apart. The rows with a moved hyphen, a low line, a "g"
// or a full-width digit all keep 38 characters, so a length check alone would let them through.
TEST(IsBracedGuid, ExactFormOnly) {
    struct Row {
        std::wstring text;
        int expected;
        const char* comment;
    };
    const std::wstring guid = GUID_TEXT;
    // clang-format off
    const Row rows[] = {
        {guid,                                          1, "mixed-case hexadecimal digits"},
        {L"{00000000-0000-0000-0000-000000000000}",     1, "all zero"},
        {L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",     1, "all F"},
        {guid.substr(1, 36),                            0, "no braces"},
        {L"(" + guid.substr(1, 36) + L")",              0, "parentheses"},
        {L" " + guid,                                   0, "leading space"},
        {guid + L" ",                                   0, "trailing space"},
        {guid.substr(0, 37),                            0, "closing brace missing"},
        {L"{1234567-89ABC-DEF0-1234-56789abcdef0}",     0, "hyphen moved"},
        {L"{12345678-9ABC-DEF0-1234-56789abcdefg}",     0, "g is not hexadecimal"},
        {L"{12345678-9ABC-DEF0-1234-56789abcdef}}",     0, "extra brace in a digit position"},
        {L"{12345678-9ABC-DEF0-1234-56789abcdef0}}",    0, "39 characters"},
        {L"{12345678_9ABC-DEF0-1234-56789abcdef0}",     0, "low line for a hyphen"},
        {L"{12345678-9ABC-DEF0-1234-56789abcdef０}",    0, "full-width digit"},
        {L"",                                           0, "empty"},
        {L"GameHub",                                    0, "a plain key name"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        EXPECT_EQ(row.expected, IsBracedGuid(row.text.c_str()));
    }
}

// The first text ends after 14 characters, so looking at position 37 for the closing brace before
// the terminator has been ruled out would fault. The second allows 39 characters to be read, its
// terminator included, and no more.
TEST(IsBracedGuid, ReadsNoFurtherThanAShortText) {
    PageEndText shortText(L"{12345678-9ABC");
    ASSERT_TRUE(shortText.Ready());
    EXPECT_EQ(0, IsBracedGuid(shortText.Text()));
    PageEndText guid(GUID_TEXT);
    ASSERT_TRUE(guid.Ready());
    EXPECT_EQ(1, IsBracedGuid(guid.Text()));
}

// A switch counts when three things hold: it stands at the start or after a space, tab or double
// quote; it is introduced by "/", "-", "--" or "/-"; and its name is followed by the end, a blank,
// a double quote, ':' or '='. The last rule keeps "/SILENT" from being taken for "/S".
TEST(HasSwitch, IntroducersPrecedingCharactersAndEndings) {
    struct Row {
        const wchar_t* arguments;
        // Given in lower case in these rows; the spelling in the arguments may differ in the case
        // of ASCII letters only.
        const wchar_t* name;
        int expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/S",                    L"s",          1, "slash at the start"},
        {L"-s",                    L"s",          1, "hyphen, lower case"},
        {L"--S",                   L"s",          1, "two hyphens"},
        {L"/-s",                   L"s",          1, "slash and hyphen"},
        {L"//s",                   L"s",          0, "two slashes"},
        {L"---s",                  L"s",          0, "three hyphens"},
        {L"/LOG /S",               L"s",          1, "after a space"},
        {L"/LOG\t/S",              L"s",          1, "after a tab"},
        {L"/D=\"x\"/S",            L"s",          1, "right after a double quote"},
        {L"\"/S\"",                L"s",          1, "inside quotes"},
        {L"/LOG/S",                L"s",          0, "glued to the previous switch"},
        {L"a/S",                   L"s",          0, "after a letter"},
        {L"/LOG\n/S",              L"s",          0, "a line feed is not a separator here"},
        {L"/S:1",                  L"s",          1, "colon ends the name"},
        {L"/S=1",                  L"s",          1, "equals sign ends the name"},
        {L"/S\"",                  L"s",          1, "double quote ends the name"},
        {L"/S\t",                  L"s",          1, "tab ends the name"},
        {L"/SILENT",               L"s",          0, "s at the start of a longer word"},
        {L"/SILENT",               L"silent",     1, "the longer word itself"},
        {L"/SUPPRESSMSGBOXES",     L"s",          0, "another longer word"},
        {L"/SP-",                  L"s",          0, "s followed by p"},
        {L"/silently",             L"silent",     0, "silent at the start of a longer word"},
        {L"/VerySilent",           L"verysilent", 1, "mixed case"},
        {L"S",                     L"s",          0, "no introducer"},
        {L"",                      L"s",          0, "empty arguments"},
        {L"/",                     L"s",          0, "introducer alone"},
        {L"/uninstall",            L"uninstall",  1, "uninstall switch"},
        {L"--uninstall=all",       L"uninstall",  1, "two hyphens and a value"},
        {L"/uninstaller",          L"uninstall",  0, "longer word"},
        {L"/ＳＩＬＥＮＴ",           L"silent",     0, "full-width letters are not folded"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.comment) + ": " + Narrow(row.arguments));
        EXPECT_EQ(row.expected, HasSwitch(row.arguments, row.name));
    }
}

// In the first text the arguments end right behind the introducer, where the comparison with the
// name has to stop. In the second they end right behind the name, where the check of the following
// character may read the terminator and nothing after it.
TEST(HasSwitch, ReadsNoFurtherThanTheArguments) {
    PageEndText text(L"/LOG --");
    ASSERT_TRUE(text.Ready());
    EXPECT_EQ(0, HasSwitch(text.Text(), L"silent"));
    PageEndText end(L"/LOG /s");
    ASSERT_TRUE(end.Ready());
    EXPECT_EQ(1, HasSwitch(end.Text(), L"s"));
}

// Runs each of the eight silent names through three case forms, four introducers and six endings,
// 576 spellings. Each is paired with a longer word that must not match, so a name added to the
// list here gets both checks.
TEST(SilentAndUninstallSwitches, EverySwitchInEverySpelling) {
    const wchar_t* const silent[] = {L"s",       L"silent", L"verysilent",   L"quiet",
                                     L"passive", L"force",  L"forcerestart", L"qn"};
    const wchar_t* const introducers[] = {L"/", L"-", L"--", L"/-"};
    const wchar_t* const endings[] = {L"", L" /LOG", L"\t", L"\"", L":yes", L"=1"};
    for (const wchar_t* name : silent) {
        // Form 0 is lower case, form 1 upper case and form 2 alternates from the first letter,
        // which turns "silent" into "SiLeNt".
        for (int caseForm = 0; caseForm < 3; ++caseForm) {
            std::wstring spelled = name;
            for (size_t i = 0; i < spelled.size(); ++i) {
                const bool upper = caseForm == 1 || (caseForm == 2 && i % 2 == 0);
                if (upper) {
                    // Correct only for the letters a to z, so names added above must consist of
                    // lower-case ASCII letters.
                    spelled[i] = static_cast<wchar_t>(spelled[i] - L'a' + L'A');
                }
            }
            for (const wchar_t* introducer : introducers) {
                for (const wchar_t* ending : endings) {
                    // The switch comes after another one whose quoted value holds a space, so it
                    // has to be found in the middle of the arguments and not just at their start.
                    const std::wstring arguments = L"/LOG=\"x y\" " + (introducer + spelled) + ending;
                    SCOPED_TRACE(Narrow(arguments));
                    EXPECT_EQ(1, HasSilentSwitch(arguments.c_str()));
                    // The first 11 characters are the leading switch with its quoted value and the
                    // space behind it. Keeping that space matters: without it the word would be
                    // refused for what precedes it, and the longer name would go untested.
                    EXPECT_EQ(
                        0, HasSilentSwitch((arguments.substr(0, 11) + introducer + spelled + L"x").c_str()))
                        << "a longer word is not the switch";
                }
            }
        }
    }
    // Near misses: words that begin with a silent name, such as "/SP-", "/quietly" and "/forced",
    // and "/qb", which shares only its first letter with "qn".
    EXPECT_EQ(0, HasSilentSwitch(L"/LOG /NORESTART /SP- /SUPPRESSMSGBOXES /quietly /forced /qb"));
    EXPECT_EQ(1, HasUninstallSwitch(L"--uninstall"));
    EXPECT_EQ(1, HasUninstallSwitch(L"/lang=ko -REMOVE"));
    // Fails for two different reasons: "removeall" is a longer word than the switch, and
    // "uninstall" has no introducer.
    EXPECT_EQ(0, HasUninstallSwitch(L"/removeall uninstall"));
}

TEST(SplitUninstallCommand, QuotedUnquotedAndBareMsiexec) {
    struct Row {
        const wchar_t* command;
        int expected;
        // Compared only in rows that expect 1. The empty texts in the refused rows are
        // placeholders and say nothing about what the parts hold then.
        const wchar_t* program;
        const wchar_t* arguments;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"\"C:\\Program Files\\Game Hub\\unins000.exe\" /LOG", 1, L"C:\\Program Files\\Game Hub\\unins000.exe", L"/LOG", "quoted with spaces"},
        {L"  \t\"C:\\a b\\uninstall.exe\"\t \t/x", 1, L"C:\\a b\\uninstall.exe", L"/x", "leading and separating blanks skipped"},
        {L"\"C:\\a\\uninstall.exe\"", 1, L"C:\\a\\uninstall.exe", L"", "quoted, no arguments"},
        {L"\"C:\\a\\uninstall.exe", 0, L"", L"", "no closing quote"},
        {L"\"C:\\a\\uninstall.exe\"x /S", 0, L"", L"", "closing quote followed by a letter"},
        {L"\"C:\\a\\uninstall.exe\"\"", 0, L"", L"", "closing quote followed by a quote"},
        {L"\"\" /S", 1, L"", L"/S", "empty quoted program"},
        {L"C:\\Program Files\\Game Hub\\uninst.exe /LOG a.exe", 1, L"C:\\Program Files\\Game Hub\\uninst.exe", L"/LOG a.exe", "unquoted with spaces, first .exe"},
        {L"C:\\a.exeb\\uninstall.EXE\t/x", 1, L"C:\\a.exeb\\uninstall.EXE", L"/x", ".exe inside a word is skipped"},
        {L"C:\\a\\uninstall.exe", 1, L"C:\\a\\uninstall.exe", L"", ".exe at the end"},
        {L"C:\\a\\uninstall.exe\"", 0, L"", L"", ".exe followed by a quote"},
        {L"C:\\a\\uninstall.com /x", 0, L"", L"", "no .exe"},
        {L"MsiExec /X{1}", 1, L"MsiExec", L"/X{1}", "bare msiexec and a space"},
        {L"msiexec\t/x", 1, L"msiexec", L"/x", "bare msiexec and a tab"},
        {L"msiexec", 0, L"", L"", "bare msiexec alone"},
        {L"msiexec ", 1, L"msiexec", L"", "bare msiexec and a space only"},
        {L"msiexecute /x", 0, L"", L"", "longer word"},
        {L"MsiExec.exe /I{1}", 1, L"MsiExec.exe", L"/I{1}", "msiexec.exe found by its .exe"},
        {L"", 0, L"", L"", "empty"},
        {L" \t ", 0, L"", L"", "blanks only"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.comment) + ": " + Narrow(row.command));
        // Null pointers and an unlikely length: a split that reports success without filling a
        // part cannot pass by leaving a plausible value there.
        CommandParts parts = {nullptr, 0xFFFF, nullptr};
        // Fatal on purpose: after an unexpected refusal the pointers could still be null, and the
        // comparisons below would read through them.
        ASSERT_EQ(row.expected, SplitUninstallCommand(row.command, &parts));
        if (row.expected == 1) {
            // The program is a pointer with a length and has to be read that way, while the
            // arguments run to a terminator and can be compared as a string.
            EXPECT_EQ(std::wstring(row.program), std::wstring(parts.program, parts.programChars));
            EXPECT_STREQ(row.arguments, parts.arguments);
        }
    }
}

// The first switch must be x or i, and the code may follow it directly, after blanks or after one
// double quote. Behind the code only a blank, a double quote or the end is accepted, so "/qn"
// glued to the closing brace is refused while " /qn" is not.
TEST(ReadMsiexecProductCode, FirstSwitchThenTheCode) {
    const std::wstring guid = GUID_TEXT;
    struct Row {
        std::wstring arguments;
        int expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/X" + guid,                          1, "removal switch glued to the code"},
        {L"/x " + guid,                         1, "removal switch and a space"},
        {L"-i\t " + guid,                       1, "install switch with hyphen, blanks"},
        {L"/I" + guid + L" /qn",                1, "quiet switch after the code"},
        {L"/x \"" + guid + L"\"",               1, "code in double quotes"},
        {L"/x" + guid + L"\t",                  1, "tab after the code"},
        {L"/x \"\"" + guid,                     0, "two quotes"},
        {L"/qn /x " + guid,                     0, "quiet switch first"},
        {L"/u " + guid,                         0, "another switch"},
        {L"x " + guid,                          0, "no introducer"},
        {L"/x " + guid.substr(1, 36),           0, "no braces"},
        {L"/x " + guid + L"x",                  0, "a letter after the code"},
        {L"/x " + guid + L"/qn",                0, "a slash after the code"},
        {L"/x " + guid.substr(0, 37),           0, "37 characters"},
        {L"/x",                                 0, "no code"},
        {L"/xa" + guid,                         0, "a letter between switch and code"},
        {L"",                                   0, "empty"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.comment) + ": " + Narrow(row.arguments));
        // Four characters more than the routine may use; they keep their fill if it stays within
        // PRODUCT_CODE_CHARS.
        wchar_t code[PRODUCT_CODE_CHARS + 4];
        std::wmemset(code, L'#', PRODUCT_CODE_CHARS + 4);
        ASSERT_EQ(row.expected, ReadMsiexecProductCode(row.arguments.c_str(), code));
        // After a refusal nothing is required of the buffer's contents, so a caller may use the
        // code only when the result is 1.
        if (row.expected == 1) {
            EXPECT_EQ(guid, code);
        }
        // Checked for refused arguments too, since a routine may write before it finds out that
        // the code is malformed.
        for (DWORD i = PRODUCT_CODE_CHARS; i < PRODUCT_CODE_CHARS + 4; ++i) {
            ASSERT_EQ(L'#', code[i]);
        }
    }
    // The code breaks off after its third group, so copying a fixed 38 characters before checking
    // them would run into the inaccessible page.
    PageEndText shortCode(L"/x {12345678-9ABC-DEF0");
    ASSERT_TRUE(shortCode.Ready());
    wchar_t code[PRODUCT_CODE_CHARS];
    EXPECT_EQ(0, ReadMsiexecProductCode(shortCode.Text(), code)) << "a short code is not read past its end";
}

// Accepts an ASCII drive letter, a colon and a backslash, followed by names with single
// backslashes between them. Forward slashes, repeated backslashes and period components are
// refused because Windows rewrites them when it resolves a path, so the text checked and the file
// opened could differ.
TEST(HasPlainProgramForm, DriveRootedPathsWithoutRewritableParts) {
    struct Row {
        // Some literals are split behind a hexadecimal escape because "b" is a hexadecimal digit
        // as well: written together, \x01b would be the single character U+001B instead of U+0001
        // and a "b".
        const wchar_t* path;
        // A 1 speaks for the form alone. Folder names ending in a period or a space pass here, as
        // does a final single period, so a caller needs further checks on the folder and the file
        // name.
        int expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"C:\\Program Files\\Game Hub\\unins000.exe", 1, "plain absolute path"},
        {L"d:\\게임\\uninstall.exe",                   1, "lower-case drive, Korean folder"},
        {L"C:\\uninstall.exe",                         1, "drive root"},
        {L"C:\\a\\.config\\uninstall.exe",            1, "name beginning with one period"},
        {L"C:\\a\\b.c\\uninstall.exe",                1, "period inside a name"},
        {L"C:\\a\\b..c\\uninstall.exe",               1, "two periods inside a name"},
        {L"uninstall.exe",                            0, "relative"},
        {L"a\\uninstall.exe",                         0, "relative with a folder"},
        {L"C:uninstall.exe",                          0, "drive-relative"},
        {L"\\uninstall.exe",                          0, "rooted without a drive"},
        {L"\\\\server\\share\\uninstall.exe",         0, "network path"},
        {L"\\\\?\\C:\\a\\uninstall.exe",              0, "device namespace"},
        {L"\\\\.\\C:\\a\\uninstall.exe",              0, "device namespace, period form"},
        {L"C:/a/uninstall.exe",                       0, "forward slashes"},
        {L"C:\\a/uninstall.exe",                      0, "one forward slash"},
        {L"1:\\a\\uninstall.exe",                     0, "digit for a drive letter"},
        {L"가:\\a\\uninstall.exe",                    0, "Hangul for a drive letter"},
        {L"C:\\a\\uninstall.exe:stream",              0, "colon after the root"},
        {L"C:\\a\"b\\uninstall.exe",                  0, "double quote"},
        {L"C:\\a\nb\\uninstall.exe",                  0, "line feed"},
        {L"C:\\a\tb\\uninstall.exe",                  0, "tab"},
        {L"C:\\a\x01" L"b\\uninstall.exe",            0, "U+0001"},
        {L"C:\\a\x1f" L"b\\uninstall.exe",            0, "U+001F"},
        {L"C:\\a\x7f" L"b\\uninstall.exe",            1, "U+007F is not a control character here"},
        {L"C:\\.\\uninstall.exe",                     0, "single-period component"},
        {L"C:\\a\\..\\uninstall.exe",                 0, "double-period component"},
        {L"C:\\..hidden\\uninstall.exe",              0, "name beginning with two periods"},
        {L"C:\\a\\.",                                 1, "trailing single period is left to the file-name rule"},
        {L"C:\\Windows.\\uninstall.exe",              1, "a folder name ending in a period is left to the Windows-directory check"},
        {L"C:\\Program Files\\Foo Co., Ltd.\\unins000.exe", 1, "a publisher folder ending in a period"},
        {L"C:\\a\\...\\uninstall.exe",                0, "a name of three periods begins with two"},
        {L"C:\\Windows \\uninstall.exe",              1, "trailing space in a folder name is not refused"},
        {L"C:\\\\Windows\\uninstall.exe",             0, "repeated backslash after the root"},
        {L"C:\\a\\\\uninstall.exe",                   0, "repeated backslash inside"},
        {L"",                                         0, "empty"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.comment) + ": " + Narrow(row.path));
        EXPECT_EQ(row.expected, HasPlainProgramForm(row.path));
    }
}

// Uninstaller names are a fixed set plus "unins" with any number of digits, none included; all
// need the ".exe" ending. Names are compared whole, so "myuninstall.exe" and "unins000.exe.exe"
// belong to neither class.
TEST(FileNameClasses, UninstallerAndInstallerNames) {
    struct Row {
        const wchar_t* path;
        int uninstaller;
        // The two installer columns differ only where the file carries a product's own name:
        // GameHub.exe counts as an installer for GameHub and not for PromotionHub.
        int installerForGameHub;
        int installerForPromotionHub;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"C:\\a\\uninstall.exe",        1, 0, 0, "uninstall.exe"},
        {L"C:\\a\\UNINST.EXE",           1, 0, 0, "uninst.exe, upper case"},
        {L"C:\\a\\Uninstaller.exe",      1, 0, 0, "uninstaller.exe"},
        {L"C:\\a\\unwise.exe",           1, 0, 0, "unwise.exe"},
        {L"C:\\a\\unins000.exe",         1, 0, 0, "unins and three digits"},
        {L"C:\\a\\unins.exe",            1, 0, 0, "unins without digits"},
        {L"C:\\a\\UNINS12345.EXE",       1, 0, 0, "many digits, upper case"},
        {L"C:\\a\\unins0a1.exe",         0, 0, 0, "a letter among the digits"},
        {L"C:\\a\\unins000.exe.exe",     0, 0, 0, "two endings"},
        {L"C:\\a\\unins000",             0, 0, 0, "no ending"},
        {L"C:\\a\\myuninstall.exe",      0, 0, 0, "word before the name"},
        {L"C:\\a\\setup.exe",            0, 1, 1, "setup.exe"},
        {L"C:\\a\\UPDATE.exe",           0, 1, 1, "update.exe"},
        {L"C:\\a\\installer.exe",        0, 1, 1, "installer.exe"},
        {L"C:\\a\\GameHub.exe",          0, 1, 0, "GameHub's own name"},
        {L"C:\\a\\promotionhub.EXE",     0, 0, 1, "PromotionHub's own name"},
        {L"C:\\a\\Game Hub.exe",         0, 0, 0, "a space in the name"},
        {L"C:\\a\\install.exe",          0, 0, 0, "install.exe"},
        {L"C:/a/setup.exe",              0, 1, 1, "file name after a forward slash"},
        {L"setup.exe",                   0, 1, 1, "no folder"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // The name starts behind the last separator, backslash or forward slash, and is the whole
        // text when there is none. The class checks expect this bare name, not a path.
        const wchar_t* name = UninstallFileName(row.path);
        EXPECT_EQ(row.uninstaller, IsUninstallerName(name));
        EXPECT_EQ(row.installerForGameHub, IsInstallerName(name, L"GameHub.exe"));
        EXPECT_EQ(row.installerForPromotionHub, IsInstallerName(name, L"PromotionHub.exe"));
    }
    EXPECT_EQ(0, IsInstallerName(L"", nullptr)) << "an empty name is no installer, without an own name";
    // Both kinds of separator in one path: the later one decides, although it is the forward
    // slash.
    EXPECT_STREQ(L"msiexec.exe", UninstallFileName(L"C:\\Windows\\System32/msiexec.exe"));
    // Accepted with and without ".exe", matching the two forms in which SplitUninstallCommand can
    // return the program.
    EXPECT_EQ(1, IsMsiexecName(L"MSIEXEC"));
    EXPECT_EQ(1, IsMsiexecName(L"MsiExec.exe"));
    EXPECT_EQ(0, IsMsiexecName(L"msiexec.com"));
}

// Tab is included, although HasSwitch and SplitUninstallCommand take it for a blank, so a command
// that splits well can still be reported here.
TEST(ControlCharacters, AnyFromU0001ToU001F) {
    // Starts at 1 because U+0000 would end the text before the rest of it is reached.
    for (wchar_t c = 1; c < 0x20; ++c) {
        const wchar_t text[] = {L'/', L'L', L'O', L'G', c, L'/', L'S', L'\0'};
        EXPECT_EQ(1, HasControlCharacter(text)) << "U+" << static_cast<int>(c);
    }
    // U+007F, the no-break space and the line separator U+2028 lie above the range and do not
    // count, nor does the ordinary space.
    EXPECT_EQ(0, HasControlCharacter(L"/LOG /D=\"C:\\게임\" \x7f\xa0\x2028"));
    EXPECT_EQ(0, HasControlCharacter(L""));
}

// Pins the wording shown to the user and the order of the display names. The index passed to
// AppendOutcomeLine selects from the same two products, and its test above expects GameHub for 0,
// so swapping the names would put results under the wrong product.
TEST(NoteTexts, AsTheUserReadsThem) {
    EXPECT_STREQ(L"등록된 제거기 확인 필요", NOTE_CHECK_UNINSTALLER);
    EXPECT_STREQ(L"같은 이름의 여러 등록 항목 확인 필요", NOTE_SEVERAL_ENTRIES);
    EXPECT_STREQ(L"같은 이름의 여러 제거 명령 확인 필요", NOTE_SEVERAL_COMMANDS);
    EXPECT_STREQ(L"GameHub", UninstallDisplayNames[0]);
    EXPECT_STREQ(L"PromotionHub", UninstallDisplayNames[1]);
}

} // namespace
