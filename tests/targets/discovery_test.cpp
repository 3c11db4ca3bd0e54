// Shortcut discovery end to end: real shortcuts in the shell folders of the test prefix, real fixture
// executables with version resources, and the drive types Wine cannot make through an import patch.
#include "targets/targets.h"
#include "tests/support/support.h"
#include "tests/support/shell_fixtures.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using support::CopyFixture;
using support::DriveTypeOverride;
using support::ShellFolderContents;

namespace {

// Index of a shell folder, as ShellFolderContents::AddShortcut takes it. The numbers follow the
// order in which the scan visits the folders: tests that loop over 0 to 3 and compare the list in
// order rely on it, so renumbering would change what they expect.
const int USER_DESKTOP = 0;
const int COMMON_DESKTOP = 1;
const int USER_PROGRAMS = 2;
const int COMMON_PROGRAMS = 3;
// Short names for the two values that stand for no single target. NONE is what a path lookup gives
// for a process that is spared; AMB marks a list entry claimed by more than one target.
const TargetIndex NONE = TARGET_NONE;
const TargetIndex AMB = TARGET_AMBIGUOUS;

// These fixtures are copied under whatever file name a case needs, so that the name and the
// FileDescription in the version resource can be varied independently. The first is described as
// Game Hub, the second as GameHub Updater.
const wchar_t* const GAMEHUB_DESCRIPTION = L"qc_ver_gamehub.exe";
const wchar_t* const UPDATER_DESCRIPTION = L"qc_ver_updater.exe";
// Marker for FileSpec::source that asks for a folder instead of a copied file. Angle brackets
// cannot occur in a Windows file name, so it cannot be mistaken for a fixture.
const wchar_t* const DIRECTORY = L"<dir>";

// Replaces every occurrence from left to right. The search resumes behind the inserted text, so a
// replacement that contains the token is not expanded again. The token must not be empty: find
// would then succeed at each new position and the loop would not end.
std::wstring Replace(std::wstring text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Saves the list and restores it after the test.
class SavedList {
  public:
    // Copies the whole list by value. The destructor also runs when a fatal assertion returns from
    // the test early, so entries found in one test do not reach the next one through the global.
    SavedList() : saved_(DiscoveredExecutables) {}
    ~SavedList() {
        DiscoveredExecutables = saved_;
    }

  private:
    DiscoveredExecutableList saved_;
};

// Fills every slot with a plausible stale entry and claims that 7 of them are valid. A scan that
// forgets to reset the count, or appends to what is there, then shows D:\Stale\GameHub.exe in
// ListContents instead of passing by luck on an empty list.
void PoisonList() {
    for (int i = 0; i < MAX_DISCOVERED; ++i) {
        wcscpy_s(DiscoveredExecutables.entries[i].path, L"D:\\Stale\\GameHub.exe");
        DiscoveredExecutables.entries[i].target = 0;
    }
    DiscoveredExecutables.count = 7;
}

// Copies the valid entries in list order, so comparing the result with a vector checks paths,
// targets, order and number in one step. The second loop condition keeps a count beyond the array
// from reading past its end.
std::vector<std::pair<std::wstring, TargetIndex>> ListContents() {
    std::vector<std::pair<std::wstring, TargetIndex>> result;
    for (LONG i = 0; i < DiscoveredExecutables.count && i < MAX_DISCOVERED; ++i) {
        result.emplace_back(DiscoveredExecutables.entries[i].path, DiscoveredExecutables.entries[i].target);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
TEST(IsFixedDrivePath, FormAndDriveType) {
    // Under Wine the prefix's own drives answer through the override, which only records the root; on
    // Windows, which has no such drives, the override gives their letters the same types.
    const bool prefixDrives = support::RunsUnderWine();
    if (prefixDrives) {
        for (const support::TestDrive& drive : support::TEST_DRIVES) {
            ASSERT_EQ(drive.type, GetDriveTypeW(drive.root)) << "precondition: the prefix's " << drive.name;
        }
    }
    // Asked before the override exists, so the answer is the system's own. The W: row below
    // depends on it, because no type is ever set for that letter.
    ASSERT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeW(L"W:\\")) << "precondition: no W: drive";
    DriveTypeOverride drives;
    ASSERT_TRUE(drives.Applied());
    if (!prefixDrives) {
        for (const support::TestDrive& drive : support::TEST_DRIVES) {
            drives.Set(drive.root[0], drive.type);
            // The override gets the lower-case letter as well, because IsFixedDrivePath passes the
            // letter on as written. For N: this is 78 - 65 + 97 = 110, the letter n, which the row
            // with n:\GameHub.exe asks for.
            drives.Set(static_cast<wchar_t>(drive.root[0] - L'A' + L'a'), drive.type);
        }
    }
    // Wine has no drive of unknown type.
    drives.Set(L'V', DRIVE_UNKNOWN);
    struct Row {
        const wchar_t* path;
        int expected;
        const wchar_t* root; // the root passed to GetDriveTypeW, null when it must not be called
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"C:\\", 1, L"C:\\", "the prefix's C: drive"},
        {L"N:\\share\\GameHub.exe", 0, L"N:\\", "network drive"},
        {L"R:\\GameHub.exe", 0, L"R:\\", "removable drive"},
        {L"O:\\GameHub.exe", 0, L"O:\\", "optical drive"},
        {L"M:\\GameHub.exe", 1, L"M:\\", "RAM disk"},
        {L"C:\\Games\\GameHub.exe", 1, L"C:\\", "fixed drive"},
        {L"V:\\GameHub.exe", 0, L"V:\\", "unknown type"},
        {L"W:\\GameHub.exe", 0, L"W:\\", "no such drive"},
        {L"n:\\GameHub.exe", 0, L"n:\\", "letter passed as written"},
        {L"m:\\GameHub.exe", 1, L"m:\\", "letter passed as written, RAM disk"},
        {L"C:", 0, nullptr, "no backslash"},
        {L"C:/x", 0, nullptr, "forward slash"},
        {L"1:\\x", 0, nullptr, "digit"},
        {L"\u00c9:\\x", 0, nullptr, "letter outside ASCII"},
        {L"\\\\server\\share\\x", 0, nullptr, "UNC"},
        {L"", 0, nullptr, "empty"},
        {nullptr, 0, nullptr, "null"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // Without this, a row that must not query the drive would see the root left behind by the
        // row before it.
        DriveTypeOverride::ClearLastRoot();
        EXPECT_EQ(row.expected, IsFixedDrivePath(row.path));
        // A null root becomes the empty string, which is also what LastRoot gives when nothing was
        // recorded since the clearing.
        EXPECT_EQ(std::wstring(row.root != nullptr ? row.root : L""), DriveTypeOverride::LastRoot());
    }
}

// ---------------------------------------------------------------------------------------------
// Preconditions on the fixtures themselves, so that a description test cannot pass for the wrong reason.
std::vector<BYTE> ReadVersionBlock(const std::wstring& path) {
    // Returns the raw version resource, or an empty vector on failure. Callers assert that it is
    // not empty before they query it, since an empty vector has no block to hand to
    // VerQueryValueW.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    // The size is tested first, so a file without a version resource does not reach the read with
    // an empty buffer.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        block.clear();
    return block;
}

// Copies the string out, since VerQueryValueW only hands back a pointer into the block. A missing
// string becomes (none), which equals no description expected here, so the comparison fails with
// readable text instead of dereferencing null.
std::wstring QueryString(std::vector<BYTE>& block, const wchar_t* name) {
    void* value = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(block.data(), name, &value, &chars) || value == nullptr)
        return L"(none)";
    return static_cast<const wchar_t*>(value);
}

// Checks with the plain version API that the fixtures hold what the rows of the next test rely on.
// If a fixture were built differently, a row expecting 0 could pass because the description is
// absent and not because the matcher turned it down.
TEST(MatchFileDescription, FixturesCarryTheResourcesTheCasesNeed) {
    std::vector<BYTE> three = ReadVersionBlock(support::BinPath(L"qc_ver_three_words.exe"));
    ASSERT_FALSE(three.empty());
    void* value = nullptr;
    UINT bytes = 0;
    ASSERT_TRUE(VerQueryValueW(three.data(), L"\\VarFileInfo\\Translation", &value, &bytes));
    // A translation pair is two 16-bit words, 4 bytes. Six bytes therefore hold one whole pair and
    // half of a second one.
    ASSERT_EQ(6u, bytes);
    // Index 3 is the word at bytes 6 and 7, just past the array. A reader that rounded the number
    // of pairs up would take this zero as a code page, and the 04120000 table checked next holds
    // the GameHub description which such a half pair would find.
    EXPECT_EQ(0, static_cast<const WORD*>(value)[3]) << "the word after the array is the padding";
    EXPECT_EQ(L"GameHub", QueryString(three, L"\\StringFileInfo\\04120000\\FileDescription"));

    std::vector<BYTE> forty = ReadVersionBlock(support::BinPath(L"qc_ver_forty_pairs.exe"));
    ASSERT_FALSE(forty.empty());
    ASSERT_TRUE(VerQueryValueW(forty.data(), L"\\VarFileInfo\\Translation", &value, &bytes));
    // 160 bytes at 4 bytes a pair make 40 pairs, more than the matcher tries. The two descriptions
    // below sit on either side of its limit: NetPlay belongs to the 32nd pair and GameHub to the
    // 33rd.
    ASSERT_EQ(160u, bytes);
    EXPECT_EQ(L"NetPlay", QueryString(forty, L"\\StringFileInfo\\041f04b0\\FileDescription"));
    EXPECT_EQ(L"GameHub", QueryString(forty, L"\\StringFileInfo\\042004b0\\FileDescription"));

    std::vector<BYTE> none = ReadVersionBlock(support::BinPath(L"qc_ver_no_translation.exe"));
    ASSERT_FALSE(none.empty());
    // The value only counts when the query succeeds, since the pointer still holds the result for
    // the previous fixture. The description does exist under 041204b0, so the matcher's answer of
    // 0 for this file shows that it goes by the translation array and does not guess a language.
    EXPECT_FALSE(VerQueryValueW(none.data(), L"\\VarFileInfo\\Translation", &value, &bytes) &&
                 value != nullptr);
    EXPECT_EQ(L"GameHub", QueryString(none, L"\\StringFileInfo\\041204b0\\FileDescription"));
}

TEST(MatchFileDescription, DescriptionsAndTranslationArrays) {
    struct Row {
        const wchar_t* fixture;
        TargetIndex target;
        int expected;
        const char* comment;
    };
    // Several fixtures appear twice with different targets, so that one row shows the description
    // is read and the other shows where reading stops. With three words, target 1 is reached
    // through the whole pair while target 0 would need the half pair; with forty pairs, target 2
    // is reached at the 32nd and target 0 would need the 33rd.
    const Row rows[] = {
        {L"qc_ver_gamehub.exe", 0, 1, "Game Hub"},
        {L"qc_ver_gamehub.exe", 1, 0, "Game Hub is not PromotionHub"},
        {L"qc_ver_updater.exe", 0, 0, "GameHub Updater"},
        {L"qc_ver_three_words.exe", 1, 1, "the one whole pair"},
        {L"qc_ver_three_words.exe", 0, 0, "no half pair"},
        {L"qc_ver_forty_pairs.exe", 2, 1, "the 32nd pair is tried"},
        {L"qc_ver_forty_pairs.exe", 0, 0, "the 33rd is not"},
        {L"qc_ver_no_translation.exe", 0, 0, "no translation array"},
        {L"qc_waiter.exe", 0, 0, "no version resource"},
        {L"no_such_file.exe", 0, 0, "missing file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // The string from BinPath is a temporary that lives until the end of the whole expression,
        // so the pointer stays valid throughout the call.
        EXPECT_EQ(row.expected, MatchFileDescription(support::BinPath(row.fixture).c_str(), row.target));
    }
}

DWORD g_fakeVersionSize = 0;
// Reports a chosen size for every file, while the actual read still goes to the real API. This
// lets the size limit be tested without a fixture whose resource is really that large.
DWORD WINAPI FakeGetFileVersionInfoSizeW(LPCWSTR, LPDWORD handle) {
    if (handle != nullptr)
        *handle = 0;
    SetLastError(ERROR_SUCCESS);
    return g_fakeVersionSize;
}

// Fails the read after the size query has succeeded, a combination an ordinary fixture does not
// produce.
BOOL WINAPI FailingGetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

// The same file and target are used throughout, and they match in the ordinary case, so only the
// reported size and the result of the read can change the answer.
TEST(MatchFileDescription, SizeOfTheStaticBlockBoundsTheRead) {
    const std::wstring path = support::BinPath(L"qc_ver_gamehub.exe");
    support::ImportPatch size("version.dll", "GetFileVersionInfoSizeW",
                              reinterpret_cast<const void*>(&FakeGetFileVersionInfoSizeW));
    ASSERT_TRUE(size.Applied());
    g_fakeVersionSize = VERSION_BLOCK_BYTES + 1;
    EXPECT_EQ(0, MatchFileDescription(path.c_str(), 0)) << "larger than the block";
    // The limit itself is still accepted. The real read is then given a length larger than the
    // resource, fills in what there is, and the description is found as usual.
    g_fakeVersionSize = VERSION_BLOCK_BYTES;
    EXPECT_EQ(1, MatchFileDescription(path.c_str(), 0)) << "exactly the block";
    {
        support::ImportPatch read("version.dll", "GetFileVersionInfoW",
                                  reinterpret_cast<const void*>(&FailingGetFileVersionInfoW));
        ASSERT_TRUE(read.Applied());
        EXPECT_EQ(0, MatchFileDescription(path.c_str(), 0)) << "unreadable resource";
    }
}

// ---------------------------------------------------------------------------------------------
TEST(AddDiscoveredExecutable, AmbiguityAndTheBound) {
    SavedList saved;
    PoisonList();
    // Only the count is reset and the stale entries stay in the array. The duplicate search must
    // therefore stop at the count, and a new entry must overwrite both fields of its slot.
    DiscoveredExecutables.count = 0;
    AddDiscoveredExecutable(L"D:\\A\\a.exe", 0);
    // Windows file names do not depend on case, so this is the same file. With the same target
    // again, nothing about the entry changes, not even the spelling of its path.
    AddDiscoveredExecutable(L"d:\\a\\A.EXE", 0);
    ASSERT_EQ(1, DiscoveredExecutables.count) << "same path in other case, same target";
    EXPECT_EQ(0, DiscoveredExecutables.entries[0].target);
    EXPECT_STREQ(L"D:\\A\\a.exe", DiscoveredExecutables.entries[0].path) << "kept as first reported";
    // A second target for a known path does not replace the first: the entry becomes ambiguous.
    // The next call reports the original target again, to show that this does not turn it back.
    AddDiscoveredExecutable(L"D:\\A\\a.exe", 2);
    EXPECT_EQ(AMB, DiscoveredExecutables.entries[0].target);
    AddDiscoveredExecutable(L"D:\\A\\a.exe", 0);
    EXPECT_EQ(AMB, DiscoveredExecutables.entries[0].target) << "stays ambiguous";
    // Three kinds of call that must leave the list alone: a null path, the no-target value, and 3,
    // which is one past the highest target index. The last two use a new path, so a wrongly
    // accepted one would raise the count.
    AddDiscoveredExecutable(nullptr, 0);
    AddDiscoveredExecutable(L"D:\\B\\b.exe", NONE);
    AddDiscoveredExecutable(L"D:\\B\\b.exe", 3);
    EXPECT_EQ(1, DiscoveredExecutables.count) << "no path or no real target";

    // 3 + 256 + 4 = 263 characters. Such a path has to be dropped whole, because a shortened one
    // would name another file.
    const std::wstring tooLong = L"D:\\" + std::wstring(256, L'x') + L".exe"; // 263 characters
    AddDiscoveredExecutable(tooLong.c_str(), 1);
    EXPECT_EQ(1, DiscoveredExecutables.count) << "longer than 259 characters";
    // 3 + 252 + 4 = 259 characters, which with the terminating null fill a buffer of MAX_PATH,
    // 260, exactly.
    const std::wstring longest = L"D:\\" + std::wstring(252, L'y') + L".exe"; // 259 characters
    AddDiscoveredExecutable(longest.c_str(), 1);
    ASSERT_EQ(2, DiscoveredExecutables.count);
    EXPECT_EQ(longest, DiscoveredExecutables.entries[1].path);

    // Fills the remaining slots. Entries 0 and 1 are taken, so each file name equals the index of
    // its slot, and 31.exe below is known to be the last entry.
    for (int i = 2; i < MAX_DISCOVERED; ++i) {
        AddDiscoveredExecutable((L"D:\\N\\" + std::to_wstring(i) + L".exe").c_str(), 1);
    }
    ASSERT_EQ(MAX_DISCOVERED, DiscoveredExecutables.count);
    AddDiscoveredExecutable(L"D:\\N\\new.exe", 1);
    EXPECT_EQ(MAX_DISCOVERED, DiscoveredExecutables.count) << "a full list takes no new path";
    // The search for a known path must come before the test for a full list. In the other order
    // this conflict would be lost and the path would keep target 1.
    AddDiscoveredExecutable(L"D:\\N\\31.exe", 2);
    EXPECT_EQ(AMB, DiscoveredExecutables.entries[31].target) << "a full list still turns ambiguous";
    EXPECT_EQ(MAX_DISCOVERED, DiscoveredExecutables.count);
}

// ---------------------------------------------------------------------------------------------
struct FileSpec {
    std::wstring path;   // %T% is the scratch folder on C:, %Z% the same folder through Z:, %W% Windows
    std::wstring source; // fixture to copy (the waiter when empty), or DIRECTORY
};
// One shortcut to create before the scan. The folder is one of the four indexes above, the name
// may contain a sub-folder, and the target may use the same placeholders as FileSpec::path.
struct LinkSpec {
    int folder;
    std::wstring name; // without ".lnk"
    std::wstring target;
    std::wstring arguments;
};
// A drive type that the override reports while the scan runs; drives not listed keep their own
// type.
struct DriveSpec {
    wchar_t letter;
    UINT type;
};
// One entry the list must hold afterwards. The position in the vector matters too, since the
// comparison is made in order.
struct Expected {
    std::wstring path;
    TargetIndex target;
};
// One scenario: files to create, shortcuts to them, drive types to pretend, and the list discovery
// must produce. An empty expected list means that nothing may be found, not that the result is
// left unchecked.
struct DiscoveryCase {
    const char* comment;
    std::vector<FileSpec> files;
    std::vector<LinkSpec> links;
    std::vector<DriveSpec> drives;
    std::vector<Expected> expected;
};

// Holds a placeholder and not a real path, so it has to go through Expand before use. The scratch
// folder differs from row to row.
const std::wstring LAUNCHER = L"%T%\\Games\\GH\\GameHubLauncher.exe";

// Builds the table afresh on each call. In many rows that expect nothing, the file carries the
// Game Hub description or a matching name, so that the one rule under test is what keeps it out:
// the excluded name, the keyword, the argument or the drive.
std::vector<DiscoveryCase> DiscoveryCases() {
    // 7 letters and 88 dashes make a stem of 95 characters, the longest that is still matched by
    // name. One more dash makes 96, where the name no longer counts but the description still
    // does, as the two rows with stem96 show.
    const std::wstring stem95 = L"GameHub" + std::wstring(88, L'-');
    const std::wstring stem96 = L"GameHub" + std::wstring(89, L'-');
    const std::wstring netplay = L"%T%\\N\\Netplay.exe";
    return {
        {"launcher by its file name",
         {{LAUNCHER, L""}},
         {{USER_DESKTOP, L"GameHub", LAUNCHER, L""}},
         {},
         {{LAUNCHER, 0}}},
        {"shortcut with an argument",
         {{LAUNCHER, L""}},
         {{USER_DESKTOP, L"GameHub", LAUNCHER, L"-silent"}},
         {},
         {}},
        {"shortcut with a blank argument",
         {{LAUNCHER, L""}},
         {{USER_DESKTOP, L"GameHub", LAUNCHER, L" "}},
         {},
         {}},
        {"explorer of the Windows directory",
         {},
         {{USER_DESKTOP, L"Game Hub", L"%W%\\explorer.exe", L""}},
         {},
         {}},
        {"excluded chrome.exe described as Game Hub",
         {{L"%T%\\B\\chrome.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"Game Hub", L"%T%\\B\\chrome.exe", L""}},
         {},
         {}},
        {"excluded Launcher.exe described as Game Hub",
         {{L"%T%\\B\\LAUNCHER.EXE", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\B\\LAUNCHER.EXE", L""}},
         {},
         {}},
        {"keyword update",
         {{L"%T%\\U\\GameHubUpdate.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\U\\GameHubUpdate.exe", L""}},
         {},
         {}},
        {"keyword setup",
         {{L"%T%\\U\\GameHub_Setup.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\U\\GameHub_Setup.exe", L""}},
         {},
         {}},
        {"keyword login at the end of the stem",
         {{L"%T%\\U\\GameHubLogin.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\U\\GameHubLogin.exe", L""}},
         {},
         {}},
        {"description under an unrelated name",
         {{L"%T%\\GH\\gh.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\GH\\gh.exe", L""}},
         {},
         {{L"%T%\\GH\\gh.exe", 0}}},
        {"description GameHub Updater",
         {{L"%T%\\GH\\gh.exe", UPDATER_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\GH\\gh.exe", L""}},
         {},
         {}},
        {"AutoNetFlixLauncher through its own shortcut",
         {{L"%T%\\A\\AutoNetFlixLauncher.exe", L""}},
         {{USER_DESKTOP, L"AutoNFLauncher", L"%T%\\A\\AutoNetFlixLauncher.exe", L""}},
         {},
         {{L"%T%\\A\\AutoNetFlixLauncher.exe", 2}}},
        {"AutoNetFlixLauncher behind a GameHub shortcut",
         {{L"%T%\\A\\AutoNetFlixLauncher.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\A\\AutoNetFlixLauncher.exe", L""}},
         {},
         {}},
        {"AutoNetFlixLauncher described as Game Hub",
         {{L"%T%\\A\\AutoNetFlixLauncher.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\A\\AutoNetFlixLauncher.exe", L""}},
         {},
         {{L"%T%\\A\\AutoNetFlixLauncher.exe", 0}}},
        {"shortcut in a Start-menu sub-folder",
         {{L"%T%\\S\\GameHub.exe", L""}},
         {{USER_PROGRAMS, L"GameHub\\GameHub", L"%T%\\S\\GameHub.exe", L""}},
         {},
         {}},
        {"shortcut name not in the table",
         {{L"%T%\\S\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub Launcher", L"%T%\\S\\GameHub.exe", L""}},
         {},
         {}},
        {"shortcut of another target",
         {{L"%T%\\S\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"PromotionHub", L"%T%\\S\\GameHub.exe", L""}},
         {},
         {}},
        // Wine's shell link hands back a stored path through the ANSI code page, so Korean executable names
        // cannot round-trip here; the Korean name rules are covered by the MatchTargetName table.
        {"Korean shortcut names",
         {{L"%T%\\K\\GameHub.exe", L""}, {L"%T%\\K\\Promotion Hub Launcher.exe", L""}},
         {{COMMON_PROGRAMS, L"게임 허브", L"%T%\\K\\GameHub.exe", L""},
          {COMMON_PROGRAMS, L"프로모션 허브", L"%T%\\K\\Promotion Hub Launcher.exe", L""}},
         {},
         {{L"%T%\\K\\GameHub.exe", 0}, {L"%T%\\K\\Promotion Hub Launcher.exe", 1}}},
        {"Netplay names",
         {{L"%T%\\N\\Netplay.exe", L""},
          {L"%T%\\N\\NET-PLAY.exe", L""},
          {L"%T%\\N\\Net_Play Client.exe", L""},
          {L"%T%\\N\\NetPlayer.exe", L""}},
         {{USER_DESKTOP, L"NetPlay", L"%T%\\N\\Netplay.exe", L""},
          {USER_DESKTOP, L"넷플레이", L"%T%\\N\\NET-PLAY.exe", L""},
          {USER_DESKTOP, L"AutoNFLauncher", L"%T%\\N\\Net_Play Client.exe", L""},
          {COMMON_DESKTOP, L"NetPlay", L"%T%\\N\\NetPlayer.exe", L""}},
         {},
         {{L"%T%\\N\\Netplay.exe", 2}, {L"%T%\\N\\NET-PLAY.exe", 2}, {L"%T%\\N\\Net_Play Client.exe", 2}}},
        {"upper-case extension",
         {{L"%T%\\X\\GAMEHUB.EXE", L""}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\X\\GAMEHUB.EXE", L""}},
         {},
         {{L"%T%\\X\\GAMEHUB.EXE", 0}}},
        {"file name a.exe matched by description",
         {{L"%T%\\X\\a.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\X\\a.exe", L""}},
         {},
         {{L"%T%\\X\\a.exe", 0}}},
        {"file name .exe alone",
         {{L"%T%\\X\\.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\X\\.exe", L""}},
         {},
         {}},
        {"not an executable",
         {{L"%T%\\X\\GameHub.com", L""}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\X\\GameHub.com", L""}},
         {},
         {}},
        {"stem of 95 characters",
         {{L"%T%\\L\\" + stem95 + L".exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\L\\" + stem95 + L".exe", L""}},
         {},
         {{L"%T%\\L\\" + stem95 + L".exe", 0}}},
        {"stem of 96 characters",
         {{L"%T%\\L\\" + stem96 + L".exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\L\\" + stem96 + L".exe", L""}},
         {},
         {}},
        {"stem of 96 characters with a description",
         {{L"%T%\\L\\" + stem96 + L".exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\L\\" + stem96 + L".exe", L""}},
         {},
         {{L"%T%\\L\\" + stem96 + L".exe", 0}}},
        {"executable is a folder",
         {{L"%T%\\D\\GameHub.exe", DIRECTORY}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\D\\GameHub.exe", L""}},
         {},
         {}},
        {"executable missing", {}, {{USER_DESKTOP, L"GameHub", L"%T%\\D\\GameHub.exe", L""}}, {}, {}},
        {"one executable through two targets",
         {{netplay, GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", netplay, L""}, {USER_DESKTOP, L"NetPlay", netplay, L""}},
         {},
         {{netplay, AMB}}},
        {"ambiguous stays so",
         {{netplay, GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", netplay, L""},
          {USER_DESKTOP, L"NetPlay", netplay, L""},
          {COMMON_PROGRAMS, L"Game Hub", netplay, L""}},
         {},
         {{netplay, AMB}}},
        {"one executable through both desktops",
         {{L"%T%\\G\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%T%\\G\\GameHub.exe", L""},
          {COMMON_DESKTOP, L"GameHub", L"%T%\\G\\GameHub.exe", L""}},
         {},
         {{L"%T%\\G\\GameHub.exe", 0}}},
        {"scan order: folder, then target",
         {{L"%T%\\O\\GameHub.exe", L""}, {L"%T%\\O\\Netplay.exe", L""}, {L"%T%\\O\\PromotionHub.exe", L""}},
         {{COMMON_PROGRAMS, L"GameHub", L"%T%\\O\\GameHub.exe", L""},
          {USER_DESKTOP, L"NetPlay", L"%T%\\O\\Netplay.exe", L""},
          {USER_DESKTOP, L"Promotion Hub", L"%T%\\O\\PromotionHub.exe", L""}},
         {},
         {{L"%T%\\O\\PromotionHub.exe", 1}, {L"%T%\\O\\Netplay.exe", 2}, {L"%T%\\O\\GameHub.exe", 0}}},
        // Z: is the Linux root; it is a fixed drive to Wine, and the override makes it anything else.
        {"executable on a fixed drive",
         {{L"%T%\\Z\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%Z%\\Z\\GameHub.exe", L""}},
         {},
         {{L"%Z%\\Z\\GameHub.exe", 0}}},
        {"executable on a network drive",
         {{L"%T%\\Z\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%Z%\\Z\\GameHub.exe", L""}},
         {{L'Z', DRIVE_REMOTE}},
         {}},
        {"executable on a removable drive",
         {{L"%T%\\Z\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%Z%\\Z\\GameHub.exe", L""}},
         {{L'Z', DRIVE_REMOVABLE}},
         {}},
        {"executable on a RAM disk",
         {{L"%T%\\Z\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%Z%\\Z\\GameHub.exe", L""}},
         {{L'Z', DRIVE_RAMDISK}},
         {{L"%Z%\\Z\\GameHub.exe", 0}}},
        {"shell folders on a network drive",
         {{L"%T%\\Z\\GameHub.exe", L""}},
         {{USER_DESKTOP, L"GameHub", L"%Z%\\Z\\GameHub.exe", L""}},
         {{L'C', DRIVE_REMOTE}},
         {}},
    };
}

// GetWindowsDirectoryW returns 0 on failure and the size it needs when the buffer is too small.
// Both give an empty string here, so a partly filled buffer is not used as a path.
std::wstring WindowsDirectory() {
    wchar_t folder[MAX_PATH] = {};
    const UINT chars = GetWindowsDirectoryW(folder, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? std::wstring(folder, chars) : std::wstring();
}

// Turns the placeholders of the tables into real paths. A caller whose rows do not use %Z% may
// pass an empty string for it; if such a row did use it, the drive would simply vanish from the
// path.
std::wstring Expand(const std::wstring& text, const std::wstring& scratch, const std::wstring& zScratch) {
    return Replace(Replace(Replace(text, L"%T%", scratch), L"%Z%", zScratch), L"%W%", WindowsDirectory());
}

// Looks only at the shortcut targets, because files are created through %T% even in these rows.
// What sets them apart is that the shortcut reaches the same file by its second name on Z:.
bool UsesTheLinuxRoot(const DiscoveryCase& row) {
    for (const LinkSpec& link : row.links) {
        if (link.target.find(L"%Z%") != std::wstring::npos)
            return true;
    }
    return false;
}

// The rows whose shortcuts lead through Z: (`onTheLinuxRoot`) or the others.
void RunDiscoveryCases(bool onTheLinuxRoot) {
    SavedList saved;
    for (const DiscoveryCase& row : DiscoveryCases()) {
        // Each row belongs to exactly one of the two tests that call this function, so together
        // they cover the whole table without running a row twice.
        if (UsesTheLinuxRoot(row) != onTheLinuxRoot)
            continue;
        SCOPED_TRACE(row.comment);
        // A new scratch folder for each row, so that a file left from one scenario cannot stand in
        // for a missing one in the next.
        support::TempFolder scratch;
        const std::wstring zScratch = support::ZDrivePath(scratch.Path());
        if (onTheLinuxRoot) {
            // A fatal assertion returns from this function and so ends the run for all remaining
            // rows, not just for this one.
            ASSERT_FALSE(zScratch.empty()) << "no Z: drive";
            // The row for the fixed drive sets no override and relies on this. The rows that
            // pretend another type also mean something only if the drive would otherwise be
            // accepted.
            ASSERT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeW(L"Z:\\")) << "precondition: Z: is fixed";
        }
        for (const FileSpec& file : row.files) {
            const std::wstring path = Expand(file.path, scratch.Path(), zScratch);
            if (file.source == DIRECTORY) {
                ASSERT_TRUE(support::MakeFolders(path));
            } else {
                // The fixture is copied to the name the case needs, and an empty source gives the
                // waiter, which has no version resource. Such a file can therefore only be matched
                // by its name.
                ASSERT_TRUE(CopyFixture(file.source, path));
            }
        }
        ShellFolderContents contents;
        ASSERT_TRUE(contents.Ready());
        for (const LinkSpec& link : row.links) {
            ASSERT_TRUE(contents.AddShortcut(link.folder, link.name,
                                             Expand(link.target, scratch.Path(), zScratch), link.arguments));
        }
        {
            // The override lives only in this block. The files and shortcuts were created under
            // the true drive types, and the true types are back before the result is compared.
            DriveTypeOverride drives;
            // The row that sets C: to remote changes the drive of the shell folders and leaves the
            // executable on Z:, a fixed drive. Finding nothing there shows that the scan checks
            // the type of the folder's drive too, not only that of the shortcut's target.
            for (const DriveSpec& drive : row.drives)
                drives.Set(drive.letter, drive.type);
            PoisonList();
            DiscoverInstalledExecutables();
        }
        std::vector<std::pair<std::wstring, TargetIndex>> expected;
        for (const Expected& entry : row.expected) {
            expected.emplace_back(Expand(entry.path, scratch.Path(), zScratch), entry.target);
        }
        EXPECT_EQ(expected, ListContents());
    }
}

// Rows that need no Z: drive, kept apart so that they also run on Windows, where the other test is
// skipped.
TEST(DiscoverInstalledExecutables, CasesEndToEnd) {
    RunDiscoveryCases(false);
}

TEST(DiscoverInstalledExecutables, CasesOnTheLinuxRootEndToEnd) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "needs Wine's Z: drive, the Linux root, to reach a scratch folder by a second name";
    }
    RunDiscoveryCases(true);
}

// A fixed file name that discovery found but could not give to one target (one file behind two targets'
// shortcuts, or the name at two paths that went to different targets): a process of that name at any
// other path is spared, as it is once discovery has placed the name; it must not count by its name as
// if discovery had never seen it.
TEST(DiscoverInstalledExecutables, AFixedNameItCouldNotPlaceIsSparedElsewhere) {
    // A process path asked about after the scan, and the target it must be given. NONE means that
    // the process is spared.
    struct Lookup {
        std::wstring path;
        TargetIndex expected;
    };
    struct Row {
        const char* comment;
        std::vector<FileSpec> files;
        std::vector<LinkSpec> links;
        std::vector<Expected> discovered;
        std::vector<Lookup> lookups;
    };
    const std::wstring shared = L"%T%\\N\\Netplay.exe";
    // In the first row Netplay.exe is found but ambiguous, so that name counts at no path, not
    // even at the one found. The Korean name and GameHub.exe were not found by the scan, so both
    // still count by name alone, with targets 2 and 0. In the second row each path found keeps its
    // own target, and only a third path is spared.
    const std::vector<Row> rows = {
        {"one file behind two targets' shortcuts",
         {{shared, GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"GameHub", shared, L""}, {USER_DESKTOP, L"NetPlay", shared, L""}},
         {{shared, AMB}},
         {{L"%T%\\Other\\Netplay.exe", NONE},
          {L"%T%\\Other\\넷플레이.exe", 2},
          {shared, NONE},
          {L"%T%\\Other\\GameHub.exe", 0}}},
        {"the name at two paths, given to two targets",
         {{L"%T%\\A\\Netplay.exe", L""}, {L"%T%\\B\\Netplay.exe", GAMEHUB_DESCRIPTION}},
         {{USER_DESKTOP, L"NetPlay", L"%T%\\A\\Netplay.exe", L""},
          {COMMON_DESKTOP, L"GameHub", L"%T%\\B\\Netplay.exe", L""}},
         {{L"%T%\\A\\Netplay.exe", 2}, {L"%T%\\B\\Netplay.exe", 0}},
         {{L"%T%\\C\\Netplay.exe", NONE}, {L"%T%\\A\\Netplay.exe", 2}, {L"%T%\\B\\Netplay.exe", 0}}},
    };
    SavedList saved;
    // The word struct is needed because a function of the same name is declared in this namespace
    // and would hide the type. The copy is taken before RefreshLocations changes the global.
    const struct WindowsDirectory savedWindows = WindowsDir;
    RefreshLocations(); // the Windows directory, which the path lookup needs
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        support::TempFolder scratch;
        for (const FileSpec& file : row.files) {
            ASSERT_TRUE(CopyFixture(file.source, Expand(file.path, scratch.Path(), L"")));
        }
        ShellFolderContents contents;
        ASSERT_TRUE(contents.Ready());
        for (const LinkSpec& link : row.links) {
            ASSERT_TRUE(contents.AddShortcut(link.folder, link.name, Expand(link.target, scratch.Path(), L""),
                                             link.arguments));
        }
        PoisonList();
        DiscoverInstalledExecutables();
        std::vector<std::pair<std::wstring, TargetIndex>> discovered;
        for (const Expected& entry : row.discovered) {
            discovered.emplace_back(Expand(entry.path, scratch.Path(), L""), entry.target);
        }
        // Fatal on purpose: the lookups below read the list that discovery left, so their results
        // mean nothing if the list is not the expected one.
        ASSERT_EQ(discovered, ListContents()) << "precondition: what discovery found";
        for (const Lookup& lookup : row.lookups) {
            const std::wstring path = Expand(lookup.path, scratch.Path(), L"");
            EXPECT_EQ(lookup.expected, TargetFromImagePath(path.c_str()))
                << std::string(path.begin(), path.end());
        }
    }
    WindowsDir = savedWindows;
}

// A launcher behind a shortcut on each of the prefix's drives of another type: only the RAM disk counts.
TEST(DiscoverInstalledExecutables, LaunchersOnRealDrivesOfOtherTypes) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "needs the Wine prefix's drive letters N: O: R: M: and their types "
                        "(tools/with-wine.sh, tools/wine-drives.reg)";
    }
    SavedList saved;
    for (const support::TestDrive& drive : support::TEST_DRIVES) {
        SCOPED_TRACE(drive.name);
        ASSERT_EQ(drive.type, GetDriveTypeW(drive.root)) << "precondition: the prefix's " << drive.name;
        support::TempFolder scratch(std::wstring(drive.root, 2));
        ASSERT_TRUE(scratch.Created());
        const std::wstring launcher = scratch.Join(L"게임허브\\GameHubLauncher.exe");
        ASSERT_TRUE(CopyFixture(L"", launcher));
        ShellFolderContents contents;
        ASSERT_TRUE(contents.Ready());
        ASSERT_TRUE(contents.AddShortcut(USER_DESKTOP, L"게임 허브", launcher));
        PoisonList();
        DiscoverInstalledExecutables();
        std::vector<std::pair<std::wstring, TargetIndex>> expected;
        // The launcher's name and the shortcut are the same on every drive, so the drive type
        // alone decides. For the other types the expected list stays empty, which also shows that
        // the poisoned entries were cleared.
        if (drive.type == DRIVE_RAMDISK) {
            expected.emplace_back(launcher, 0);
        }
        EXPECT_EQ(expected, ListContents());
    }
}

// The shortcut's own path is built in a MAX_PATH buffer: one of 259 characters is read, one of 260 is
// not (it could not be opened by that name either).
TEST(DiscoverInstalledExecutables, ShortcutPathOf259CharactersIsReadAndOf260IsNot) {
    SavedList saved;
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring launcher = scratch.Join(L"GH\\GameHubLauncher.exe");
    ASSERT_TRUE(CopyFixture(L"", launcher));
    const std::wstring shortcutName = L"\\GameHub.lnk";
    for (const size_t shortcutChars : {size_t(259), size_t(260)}) {
        SCOPED_TRACE(shortcutChars);
        // The file name with its backslash has 12 characters, so the folder must have 247 for the
        // path of 259 and 248 for the one of 260.
        const size_t folderChars = shortcutChars - shortcutName.size();
        std::wstring desktop = scratch.Join(L"d");
        // Pads the folder name to the exact length. The subtraction is unsigned, so the scratch
        // path must be shorter than the length wanted, or the result would wrap to a huge number.
        desktop += std::wstring(folderChars - desktop.size(), L'd');
        ASSERT_EQ(folderChars, desktop.size());
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + desktop).c_str(), nullptr));
        // Written by a short name and moved into place under its long one.
        const std::wstring written = scratch.Join(L"GameHub.lnk");
        // Writing a shortcut goes through COM, so the thread enters an apartment just for that. It
        // is left again before the scan, which has to enter one for itself.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const bool shortcutWritten = support::WriteShortcut(written, launcher, L"");
        // Only a successful CoInitializeEx is balanced, and S_FALSE counts as success. The check
        // of the result comes after this, so a failed write does not leave the apartment entered.
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
        ASSERT_TRUE(shortcutWritten);
        const std::wstring shortcut = desktop + shortcutName;
        ASSERT_EQ(shortcutChars, shortcut.size());
        // At 260 characters the file can be named only with the prefix, so both lengths are moved
        // the same way and differ in nothing but their length.
        ASSERT_TRUE(MoveFileW(written.c_str(), (L"\\\\?\\" + shortcut).c_str()));
        {
            // Passing a folder redirects the user's desktop to it, so the scan builds the shortcut
            // path from this long folder name.
            ShellFolderContents contents(desktop);
            ASSERT_TRUE(contents.Ready());
            PoisonList();
            DiscoverInstalledExecutables();
        }
        std::vector<std::pair<std::wstring, TargetIndex>> expected;
        if (shortcutChars == 259) {
            expected.emplace_back(launcher, 0);
        }
        EXPECT_EQ(expected, ListContents());
        // The file goes first because RemoveDirectoryW only removes an empty folder. Both are
        // named with the prefix again, since the plain form does not reach the longer path.
        ASSERT_TRUE(DeleteFileW((L"\\\\?\\" + shortcut).c_str()));
        ASSERT_TRUE(RemoveDirectoryW((L"\\\\?\\" + desktop).c_str()));
    }
}

// The three bad entries and the good shortcut all use names that belong to target 0. Each bad one
// may cost only itself and must not end the scan or stop the good one from being found.
TEST(DiscoverInstalledExecutables, ShortcutsThatCannotBeFollowedArePassedOver) {
    SavedList saved;
    support::TempFolder scratch;
    ASSERT_TRUE(CopyFixture(L"", scratch.Join(L"GameHub.exe")));
    ShellFolderContents contents;
    ASSERT_TRUE(contents.Ready());
    // A folder with the name of a shortcut. It exists under the expected path, so testing for
    // existence alone would not rule it out; the next two are files that cannot be loaded as a
    // shell link.
    ASSERT_TRUE(contents.AddFolder(USER_DESKTOP, L"GameHub.lnk"));
    ASSERT_TRUE(contents.AddFile(USER_DESKTOP, L"Game Hub.lnk", "this is not a shell link"));
    ASSERT_TRUE(contents.AddFile(USER_DESKTOP, L"게임허브.lnk", ""));
    ASSERT_TRUE(contents.AddShortcut(USER_DESKTOP, L"게임 허브", scratch.Join(L"GameHub.exe")));
    PoisonList();
    DiscoverInstalledExecutables();
    const std::vector<std::pair<std::wstring, TargetIndex>> expected = {{scratch.Join(L"GameHub.exe"), 0}};
    EXPECT_EQ(expected, ListContents());
}

TEST(DiscoverInstalledExecutables, OnlyTheFirst32InScanOrder) {
    SavedList saved;
    support::TempFolder scratch;
    ShellFolderContents contents;
    ASSERT_TRUE(contents.Ready());
    // One file name for each target that matches by name alone, since the copied fixture has no
    // description to fall back on.
    const wchar_t* const exeNames[TARGET_COUNT] = {L"GameHub.exe", L"PromotionHub.exe", L"Netplay.exe"};
    std::vector<std::pair<std::wstring, TargetIndex>> inOrder;
    for (int folder = 0; folder < 4; ++folder) {
        for (TargetIndex target = 0; target < TARGET_COUNT; ++target) {
            // A row of the name table ends at the first null or when its slots are used up.
            // Nesting folder, target and slot in this order repeats the order of the scan, which
            // is what makes inOrder the expected result.
            for (int slot = 0; slot < NAME_ROW_SLOTS && ShortcutNames[target][slot] != nullptr; ++slot) {
                // The running number gives each copy a folder of its own: e0, e1 and so on. Had
                // two shortcuts shared a path, they would fill one entry and the list would not
                // overflow.
                const std::wstring exe =
                    scratch.Join(L"e" + std::to_wstring(inOrder.size()) + L"\\" + exeNames[target]);
                ASSERT_TRUE(CopyFixture(L"", exe));
                ASSERT_TRUE(contents.AddShortcut(folder, ShortcutNames[target][slot], exe));
                inOrder.emplace_back(exe, target);
            }
        }
    }
    // Four folders with 11 shortcut names each. The number only has to exceed the capacity of the
    // list, but it is fixed here so that a change to the name table is noticed: one more name adds
    // 4.
    ASSERT_EQ(44u, inOrder.size());
    PoisonList();
    DiscoverInstalledExecutables();
    // Cuts the expected list to its first 32 of 44 entries. The last 12 must be dropped without
    // displacing earlier ones.
    inOrder.resize(MAX_DISCOVERED);
    EXPECT_EQ(inOrder, ListContents());
}

// SHGetFolderPathW stand-in: the common desktop cannot be obtained; every other folder is the real one.
HRESULT(WINAPI* g_realSHGetFolderPathW)(HWND, int, HANDLE, DWORD, LPWSTR) = nullptr;
HRESULT WINAPI FakeSHGetFolderPathW(HWND window, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
    // The folder number sits in the low byte, and the API lets callers add flags such as
    // CSIDL_FLAG_CREATE in higher bits. Masking them recognises the folder with or without flags.
    if ((csidl & 0xFF) == CSIDL_COMMON_DESKTOPDIRECTORY) {
        path[0] = L'\0';
        return E_FAIL;
    }
    return g_realSHGetFolderPathW(window, csidl, token, flags, path);
}

// Two of the four folders cannot be read, each for a different reason: one path names nothing, the
// other cannot be obtained at all. The scan has to go on to the remaining two.
TEST(DiscoverInstalledExecutables, FoldersThatCannotBeReadAreSkipped) {
    SavedList saved;
    support::TempFolder scratch;
    // The user's desktop is redirected to a folder that does not exist.
    const std::wstring missingDesktop = scratch.Join(L"No Such Desktop");
    ShellFolderContents contents(missingDesktop);
    ASSERT_TRUE(contents.Ready());
    ASSERT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(missingDesktop.c_str()));
    std::vector<std::pair<std::wstring, TargetIndex>> expected;
    for (int folder = COMMON_DESKTOP; folder < 4; ++folder) {
        const std::wstring exe = scratch.Join(L"f" + std::to_wstring(folder) + L"\\GameHub.exe");
        ASSERT_TRUE(CopyFixture(L"", exe));
        ASSERT_TRUE(contents.AddShortcut(folder, L"GameHub", exe));
        if (folder >= USER_PROGRAMS)
            expected.emplace_back(exe, 0);
    }
    // Installed after the shortcuts are in place, so the setup still sees the real common desktop.
    support::ImportPatch patch("shell32.dll", "SHGetFolderPathW",
                               reinterpret_cast<const void*>(&FakeSHGetFolderPathW));
    ASSERT_TRUE(patch.Applied());
    g_realSHGetFolderPathW = patch.Original<decltype(g_realSHGetFolderPathW)>();
    PoisonList();
    DiscoverInstalledExecutables();
    EXPECT_EQ(expected, ListContents());
    // Asked again after the scan, since looking up a shell folder can create it when the create
    // flag is passed.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(missingDesktop.c_str()))
        << "the scan creates no folder";
}

// ---------------------------------------------------------------------------------------------
// COM: the scan enters the single-threaded apartment for itself and leaves the thread as it found it.
int g_uninitialiseCalls = 0;
void(WINAPI* g_realCoUninitialize)() = nullptr;
// Counts the call and passes it on, so the thread really does leave its apartment and the state
// examined afterwards is genuine.
void WINAPI CountingCoUninitialize() {
    ++g_uninitialiseCalls;
    g_realCoUninitialize();
}

// Input and results of one scan on a thread of its own. The initial count of -1 and E_UNEXPECTED
// match no expected result, so a thread that did not run or finish makes the test fail instead of
// looking like an empty scan.
struct ApartmentRun {
    DWORD initialModel; // COINIT_* the thread enters before the scan, or ~0u for none
    LONG count = -1;
    HRESULT afterwards = E_UNEXPECTED; // CoInitializeEx(MTA) after the scan
};

DWORD WINAPI ScanOnThread(LPVOID parameter) {
    auto* run = static_cast<ApartmentRun*>(parameter);
    // Remembers whether this thread entered an apartment itself, so that only a successful entry
    // is undone at the end.
    const bool entered = run->initialModel != ~0u && SUCCEEDED(CoInitializeEx(nullptr, run->initialModel));
    DiscoverInstalledExecutables();
    run->count = DiscoveredExecutables.count;
    // Entering the multi-threaded apartment reveals the state the scan left: S_OK if the thread is
    // in none, S_FALSE if it is already in that one, RPC_E_CHANGED_MODE if it is in a
    // single-threaded one. A scan that forgot to leave would turn the first answer into the last.
    run->afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(run->afterwards))
        CoUninitialize();
    if (entered)
        CoUninitialize();
    return 0;
}

// COM apartments belong to a thread, so each case gets a new one with no history. Waiting for its
// end also makes the results in the structure ready to read.
void RunOnThread(ApartmentRun* run) {
    HANDLE thread = CreateThread(nullptr, 0, &ScanOnThread, run, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
    CloseHandle(thread);
}

TEST(DiscoverInstalledExecutables, ApartmentEnteredAndLeft) {
    SavedList saved;
    support::TempFolder scratch;
    ASSERT_TRUE(CopyFixture(L"", scratch.Join(L"GameHub.exe")));
    ShellFolderContents contents;
    ASSERT_TRUE(contents.Ready());
    ASSERT_TRUE(contents.AddShortcut(USER_DESKTOP, L"GameHub", scratch.Join(L"GameHub.exe")));
    support::ImportPatch patch("ole32.dll", "CoUninitialize",
                               reinterpret_cast<const void*>(&CountingCoUninitialize));
    ASSERT_TRUE(patch.Applied());
    g_realCoUninitialize = patch.Original<void(WINAPI*)()>();
    struct Row {
        DWORD initialModel;
        HRESULT afterwards;
        int scanUninitialises;
        const char* comment;
    };
    // The scan works in all three states, even where it cannot enter its own apartment because the
    // thread is multi-threaded. In that case it must not leave either, as it would undo the entry
    // made by its caller.
    const Row rows[] = {
        {~0u, S_OK, 1, "no apartment before: entered and left"},
        {COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE, 1, "already single-threaded: S_FALSE, balanced"},
        {COINIT_MULTITHREADED, S_FALSE, 0, "multi-threaded: RPC_E_CHANGED_MODE, not left"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        ApartmentRun run{row.initialModel};
        g_uninitialiseCalls = 0;
        RunOnThread(&run);
        EXPECT_EQ(1, run.count) << "the shortcut was followed";
        EXPECT_EQ(row.afterwards, run.afterwards);
        // The counter also sees the calls ScanOnThread makes: one for the apartment entered
        // beforehand and one when the probe succeeds. These are 1, 1 and 2 for the three rows, so
        // of 2 calls counted in each row the scan accounts for 1, 1 and 0.
        const int testUninitialises = (row.initialModel != ~0u ? 1 : 0) + (SUCCEEDED(row.afterwards) ? 1 : 0);
        EXPECT_EQ(row.scanUninitialises, g_uninitialiseCalls - testUninitialises);
    }
}

// A plain failure, unlike RPC_E_CHANGED_MODE, after which COM is still usable and the scan goes
// on.
HRESULT WINAPI FailingCoInitializeEx(LPVOID, DWORD) {
    return E_OUTOFMEMORY;
}

int g_createCalls = 0;
// Counts the attempts and refuses each one, leaving a null object as COM does on failure. The
// counter tells whether the scan got as far as asking for a Shell Link.
HRESULT WINAPI CountingCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* object) {
    ++g_createCalls;
    *object = nullptr;
    return E_NOINTERFACE;
}

// A valid shortcut is in place, so an empty result comes from the failing COM calls alone. Two
// stages are tested: first the apartment cannot be entered, then it can but no object can be
// created.
TEST(DiscoverInstalledExecutables, NothingWithoutComAndTheListEmptied) {
    SavedList saved;
    support::TempFolder scratch;
    ASSERT_TRUE(CopyFixture(L"", scratch.Join(L"GameHub.exe")));
    ShellFolderContents contents;
    ASSERT_TRUE(contents.Ready());
    ASSERT_TRUE(contents.AddShortcut(USER_DESKTOP, L"GameHub", scratch.Join(L"GameHub.exe")));
    support::ImportPatch uninit("ole32.dll", "CoUninitialize",
                                reinterpret_cast<const void*>(&CountingCoUninitialize));
    g_realCoUninitialize = uninit.Original<void(WINAPI*)()>();
    support::ImportPatch create("ole32.dll", "CoCreateInstance",
                                reinterpret_cast<const void*>(&CountingCoCreateInstance));
    {
        support::ImportPatch init("ole32.dll", "CoInitializeEx",
                                  reinterpret_cast<const void*>(&FailingCoInitializeEx));
        ASSERT_TRUE(init.Applied());
        g_uninitialiseCalls = 0;
        g_createCalls = 0;
        PoisonList();
        DiscoverInstalledExecutables();
        // The count was 7 before the call, so zero shows that the list is emptied even when the
        // scan cannot start. Nothing may be created, and the apartment that was not entered must
        // not be left.
        EXPECT_EQ(0, DiscoveredExecutables.count);
        EXPECT_EQ(0, g_createCalls);
        EXPECT_EQ(0, g_uninitialiseCalls);
    }
    // A Shell Link object that cannot be created passes the shortcut over; the apartment is still left.
    g_uninitialiseCalls = 0;
    PoisonList();
    DiscoverInstalledExecutables();
    EXPECT_EQ(0, DiscoveredExecutables.count);
    // The counter still stood at 0 from the first half. One attempt for the one shortcut shows
    // that names without a file do not lead to an object.
    EXPECT_EQ(1, g_createCalls);
    EXPECT_EQ(1, g_uninitialiseCalls);
}

// Keeps a reference of its own to every Shell Link object the scan creates; once the scan is done,
// releasing that reference must free the object.
std::vector<IUnknown*> g_created;
HRESULT(WINAPI* g_realCoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) = nullptr;
// Calls the real function and takes one extra reference to each object created. The scan gets the
// object unchanged, while the extra reference keeps it alive so that its count can be read
// afterwards.
HRESULT WINAPI KeepingCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                       LPVOID* object) {
    const HRESULT result = g_realCoCreateInstance(clsid, outer, context, iid, object);
    if (SUCCEEDED(result) && *object != nullptr) {
        static_cast<IUnknown*>(*object)->AddRef();
        g_created.push_back(static_cast<IUnknown*>(*object));
    }
    return result;
}

// Five shortcuts, each leaving the scan at a different point: taken, arguments present, load
// failed, name excluded, no match for the target. A release missing on one of these ways out would
// show up in the count of that object.
TEST(DiscoverInstalledExecutables, EveryShellLinkReleasedOnEveryPath) {
    SavedList saved;
    support::TempFolder scratch;
    ASSERT_TRUE(CopyFixture(L"", scratch.Join(L"GameHub.exe")));
    ASSERT_TRUE(CopyFixture(GAMEHUB_DESCRIPTION, scratch.Join(L"chrome.exe")));
    ShellFolderContents contents;
    ASSERT_TRUE(contents.Ready());
    ASSERT_TRUE(contents.AddShortcut(USER_DESKTOP, L"GameHub", scratch.Join(L"GameHub.exe"))); // taken
    ASSERT_TRUE(
        contents.AddShortcut(USER_DESKTOP, L"Game Hub", scratch.Join(L"GameHub.exe"), L"/x"));  // arguments
    ASSERT_TRUE(contents.AddFile(USER_DESKTOP, L"게임허브.lnk", "not a link"));                 // load fails
    ASSERT_TRUE(contents.AddShortcut(USER_DESKTOP, L"게임 허브", scratch.Join(L"chrome.exe"))); // excluded
    ASSERT_TRUE(
        contents.AddShortcut(USER_DESKTOP, L"PromotionHub", scratch.Join(L"GameHub.exe"))); // no match
    // Patched only after the shortcuts were written, so that the recorded objects are the scan's
    // own.
    support::ImportPatch patch("ole32.dll", "CoCreateInstance",
                               reinterpret_cast<const void*>(&KeepingCoCreateInstance));
    ASSERT_TRUE(patch.Applied());
    g_realCoCreateInstance = patch.Original<decltype(g_realCoCreateInstance)>();
    g_created.clear();
    DiscoverInstalledExecutables();
    EXPECT_EQ(1, DiscoveredExecutables.count);
    ASSERT_EQ(5u, g_created.size()) << "one object per shortcut file";
    for (size_t i = 0; i < g_created.size(); ++i) {
        SCOPED_TRACE(i);
        // Release returns the number of references left. Zero means that the test held the last
        // one; a higher number means that the scan did not give back its own.
        EXPECT_EQ(0u, g_created[i]->Release()) << "the scan kept a reference";
    }
    // The objects are gone after the last release, so the pointers are dropped to keep the global
    // from holding dead ones.
    g_created.clear();
}

} // namespace
