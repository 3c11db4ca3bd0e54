// The lookups of target identification against a prepared discovered list and Windows directory.
#include "targets/targets.h"

#include "tests/support/support.h"
#include "tests/support/shell_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a file name or an image path becomes a target index, and how the two globals behind
// that answer are refilled. A table row gives a state, a lookup and an argument; PreparedLocations
// puts the state into DiscoveredExecutables and WindowsDir, RunLookup makes the call, and the old
// state is back before the next row starts. The refresh tests work the other way round: they spoil
// the globals, call RefreshLocations and inspect what it wrote. The globals belong to the whole
// process, so these tests must run one after another.
struct ListEntry {
    const wchar_t* path;
    TargetIndex target;
};

// Saves the two globals, poisons every slot of the list past the valid ones with a path that would
// match, and restores both afterwards.
class PreparedLocations {
  public:
    // The order of the steps matters: the globals are copied before they are overwritten, and the
    // stale slots are written before the valid entries, which then replace the first ones. With
    // one entry, slot 0 holds that entry and the slots from 1 onwards the stale path. The caller
    // must pass no more than MAX_DISCOVERED entries.
    PreparedLocations(const wchar_t* windowsDir, const std::vector<ListEntry>& entries) {
        savedList_ = DiscoveredExecutables;
        savedWindowsDir_ = WindowsDir;
        for (int i = 0; i < MAX_DISCOVERED; ++i) {
            // GameHub.exe is a fixed name of target 0, while the stale slot says 1. Reading past
            // the count therefore shows: the stale path would give 1 in place of NONE, and
            // C:\Other\GameHub.exe would count as placed elsewhere and give NONE in place of 0.
            wcscpy_s(DiscoveredExecutables.entries[i].path, L"D:\\Stale\\GameHub.exe");
            DiscoveredExecutables.entries[i].target = 1;
        }
        DiscoveredExecutables.count = static_cast<LONG>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            wcscpy_s(DiscoveredExecutables.entries[i].path, entries[i].path);
            DiscoveredExecutables.entries[i].target = entries[i].target;
        }
        // The fill has no terminator, so with a null windowsDir the length of 0 is the sole sign
        // that the directory is unknown.
        wmemset(WindowsDir.text, L'X', WINDOWS_DIR_CAPACITY);
        WindowsDir.length = 0;
        if (windowsDir != nullptr) {
            wcscpy_s(WindowsDir.text, windowsDir);
            WindowsDir.length = static_cast<DWORD>(wcslen(windowsDir));
        }
    }
    ~PreparedLocations() {
        DiscoveredExecutables = savedList_;
        WindowsDir = savedWindowsDir_;
    }

  private:
    // Whole copies, so assigning them back also restores the slots past the count.
    DiscoveredExecutableList savedList_;
    WindowsDirectory savedWindowsDir_;
};

enum class Lookup { FixedName, ForPath, ForFileName, ExeName, ImagePath };

// The row keeps bare pointers for the directory and the argument. A text built at run time, such
// as longDir, must therefore be declared before the table and outlive it.
struct LookupCase {
    const char* comment;
    const wchar_t* windowsDir; // null: unavailable (length 0)
    std::vector<ListEntry> list;
    Lookup lookup;
    const wchar_t* argument;
    TargetIndex expected;
};

TargetIndex RunLookup(Lookup lookup, const wchar_t* argument) {
    switch (lookup) {
    case Lookup::FixedName:
        return TargetFromFixedName(argument);
    case Lookup::ForPath:
        return DiscoveredTargetForPath(argument);
    case Lookup::ForFileName:
        return DiscoveredTargetForFileName(argument);
    case Lookup::ExeName:
        return TargetFromExeName(argument);
    case Lookup::ImagePath:
        return TargetFromImagePath(argument);
    }
    // Reached only by a value outside the enumeration, since the switch covers its five values.
    return 99;
}

const wchar_t* const WIN = L"C:\\Windows";
const TargetIndex NONE = TARGET_NONE;
const TargetIndex AMB = TARGET_AMBIGUOUS;

const std::vector<ListEntry> GH_AT_D = {{L"D:\\GH\\gh.exe", 0}};
const std::vector<ListEntry> FIXED_NAME_AT_D = {{L"D:\\GH\\GameHub.exe", 0}};
const std::vector<ListEntry> RUN_TWO_TARGETS = {{L"D:\\A\\run.exe", 0}, {L"D:\\B\\run.exe", 1}};
// Two paths but one target: the entries agree, so the name gives 0. A third path with that name
// stays NONE, since run.exe is no fixed name to fall back on.
const std::vector<ListEntry> RUN_ONE_TARGET = {{L"D:\\A\\run.exe", 0}, {L"D:\\B\\run.exe", 0}};
// A stored AMB is handed out as it is by the path and file name lookups, while TargetFromImagePath
// turns it into NONE.
const std::vector<ListEntry> RUN_AMBIGUOUS = {{L"D:\\A\\run.exe", AMB}};
// A fixed name that discovery could not give to one target: one file behind two targets' shortcuts, or
// the name at two paths that shortcuts gave to different targets.
const std::vector<ListEntry> FIXED_NAME_AMBIGUOUS = {{L"D:\\N\\GameHub.exe", AMB}};
// Both paths keep their targets, but GameHub.exe by name is AMB. Game Hub.exe, another fixed name
// of target 0, is not listed and so still gives 0 at C:\Other.
const std::vector<ListEntry> FIXED_NAME_TWO_TARGETS = {{L"D:\\A\\GameHub.exe", 0},
                                                       {L"D:\\B\\GameHub.exe", 2}};

TEST(TargetLookups, CasesAgainstPreparedList) {
    // 3 + 300 + 12 = 315 characters. The expected 0 shows that a path too long for a MAX_PATH
    // buffer is neither cut nor refused.
    const std::wstring longDir = L"C:\\" + std::wstring(300, L'a') + L"\\GameHub.exe";
    const std::wstring hugePath = L"C:\\" + std::wstring(40000, L'b') + L"\\Netplay.exe";
    // 6 + 300 + 7 = 313 characters, with the start and the file name of the listed D:\GH\gh.exe.
    // It must give NONE, because the whole path is compared.
    const std::wstring longListed = L"D:\\GH\\" + std::wstring(300, L'c') + L"\\gh.exe";
    // For an image path several conditions come together: a colon and a backslash after the first
    // character, a known Windows directory, and a place outside it. The listed D:\GH\gh.exe thus
    // gives NONE when the directory is unavailable, and C:\WindowsApps\GameHub.exe gives 0 because
    // sharing the first letters with C:\Windows does not put it inside.
    const std::vector<LookupCase> cases = {
        // Fixed names: whole names, case ignored, no trimming; the empty slot ending a row matches nothing.
        {"fixed name, case ignored", WIN, {}, Lookup::FixedName, L"game hub.EXE", 0},
        {"fixed name without extension", WIN, {}, Lookup::FixedName, L"GameHub", NONE},
        {"fixed name with two blanks", WIN, {}, Lookup::FixedName, L"Game  Hub.exe", NONE},
        {"fixed name with trailing blank", WIN, {}, Lookup::FixedName, L"GameHub.exe ", NONE},
        {"the extra Netplay name", WIN, {}, Lookup::FixedName, L"AutoNetFlixLauncher.exe", 2},
        {"Korean PromotionHub name", WIN, {}, Lookup::FixedName, L"프로모션허브.exe", 1},
        {"Korean Netplay name", WIN, {}, Lookup::FixedName, L"넷플레이.EXE", 2},
        {"empty name against the empty row ends", WIN, {}, Lookup::FixedName, L"", NONE},
        {"null name", WIN, {}, Lookup::FixedName, nullptr, NONE},

        // Image path form and the Windows directory.
        {"below the Windows directory", WIN, {}, Lookup::ImagePath, L"C:\\Windows\\Temp\\GameHub.exe", NONE},
        {"Windows directory in other case", WIN, {}, Lookup::ImagePath, L"C:\\WINDOWS\\GameHub.exe", NONE},
        {"lower-case drive inside Windows",
         WIN,
         {},
         Lookup::ImagePath,
         L"c:\\windows\\System32\\GameHub.exe",
         NONE},
        {"WindowsApps is not inside Windows", WIN, {}, Lookup::ImagePath, L"C:\\WindowsApps\\GameHub.exe", 0},
        {"Program Files", WIN, {}, Lookup::ImagePath, L"C:\\Program Files\\GameHub\\GameHub.exe", 0},
        {"drive root", WIN, {}, Lookup::ImagePath, L"C:\\Netplay.exe", 2},
        {"path ending in a backslash", WIN, {}, Lookup::ImagePath, L"C:\\Games\\", NONE},
        {"first character not tested beyond non-zero", WIN, {}, Lookup::ImagePath, L"1:\\GameHub.exe", 0},
        {"UNC path", WIN, {}, Lookup::ImagePath, L"\\\\server\\share\\GameHub.exe", NONE},
        {"device-namespace path", WIN, {}, Lookup::ImagePath, L"\\\\?\\C:\\Games\\GameHub.exe", NONE},
        {"bare file name", WIN, {}, Lookup::ImagePath, L"GameHub.exe", NONE},
        {"drive-relative path", WIN, {}, Lookup::ImagePath, L"C:GameHub.exe", NONE},
        {"forward slash", WIN, {}, Lookup::ImagePath, L"C:/Games/GameHub.exe", NONE},
        {"one character", WIN, {}, Lookup::ImagePath, L"C", NONE},
        {"empty path", WIN, {}, Lookup::ImagePath, L"", NONE},
        {"null path", WIN, {}, Lookup::ImagePath, nullptr, NONE},
        {"path over 259 characters", WIN, {}, Lookup::ImagePath, longDir.c_str(), 0},
        {"path over 32767 characters", WIN, {}, Lookup::ImagePath, hugePath.c_str(), 2},
        {"Windows directory unavailable",
         nullptr,
         {},
         Lookup::ImagePath,
         L"C:\\Program Files\\GameHub\\GameHub.exe",
         NONE},
        {"Windows directory unavailable, listed path", nullptr, GH_AT_D, Lookup::ImagePath, L"D:\\GH\\gh.exe",
         NONE},
        {"Windows directory unavailable, name lookup", nullptr, {}, Lookup::ExeName, L"GameHub.exe", 0},
        {"listed path inside Windows",
         WIN,
         {{L"C:\\Windows\\gh.exe", 0}},
         Lookup::ImagePath,
         L"C:\\Windows\\gh.exe",
         NONE},
        {"Windows directory at a root", L"C:\\", {}, Lookup::ImagePath, L"C:\\\\GameHub.exe", NONE},

        // A discovered executable under a name of its own.
        {"listed path", WIN, GH_AT_D, Lookup::ImagePath, L"D:\\GH\\gh.exe", 0},
        {"listed path in other case", WIN, GH_AT_D, Lookup::ImagePath, L"d:\\gh\\GH.EXE", 0},
        {"listed name at another path", WIN, GH_AT_D, Lookup::ImagePath, L"E:\\x\\gh.exe", NONE},
        {"listed name", WIN, GH_AT_D, Lookup::ExeName, L"gh.exe", 0},
        {"listed name in other case", WIN, GH_AT_D, Lookup::ExeName, L"GH.EXE", 0},
        {"unlisted name", WIN, GH_AT_D, Lookup::ExeName, L"gh2.exe", NONE},
        {"listed path for a prefix of it", WIN, GH_AT_D, Lookup::ForPath, L"D:\\GH\\gh.ex", NONE},
        {"listed path over 259 characters",
         WIN,
         {{L"D:\\GH\\gh.exe", 0}},
         Lookup::ImagePath,
         longListed.c_str(),
         NONE},

        // A fixed name that discovery placed at a known path.
        {"fixed name elsewhere", WIN, FIXED_NAME_AT_D, Lookup::ImagePath, L"C:\\Other\\GameHub.exe", NONE},
        {"fixed name at the listed path", WIN, FIXED_NAME_AT_D, Lookup::ImagePath, L"D:\\GH\\GameHub.exe", 0},
        {"fixed names win in the name lookup", WIN, FIXED_NAME_AT_D, Lookup::ExeName, L"GameHub.exe", 0},
        {"other fixed names unaffected", WIN, FIXED_NAME_AT_D, Lookup::ImagePath, L"C:\\Other\\Netplay.exe",
         2},
        {"fixed name listed for another target",
         WIN,
         {{L"D:\\N\\GameHub.exe", 2}},
         Lookup::ExeName,
         L"GameHub.exe",
         0},
        {"fixed name listed as ambiguous",
         WIN,
         {{L"D:\\N\\GameHub.exe", AMB}},
         Lookup::ExeName,
         L"GameHub.exe",
         0},

        // A fixed name that discovery found but could not place: at any other path it is spared like a
        // placed one, not terminated by its name as if discovery had never seen it.
        {"ambiguous fixed name elsewhere", WIN, FIXED_NAME_AMBIGUOUS, Lookup::ImagePath,
         L"C:\\Other\\GameHub.exe", NONE},
        {"ambiguous fixed name at its path", WIN, FIXED_NAME_AMBIGUOUS, Lookup::ImagePath,
         L"D:\\N\\GameHub.exe", NONE},
        {"ambiguous fixed name: other fixed names unaffected", WIN, FIXED_NAME_AMBIGUOUS, Lookup::ImagePath,
         L"C:\\Other\\Netplay.exe", 2},
        {"fixed name at two paths: the name", WIN, FIXED_NAME_TWO_TARGETS, Lookup::ForFileName,
         L"GameHub.exe", AMB},
        {"fixed name at two paths: first path", WIN, FIXED_NAME_TWO_TARGETS, Lookup::ImagePath,
         L"D:\\A\\GameHub.exe", 0},
        {"fixed name at two paths: second path", WIN, FIXED_NAME_TWO_TARGETS, Lookup::ImagePath,
         L"D:\\B\\GameHub.exe", 2},
        {"fixed name at two paths: a third path", WIN, FIXED_NAME_TWO_TARGETS, Lookup::ImagePath,
         L"C:\\Other\\GameHub.exe", NONE},
        {"fixed name at two paths: another of its names", WIN, FIXED_NAME_TWO_TARGETS, Lookup::ImagePath,
         L"C:\\Other\\Game Hub.exe", 0},

        // One file name at two paths.
        {"two targets: name", WIN, RUN_TWO_TARGETS, Lookup::ForFileName, L"run.exe", AMB},
        {"two targets: exe name", WIN, RUN_TWO_TARGETS, Lookup::ExeName, L"RUN.exe", AMB},
        {"two targets: first path", WIN, RUN_TWO_TARGETS, Lookup::ImagePath, L"D:\\A\\run.exe", 0},
        {"two targets: second path", WIN, RUN_TWO_TARGETS, Lookup::ImagePath, L"D:\\B\\run.exe", 1},
        {"two targets: third path", WIN, RUN_TWO_TARGETS, Lookup::ImagePath, L"D:\\C\\run.exe", NONE},
        {"one target twice: name", WIN, RUN_ONE_TARGET, Lookup::ExeName, L"run.exe", 0},
        {"one target twice: third path", WIN, RUN_ONE_TARGET, Lookup::ImagePath, L"D:\\C\\run.exe", NONE},
        {"agreeing then disagreeing",
         WIN,
         {{L"D:\\A\\run.exe", 1}, {L"D:\\B\\run.exe", 1}, {L"D:\\C\\run.exe", 2}},
         Lookup::ForFileName,
         L"run.exe",
         AMB},

        // Entries marked ambiguous.
        {"ambiguous entry: its path", WIN, RUN_AMBIGUOUS, Lookup::ImagePath, L"D:\\A\\run.exe", NONE},
        {"ambiguous entry: stored target", WIN, RUN_AMBIGUOUS, Lookup::ForPath, L"D:\\A\\run.exe", AMB},
        {"ambiguous entry: name", WIN, RUN_AMBIGUOUS, Lookup::ForFileName, L"run.exe", AMB},
        {"ambiguous entry after a real one",
         WIN,
         {{L"D:\\A\\run.exe", 2}, {L"D:\\B\\run.exe", AMB}},
         Lookup::ForFileName,
         L"run.exe",
         AMB},
        {"ambiguous entry: name elsewhere", WIN, RUN_AMBIGUOUS, Lookup::ImagePath, L"D:\\Z\\run.exe", NONE},

        // Names and paths without content.
        {"empty name with entries", WIN, GH_AT_D, Lookup::ForFileName, L"", NONE},
        {"null name with entries", WIN, GH_AT_D, Lookup::ForFileName, nullptr, NONE},
        {"null path with entries", WIN, GH_AT_D, Lookup::ForPath, nullptr, NONE},
        {"null exe name", WIN, GH_AT_D, Lookup::ExeName, nullptr, NONE},
        {"entry without a backslash", WIN, {{L"run.exe", 1}}, Lookup::ForFileName, L"run.exe", 1},
        {"entry ending in a backslash", WIN, {{L"D:\\GH\\", 1}}, Lookup::ForFileName, L"GH", NONE},
        {"slots past the count are not read", WIN, {}, Lookup::ForPath, L"D:\\Stale\\GameHub.exe", NONE},
        {"slots past the count: name", WIN, GH_AT_D, Lookup::ImagePath, L"C:\\Other\\GameHub.exe", 0},
    };
    for (const LookupCase& row : cases) {
        SCOPED_TRACE(row.comment);
        // Built inside the loop and undone at the end of each pass, so a row cannot see the list
        // of the one before it.
        PreparedLocations prepared(row.windowsDir, row.list);
        EXPECT_EQ(row.expected, RunLookup(row.lookup, row.argument));
    }
}

// GetWindowsDirectoryW stand-ins: each writes a text of a chosen length and returns what the
// real function would for it.
UINT g_fakeReturn = 0;
DWORD g_fakeError = ERROR_SUCCESS;
// A return below the buffer size means that the text was written, with the terminator not counted;
// a larger or equal one is the size needed and leaves the buffer alone; 0 is failure with a last
// error. With a size of 512, 511 writes 511 characters and a terminator at index 511, while 512
// writes nothing.
UINT WINAPI FakeGetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    if (g_fakeReturn != 0 && g_fakeReturn < size) {
        for (UINT i = 0; i < g_fakeReturn; ++i)
            buffer[i] = L'W';
        buffer[g_fakeReturn] = L'\0';
    }
    if (g_fakeReturn == 0)
        SetLastError(g_fakeError);
    return g_fakeReturn;
}

} // namespace

TEST(RefreshLocations, TakesTheWindowsDirectoryOnlyWhenItFits) {
    struct Row {
        const char* comment;
        UINT returned;
        DWORD expectedLength;
    };
    // A return of 512 comes with an unwritten buffer, so RefreshLocations has to accept lengths
    // strictly below its capacity.
    const Row rows[] = {
        {"failure", 0, 0},
        {"longest that fits", 511, 511},
        {"buffer too small: size needed", 513, 0},
        {"size needed equal to the buffer", 512, 0},
    };
    const WindowsDirectory saved = WindowsDir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // Patched for one pass of the loop, because the refresh and the direct call after the loop
        // need the system's own answer.
        support::ImportPatch patch("kernel32.dll", "GetWindowsDirectoryW",
                                   reinterpret_cast<const void*>(&FakeGetWindowsDirectoryW));
        ASSERT_TRUE(patch.Applied());
        g_fakeReturn = row.returned;
        g_fakeError = ERROR_NOT_ENOUGH_MEMORY;
        // A length that no row expects: the three rows ending in 0 pass only if RefreshLocations
        // writes the 0 itself.
        WindowsDir.length = 77;
        RefreshLocations();
        EXPECT_EQ(row.expectedLength, WindowsDir.length);
    }
    // After the faked answers a refresh must bring back the true directory. The string is built
    // from the stored length, so a wrong length shows in the text comparison too.
    RefreshLocations();
    wchar_t actual[MAX_PATH] = {};
    const UINT actualChars = GetWindowsDirectoryW(actual, MAX_PATH);
    ASSERT_GT(actualChars, 0u);
    EXPECT_EQ(actualChars, WindowsDir.length);
    EXPECT_EQ(std::wstring(actual), std::wstring(WindowsDir.text, WindowsDir.length));
    WindowsDir = saved;
}

TEST(RefreshLocations, RebuildsTheListFromTheShortcuts) {
    const DiscoveredExecutableList saved = DiscoveredExecutables;
    // Five old entries are in place so that the refresh must replace them: appending would end
    // with six, and old slots left valid would still know gh.exe.
    DiscoveredExecutables.count = 5;
    for (int i = 0; i < 5; ++i) {
        wcscpy_s(DiscoveredExecutables.entries[i].path, L"D:\\Old\\gh.exe");
        DiscoveredExecutables.entries[i].target = 0;
    }
    support::TempFolder scratch;
    ASSERT_TRUE(support::CopyFixture(L"", scratch.Join(L"PromotionHubClient.exe")));
    {
        // The shortcut lasts as long as this inner scope. The executable is in the outer scratch
        // folder and stays, so what is gone before the second refresh is the shortcut alone.
        support::ShellFolderContents shortcuts;
        ASSERT_TRUE(shortcuts.Ready());
        ASSERT_TRUE(shortcuts.AddShortcut(3, L"PromotionHub", scratch.Join(L"PromotionHubClient.exe")));
        RefreshLocations();
        ASSERT_EQ(1, DiscoveredExecutables.count);
        EXPECT_EQ(scratch.Join(L"PromotionHubClient.exe"), DiscoveredExecutables.entries[0].path);
        EXPECT_EQ(NONE, TargetFromExeName(L"gh.exe"));
        EXPECT_EQ(1, TargetFromImagePath(scratch.Join(L"PromotionHubClient.exe").c_str()));
    }
    // A shortcut removed counts from the next refresh on.
    EXPECT_EQ(1, TargetFromExeName(L"PromotionHubClient.exe"));
    // Just before this call the name was still known: lookups read the stored list and do not look
    // at the shortcuts again.
    RefreshLocations();
    EXPECT_EQ(0, DiscoveredExecutables.count);
    EXPECT_EQ(NONE, TargetFromExeName(L"PromotionHubClient.exe"));
    DiscoveredExecutables = saved;
}
