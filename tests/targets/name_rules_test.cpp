// The pure name rules: target-name matching and the excluded keywords.
#include "targets/targets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pins down which texts count as a name of a target and which file names are excluded. Tables feed
// a text and a count to MatchTargetName and ContainsExcludedKeyword and compare the 0 or 1 that
// comes back; -1 in a row is replaced by the text's length first. One test places its text against
// an inaccessible page, so that a read past the count ends in an access violation. No state is
// shared, and the tests can run in any order.
struct NameCase {
    const wchar_t* text;
    int count; // -1: the whole text
    TargetIndex target;
    int expected;
    const char* comment;
};

TEST(MatchTargetName, KeysSuffixesAndNormalisation) {
    // 7 + 88 = 95 characters, and one hyphen more below. Both would shrink to gamehub once the
    // hyphens are left out, so the different results show that the limit applies to the length as
    // given.
    const std::wstring padded95 = L"GameHub" + std::wstring(88, L'-');
    const std::wstring padded96 = L"GameHub" + std::wstring(89, L'-');
    const NameCase cases[] = {
        {L"Game Hub", -1, 0, 1, "blank left out"},
        {L"GAMEHUB", -1, 0, 1, "case ignored"},
        {L"Game_Hub-Launcher", -1, 0, 1, "low line and hyphen left out, suffix Launcher"},
        {L"GameHub Client", -1, 0, 1, "suffix Client"},
        {L"gamehubPANEL", -1, 0, 1, "suffix case ignored"},
        {L"GameHub Desktop", -1, 0, 1, "suffix Desktop"},
        {L"게임허브 런처", -1, 0, 1, "Korean key and suffix"},
        {L"게임허브클라이언트", -1, 0, 1, "Korean suffix Client"},
        {L"MyGameHub", -1, 0, 0, "key not at the start"},
        {L"GameHub2", -1, 0, 0, "digit after the key"},
        {L"GameHubSetup", -1, 0, 0, "unknown suffix"},
        {L"GameHub Launcher Service", -1, 0, 0, "suffix followed by more"},
        {L"GameHub Launcher Client", -1, 0, 0, "two suffixes"},
        {L"Game.Hub", -1, 0, 0, "full stop passes unchanged"},
        {L"gamehub.exe", -1, 0, 0, "extension is not a suffix"},
        {L"Game\tHub", -1, 0, 0, "control character passes unchanged"},
        {L"Game Hu", -1, 0, 0, "shorter than the key"},
        {L" - _ ", -1, 0, 0, "nothing left"},
        {L"GameHub", -1, 1, 0, "key of another target"},
        {L"Promotion Hub Launcher", -1, 1, 1, "PromotionHub"},
        {L"프로모션 허브", -1, 1, 1, "Korean PromotionHub"},
        {L"Netplay", -1, 2, 1, "Netplay"},
        {L"NET-PLAY", -1, 2, 1, "hyphenated"},
        {L"넷플레이 런처", -1, 2, 1, "Korean Netplay"},
        {L"NetPlayer", -1, 2, 0, "longer word"},
        {L"GameHubXYZ", 7, 0, 1, "count ends the text"},
        {L"GameHub\0Launcher X", 18, 0, 1, "zero ends the copy early"},
        {L"GameHub", 6, 0, 0, "count cuts the key"},
        {L"GameHub", 0, 0, 0, "count 0"},
        {L"GameHub", -5, 0, 0, "negative count"},
        {padded95.c_str(), 95, 0, 1, "95 characters"},
        {padded96.c_str(), 96, 0, 0, "96 characters refused before normalising"},
        {L"", 1, 0, 0, "empty text"},
        {L"GameHub", -1, 3, 0, "target out of range"},
        {L"GameHub", -1, TARGET_NONE, 0, "no target"},
        {L"GameHub", -1, TARGET_AMBIGUOUS, 0, "ambiguous target"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.comment);
        // Only -1 is replaced; -5 is passed on as a negative count. The row with the embedded zero
        // gives its 18 itself (7 + 1 + 10), because wcslen would stop at 7.
        const int count = row.count == -1 ? static_cast<int>(wcslen(row.text)) : row.count;
        EXPECT_EQ(row.expected, MatchTargetName(row.text, count, row.target));
    }
    EXPECT_EQ(0, MatchTargetName(nullptr, 7, 0));
}

TEST(MatchTargetName, ReadsNoFurtherThanTheCount) {
    // The text sits at the very end of a committed page; the next page is inaccessible.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    auto* pages = static_cast<BYTE*>(
        VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, pages);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old));
    const wchar_t name[] = {L'N', L'e', L't', L'P', L'l', L'a', L'y'};
    // The seven characters take 14 bytes and end exactly at the page border; with pages of 4096
    // bytes they start at byte 4082. There is no terminator, and reading an eighth character would
    // touch the protected page.
    auto* text = reinterpret_cast<wchar_t*>(pages + info.dwPageSize) - 7;
    memcpy(text, name, sizeof name);
    EXPECT_EQ(1, MatchTargetName(text, 7, 2));
    // MEM_RELEASE requires a size of 0 and frees both pages together.
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(ExcludedNames, KeywordsAnywhereInTheNameWithinItsCount) {
    struct Row {
        const wchar_t* name;
        int expected;
        const char* comment;
    };
    const Row rows[] = {
        {L"GameHubUpdate.exe", 1, "update in the middle"},
        {L"UNINSTALL.exe", 1, "uninst at the start, case ignored"},
        {L"GameHubLogin", 1, "login at the very end"},
        {L"GameHubLogi", 0, "keyword cut by the end"},
        {L"GameHub.exe", 0, "no keyword"},
        {L"", 0, "empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        EXPECT_EQ(row.expected, ContainsExcludedKeyword(row.name, static_cast<int>(wcslen(row.name))));
    }
    // Eleven characters end at GameHubLogi, one short of the keyword, although the text in memory
    // goes on.
    EXPECT_EQ(0, ContainsExcludedKeyword(L"GameHubLoginX", 11)) << "the count bounds the search";
    EXPECT_EQ(1, IsExcludedExeName(L"CHROME.EXE"));
    // Compared as a whole name: chrome.exe at the start is not enough.
    EXPECT_EQ(0, IsExcludedExeName(L"chrome.exe.exe"));
    EXPECT_EQ(1, IsExcludedExeName(L"Launcher.exe"));
}

} // namespace
