// The terminated-executable register: which paths may ever be archived, and what a termination records.
//
// Behaviours seen only under Wine 8 (look at them again on Windows):
// - GetDriveTypeW reports C:\ as DRIVE_FIXED; the scratch folders live directly under C:\ so that no
//   folder on their way is a link (in a Wine prefix the user's Desktop, Documents ... are Unix links).
// - A Unix symbolic link to a folder shows FILE_ATTRIBUTE_REPARSE_POINT through GetFileAttributesW, while
//   CreateFileW follows it even with FILE_FLAG_OPEN_REPARSE_POINT; junctions cannot be made at all.
// - GetFileInformationByHandle gives the inode number as the file index and counts hard links.
#include "archive/archive.h"

#include "tests/support/shell_fixtures.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// Made by the ctest fixture archive_register_links_setup: real\GameHub is a folder, linked is a Unix
// link to real, and real\Inner a Unix link to real\GameHub.
const wchar_t LINKS_ROOT[] = L"C:\\qc-archive-register-links";

// Called through noinline functions so that the test never reuses an import slot it has patched.
__attribute__((noinline)) bool WriteFileAt(const std::wstring& path) {
    // Everything before the last backslash is the folder, so `path` must hold at least one
    // backslash; for "C:\Games\a.exe" this gives "C:\Games". The whole chain is made first because
    // CreateFileW creates no folders.
    const std::wstring folder = path.substr(0, path.rfind(L'\\'));
    if (!support::MakeFolders(folder)) {
        return false;
    }
    // CREATE_ALWAYS empties a file that is already there, so one left by an earlier run ends up
    // with the same content as a new one.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // The text is 11 bytes long, 2 for "MZ", 1 for the space and 8 for "launcher", and is written
    // without its terminator. RecordsTheFileWithItsRealIdentity expects exactly this size in the
    // recorded file information, so the two numbers must change together.
    const BOOL ok = WriteFile(file, "MZ launcher", 11, &written, nullptr);
    CloseHandle(file);
    return ok && written == 11;
}

// On failure this is INVALID_FILE_ATTRIBUTES, a value with all bits set. A caller that expects a
// bit to be set must therefore rule that value out first, or an unreadable path would look like a
// match.
__attribute__((noinline)) DWORD AttributesOf(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

// "C:\Games\" + a folder of `folderChars` characters + "\GameHub.exe".
std::wstring PathOfLength(const std::wstring& base, size_t totalChars) {
    const std::wstring fileName = L"\\GameHub.exe";
    // Solves the total length for the folder name: 242 characters on the base "C:\Games" (8) leave
    // 242 - 8 - 1 - 12 = 221, the 12 being the file name with its backslash. The subtraction is
    // unsigned, so `totalChars` must be at least the base length plus 13, or it wraps to a huge
    // count.
    const size_t folderChars = totalChars - base.size() - 1 - fileName.size();
    return base + L"\\" + std::wstring(folderChars, L'p') + fileName;
}

// For traces: the paths here are ASCII.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// Fills the whole register with 0xcd so that a test can tell a slot that was written from one that
// was not. The count has to be set after the fill, which would otherwise leave it at 0xcdcdcdcd.
// The move flag is cleared too, since recording is refused while it is set.
void ResetRegister() {
    std::memset(&TerminatedExecutables, 0xcd, sizeof TerminatedExecutables);
    TerminatedExecutables.count = 0;
    MoveInProgress = 0;
}

// True only if each byte of the entry still holds the fill of ResetRegister, padding included. A
// single byte written with another value is enough to make it false, so a half-written entry is
// noticed as well.
bool IsPoisoned(const TerminatedExecutable& entry) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&entry);
    for (size_t i = 0; i < sizeof entry; ++i) {
        if (bytes[i] != 0xcd) {
            return false;
        }
    }
    return true;
}

// A byte comparison works here because the structure is made of DWORDs and FILETIMEs only and has
// no padding. It is stricter than the file index alone: attributes, times, size and link count
// have to agree too.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- IsArchivablePath on the real system: C: fixed, the Windows directory where it is ------------------

struct PathRow {
    // May be null, as in the first row of the Rules test, so that the missing path is checked
    // along with the malformed ones.
    const wchar_t* path;
    int expected;
    const char* comment;
};

// The Windows directory of this system; empty when it cannot be read.
std::wstring TheWindowsDirectory() {
    wchar_t windowsDirectory[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windowsDirectory, MAX_PATH);
    // GetWindowsDirectoryW gives 0 on failure, the length without terminator on success, and the
    // size it needs when the buffer is too small. A result of MAX_PATH or more therefore means
    // that the buffer holds no usable text, and the empty string stands for both failures.
    return length > 0 && length < MAX_PATH ? std::wstring(windowsDirectory, length) : std::wstring();
}

// Upper and lower case by turns, starting with lower: "c:\\WiNdOwS".
std::wstring AlternatingCase(std::wstring text) {
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<wchar_t>(i % 2 == 0 ? towlower(text[i]) : towupper(text[i]));
    }
    return text;
}

// Checks what the accepted rows of the next tests rest on. If C: were not a fixed drive, each of
// them would fail for a reason that has nothing to do with the path rules, and this test names
// that reason.
TEST(IsArchivablePathTest, PreconditionsOfThisSystem) {
    EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeW(L"C:\\")) << "the accepted rows lie on C:";
    const std::wstring windowsDirectory = TheWindowsDirectory();
    ASSERT_FALSE(windowsDirectory.empty());
    if (support::RunsUnderWine()) {
        // The lengths of -1 make the function measure both strings itself, and TRUE ignores letter
        // case, so C:\WINDOWS passes as well.
        EXPECT_EQ(CSTR_EQUAL, CompareStringOrdinal(windowsDirectory.c_str(), -1, L"C:\\windows", -1, TRUE))
            << "a Wine prefix has its Windows directory at C:\\windows";
    }
    // The rows that only begin like the Windows directory are accepted on its drive.
    EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeW(windowsDirectory.substr(0, 3).c_str()));
}

// Runs the path rules against the real drive and the real Windows directory. None of the files is
// created, so the accepted rows also show that the decision rests on the text and the drive and
// does not need the file to exist. Neighbouring rows mark the borders: a file name of four
// characters is refused and one of five accepted, a protected name is refused and the same name
// one character longer or shorter accepted.
TEST(IsArchivablePathTest, Rules) {
    // The rows of the Windows directory use this system's, in other letter cases too.
    const std::wstring windows = TheWindowsDirectory();
    ASSERT_FALSE(windows.empty());
    std::wstring upperWindows = windows;
    for (wchar_t& c : upperWindows) {
        c = static_cast<wchar_t>(towupper(c));
    }
    const std::wstring inWindows = windows + L"\\Temp\\GameHub.exe";
    const std::wstring inUpperWindows = upperWindows + L"\\Temp\\GameHub.exe";
    const std::wstring directlyInWindows = AlternatingCase(windows) + L"\\GameHub.exe";
    // Text is appended straight to the directory name, with no backslash between, giving for
    // example C:\Windows.old. A bare prefix comparison would refuse this path; the match has to
    // end at a component border.
    const std::wstring windowsOld = windows + L".old\\GameHub\\GameHub.exe";
    const std::wstring windows2 = windows + L"2\\GameHub.exe";
    // The rows keep bare pointers into the strings built above, so those strings must stay alive
    // and unchanged until the loop is done.
    const PathRow rows[] = {
        {nullptr, 0, "no path"},
        {L"", 0, "empty"},
        {L"C:\\Games\\GameHub\\GameHub.exe", 1, "an ordinary launcher"},
        {L"c:\\Games\\GameHub.exe", 1, "lower-case drive letter"},
        {L"C:\\a\\b.exe", 1, "shortest accepted form: 10 characters"},
        {L"C:\\GameHub.exe", 0, "no folder level"},
        {L"C:\\Games\\.exe", 0, "file name of four characters"},
        {L"C:\\Games\\a.exe", 1, "file name of five characters"},
        {L"C:\\Games\\GameHub.EXE", 1, "ending in upper case"},
        {L"C:\\Games\\GameHub.eXe", 1, "ending in mixed case"},
        {L"C:\\Games\\GameHub.ex", 0, "not an .exe"},
        {L"C:\\Games\\GameHub.exe.lnk", 0, ".exe not at the end"},
        {L"C:\\Games\\GameHub.com", 0, "another executable ending"},
        {L"C:\\Games\\GameHub", 0, "no ending"},
        // Drive root.
        {L"C:Games\\GameHub\\GameHub.exe", 0, "drive-relative"},
        {L"C:/Games/GameHub/GameHub.exe", 0, "forward slashes"},
        {L"1:\\Games\\GameHub.exe", 0, "not a letter"},
        {L"@:\\Games\\GameHub.exe", 0, "character before A"},
        {L"[:\\Games\\GameHub.exe", 0, "character after Z"},
        {L"Games\\GameHub\\GameHub.exe", 0, "relative"},
        {L"\\Games\\GameHub\\GameHub.exe", 0, "rooted without a drive"},
        {L"\\\\server\\share\\GameHub\\GameHub.exe", 0, "UNC"},
        {L"\\\\?\\C:\\Games\\GameHub\\GameHub.exe", 0, "device namespace"},
        {L"\\\\?\\UNC\\server\\share\\GameHub.exe", 0, "device namespace UNC"},
        {L"\\\\.\\C:\\Games\\GameHub\\GameHub.exe", 0, "local device"},
        // The Windows directory and the protected names.
        {inWindows.c_str(), 0, "Windows directory"},
        {inUpperWindows.c_str(), 0, "Windows directory in upper case"},
        {directlyInWindows.c_str(), 0, "Windows directory, file directly in it"},
        {windowsOld.c_str(), 1, "only begins like the Windows directory"},
        {windows2.c_str(), 1, "only begins like the Windows directory"},
        {L"C:\\Games\\Windows\\x\\GameHub.exe", 0, "protected name below the root"},
        {L"C:\\Data\\System32\\GameHub.exe", 0, "protected name as the file's folder"},
        {L"C:\\Games\\Quillmoor_Backup\\GameHub.exe", 0, "inside a backup folder"},
        {L"C:\\Games\\QUILLMOOR_BACKUP\\deeper\\GameHub.exe", 0, "deep inside a backup folder"},
        {L"C:\\Games\\Quillmoor_Backup2\\GameHub.exe", 1, "longer than a protected name"},
        {L"C:\\Games\\Quillmoor_Backu\\GameHub.exe", 1, "shorter than a protected name"},
        // Characters.
        {L"C:\\게임\\게임허브\\게임허브.exe", 1, "Korean names"},
        {L"C:\\Program Files (x86)\\Game Hub\\Game Hub.exe", 1, "spaces and brackets inside names"},
        {L"C:\\.hidden\\GameHub.exe", 1, "leading dot"},
        {L"C:\\Games\\GameHub\\x\x7f.exe", 1, "DEL is not a control character here"},
        {L"C:\\Games.\\GameHub.exe", 0, "folder ending in a dot"},
        {L"C:\\Games \\GameHub.exe", 0, "folder ending in a space"},
        {L"C:\\Games\\..\\GameHub.exe", 0, "parent reference"},
        {L"C:\\Games\\.\\GameHub.exe", 0, "current-folder reference"},
        {L"C:\\Games\\\\GameHub.exe", 0, "empty component"},
        {L"C:\\\\Games\\GameHub.exe", 0, "empty first component"},
        {L"C:\\Games\\GameHub.exe\\", 0, "trailing backslash"},
        {L"C:\\Games\\GameHub.exe:stream.exe", 0, "alternate data stream"},
        {L"C:\\Ga\"mes\\GameHub.exe", 0, "quote"},
        {L"C:\\Ga*mes\\GameHub.exe", 0, "asterisk"},
        {L"C:\\Games/x\\GameHub.exe", 0, "slash inside a component"},
        {L"C:\\Ga<mes\\GameHub.exe", 0, "less-than"},
        {L"C:\\Ga>mes\\GameHub.exe", 0, "greater-than"},
        {L"C:\\Ga?mes\\GameHub.exe", 0, "question mark"},
        {L"C:\\Ga|mes\\GameHub.exe", 0, "bar"},
        {L"C:\\Games\\Game|Hub.exe", 0, "bar in the file name"},
        {L"C:\\Ga\x01mes\\GameHub.exe", 0, "control character 1"},
        {L"C:\\Ga\x1fmes\\GameHub.exe", 0, "control character 31"},
        {L"C:\\Games\\GameHub\tx.exe", 0, "tab in the file name"},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.comment);
        // The result is reduced to zero or not zero before it is compared, so the expected 1
        // stands for any nonzero answer.
        EXPECT_EQ(row.expected, IsArchivablePath(row.path) != 0);
    }
}

// Tries the eleven names in three spellings and three places: directly below the root, deeper in
// the path, and with an "x" added. The deeper place matters for "Windows", because C:\Windows
// itself can also be refused as the system's Windows directory, while below C:\Games only the name
// can be the reason.
TEST(IsArchivablePathTest, EveryProtectedFolderNameInAnyCase) {
    const wchar_t* const names[] = {L"Windows",  L"WindowsApps",     L"System Volume Information",
                                    L"Recovery", L"$Recycle.Bin",    L"Boot",
                                    L"EFI",      L"System32",        L"SysWOW64",
                                    L"WinSxS",   L"Quillmoor_Backup"};
    for (const wchar_t* name : names) {
        std::wstring upper(name);
        std::wstring lower(name);
        for (wchar_t& c : upper) {
            c = static_cast<wchar_t>(towupper(c));
        }
        for (wchar_t& c : lower) {
            c = static_cast<wchar_t>(towlower(c));
        }
        for (const std::wstring& spelling : {std::wstring(name), upper, lower}) {
            SCOPED_TRACE(Narrow(spelling));
            EXPECT_EQ(0, IsArchivablePath((L"C:\\" + spelling + L"\\GameHub.exe").c_str()));
            EXPECT_EQ(0, IsArchivablePath((L"C:\\Games\\" + spelling + L"\\deeper\\GameHub.exe").c_str()));
            // The added "x" gives names such as "Bootx", which show that a component is compared
            // whole and not by its beginning.
            EXPECT_EQ(1, IsArchivablePath((L"C:\\Games\\" + spelling + L"x\\GameHub.exe").c_str()) != 0)
                << "a name that only begins with a protected name is allowed";
        }
    }
}

// Pins the limit from both sides, 242 accepted and 243 refused, and then shows where it comes
// from. Archiving inserts a backslash and the backup folder's name into the path, and the result
// must still fit a MAX_PATH buffer.
TEST(IsArchivablePathTest, LengthBoundLeavesRoomForTheBackupFolder) {
    const std::wstring longest = PathOfLength(L"C:\\Games", 242);
    const std::wstring tooLong = PathOfLength(L"C:\\Games", 243);
    ASSERT_EQ(242u, longest.size());
    ASSERT_EQ(243u, tooLong.size());
    EXPECT_EQ(1, IsArchivablePath(longest.c_str()) != 0);
    EXPECT_EQ(0, IsArchivablePath(tooLong.c_str()));
    // The backup path formed from the longest accepted path still fits with its terminator.
    const std::wstring folder = longest.substr(0, longest.rfind(L'\\'));
    // The tail taken from `longest` begins with its backslash, so only one has to be added by
    // hand. The sum is 242 + 1 + 16 = 259 characters, and the terminator makes 260. A longer
    // backup folder name would break this check and call for a lower limit.
    const std::wstring backupPath = folder + L"\\" + BACKUP_FOLDER_NAME + longest.substr(folder.size());
    EXPECT_EQ(static_cast<size_t>(MAX_PATH - 1), backupPath.size());
    // Image paths can be far longer than MAX_PATH; they are refused, not cut.
    EXPECT_EQ(0, IsArchivablePath(PathOfLength(L"C:\\Games", 300).c_str()));
    // This text has 3 + 32000 + 12 = 32015 characters, close to the longest path Windows can
    // express, and must be refused without being copied into a shorter buffer.
    EXPECT_EQ(0, IsArchivablePath((L"C:\\" + std::wstring(32000, L'a') + L"\\GameHub.exe").c_str()));
}

// ---- The drive type, through a patched GetDriveTypeW ---------------------------------------------------

UINT g_driveType;
// Every root the fake was asked about, in order. The test clears it before each call so that its
// size is the number of questions that one call asked.
std::vector<std::wstring> g_driveRoots;

// Stands in for the import, so its signature and calling convention must match the real function.
// A null root is stored as the text "(null)", because building a wstring from a null pointer is
// undefined.
UINT WINAPI FakeGetDriveTypeW(LPCWSTR root) {
    g_driveRoots.push_back(root != nullptr ? root : L"(null)");
    return g_driveType;
}

// Replaces the drive type so that each kind of drive can be tried without having one. The path
// stays the same and acceptable in its form, which leaves the faked type as the only thing that
// can change the answer.
TEST(IsArchivablePathTest, OnlyFixedAndRamDisksAndAskedForThePathsOwnRoot) {
    support::ImportPatch patch("kernel32.dll", "GetDriveTypeW",
                               reinterpret_cast<const void*>(&FakeGetDriveTypeW));
    ASSERT_TRUE(patch.Applied());
    struct Row {
        UINT type;
        int expected;
        const char* comment;
    } rows[] = {
        {DRIVE_FIXED, 1, "fixed"},
        {DRIVE_RAMDISK, 1, "RAM disk"},
        {DRIVE_REMOVABLE, 0, "removable"},
        {DRIVE_REMOTE, 0, "network"},
        {DRIVE_CDROM, 0, "optical"},
        {DRIVE_UNKNOWN, 0, "unknown"},
        {DRIVE_NO_ROOT_DIR, 0, "no such drive"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        g_driveType = row.type;
        g_driveRoots.clear();
        EXPECT_EQ(row.expected, IsArchivablePath(L"e:\\Games\\GameHub\\GameHub.exe") != 0);
        // The size is asserted before element 0 is read. Exactly one question in each row also
        // means that an answer is not kept from an earlier call, since the rows share one path but
        // differ in type.
        ASSERT_EQ(1u, g_driveRoots.size()) << "asked at every call, once";
        EXPECT_EQ(std::wstring(L"e:\\"), g_driveRoots[0]);
    }
    // A path refused by its form is refused before the drive is asked.
    g_driveRoots.clear();
    g_driveType = DRIVE_FIXED;
    // The fake would answer DRIVE_FIXED here, so the drive type cannot be what refuses the path.
    // The empty list afterwards shows that the form is judged first and no question about a
    // server's share goes out.
    EXPECT_EQ(0, IsArchivablePath(L"\\\\server\\share\\GameHub\\GameHub.exe"));
    EXPECT_TRUE(g_driveRoots.empty());
}

// ---- The Windows directory, through a patched GetWindowsDirectoryW -------------------------------------

std::wstring g_windowsDirectory;
// Makes the fake fail, whatever text is set. It outlives the test that sets it, so it has to be
// put back to false at the end.
bool g_windowsDirectoryFails;

// Follows the real function's contract: 0 and a last error on failure, the length without
// terminator on success, the needed size when the text does not fit. With a buffer of 260
// characters a text of 259 is copied with its terminator, while one of 260 leaves the buffer
// untouched and returns 261.
UINT WINAPI FakeGetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    if (g_windowsDirectoryFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const UINT length = static_cast<UINT>(g_windowsDirectory.size());
    if (length >= size) {
        return length + 1; // the size needed, terminator included, as the real function answers
    }
    std::memcpy(buffer, g_windowsDirectory.c_str(), (length + 1) * sizeof(wchar_t));
    return length;
}

// Moves the Windows directory to C:\OS\Win to separate the two rules: paths inside it are refused
// although no component is a protected name, and C:\Windows is still refused although Windows lies
// elsewhere. When the directory cannot be read, even an ordinary path is refused, because nothing
// then shows that it lies outside.
TEST(IsArchivablePathTest, WindowsDirectoryWhereverItLies) {
    support::ImportPatch patch("kernel32.dll", "GetWindowsDirectoryW",
                               reinterpret_cast<const void*>(&FakeGetWindowsDirectoryW));
    ASSERT_TRUE(patch.Applied());
    // These two lengths lie on either side of a MAX_PATH buffer. 259 characters plus terminator
    // just fit and the path is accepted, which shows that the refusal at 260 comes from the length
    // and not from the odd text.
    const std::wstring longest(259, L'w');
    const std::wstring tooLong(260, L'w');
    struct Row {
        const wchar_t* windowsDirectory; // null: the call fails
        const std::wstring* windowsDirectoryText;
        const wchar_t* path;
        int expected;
        const char* comment;
    } rows[] = {
        {L"C:\\OS\\Win", nullptr, L"C:\\OS\\Win\\Temp\\GameHub.exe", 0, "inside"},
        {L"C:\\OS\\Win", nullptr, L"c:\\os\\WIN\\Temp\\GameHub.exe", 0, "inside, other letter case"},
        {L"C:\\OS\\Win", nullptr, L"C:\\OS\\Win\\GameHub.exe", 0, "directly inside"},
        {L"C:\\OS\\Win", nullptr, L"C:\\OS\\Win2\\GameHub.exe", 1, "a sibling that begins alike"},
        {L"C:\\OS\\Win", nullptr, L"C:\\OS\\Wi\\GameHub.exe", 1, "a shorter sibling"},
        {L"C:\\OS\\Win", nullptr, L"C:\\OS\\GameHub.exe", 1, "the parent"},
        {L"C:\\OS\\Win", nullptr, L"C:\\Windows\\x\\GameHub.exe", 0, "protected name, wherever Windows lies"},
        {nullptr, nullptr, L"C:\\Games\\GameHub.exe", 0, "Windows directory unreadable"},
        {nullptr, &tooLong, L"C:\\Games\\GameHub.exe", 0, "Windows directory of 260 characters"},
        {nullptr, &longest, L"C:\\Games\\GameHub.exe", 1, "Windows directory of 259 characters"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // A row picks its case by which pointer is set: both null makes the call fail, otherwise
        // the text object wins over the literal. The flag and the text are set again for every
        // row, so no row depends on the one before.
        g_windowsDirectoryFails = row.windowsDirectory == nullptr && row.windowsDirectoryText == nullptr;
        g_windowsDirectory = row.windowsDirectoryText != nullptr ? *row.windowsDirectoryText
                             : row.windowsDirectory != nullptr   ? row.windowsDirectory
                                                                 : L"";
        EXPECT_EQ(row.expected, IsArchivablePath(row.path) != 0);
    }
    // The flag is global and would carry over into whichever test patches this function next.
    g_windowsDirectoryFails = false;
}

// ---- RecordTerminatedExecutable with real files ---------------------------------------------------------

class RegisterTest : public ::testing::Test {
  protected:
    // Poisons the register before each test and checks the ground the tests stand on. A failed
    // ASSERT in SetUp keeps GoogleTest from running the test body, so no test goes on without its
    // folder. If the scratch folder were a link, each file in it would be refused and the tests
    // that expect a refusal would pass for the wrong reason.
    void SetUp() override {
        ResetRegister();
        ASSERT_TRUE(scratch_.Created());
        const DWORD attributes = AttributesOf(scratch_.Path());
        // Must come before the bit test below, which would otherwise report an unreadable folder
        // as a link.
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
        ASSERT_EQ(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            << "the scratch folder must be a real folder";
    }
    // The register and the move flag are globals of the program under test, so they are emptied
    // again for tests outside this fixture.
    void TearDown() override {
        ResetRegister();
    }

    // A real file at scratch\relative.
    std::wstring MakeExecutable(const std::wstring& relative) {
        const std::wstring path = scratch_.Join(relative);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a string. After a failure the path is still returned and the test
        // goes on to fail at its own checks.
        EXPECT_TRUE(WriteFileAt(path)) << Narrow(relative);
        return path;
    }

    // Directly under C:\: no folder on the way is a link.
    support::TempFolder scratch_{L"C:"};
};

// Reads the file's identity independently before the call and compares it with what was stored.
// The poisoned slots give the rest of the test its force: `archived` can only be 0 if it was
// written, and the second slot shows that nothing was written past the first.
TEST_F(RegisterTest, RecordsTheFileWithItsRealIdentity) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub\\GameHub.exe");
    BY_HANDLE_FILE_INFORMATION expected;
    ASSERT_TRUE(support::ReadFileIdentity(path, &expected));

    RecordTerminatedExecutable(1, path.c_str());

    ASSERT_EQ(1, TerminatedExecutables.count);
    const TerminatedExecutable& entry = TerminatedExecutables.entries[0];
    EXPECT_EQ(path, std::wstring(entry.imagePath));
    EXPECT_TRUE(SameIdentity(expected, entry.fileInfo));
    // The comparison of the whole structure already covers these fields; checking them one by one
    // makes a failure name the field that differs.
    EXPECT_EQ(expected.nFileIndexLow, entry.fileInfo.nFileIndexLow);
    EXPECT_EQ(expected.nFileIndexHigh, entry.fileInfo.nFileIndexHigh);
    EXPECT_EQ(expected.dwVolumeSerialNumber, entry.fileInfo.dwVolumeSerialNumber);
    EXPECT_EQ(1u, entry.fileInfo.nNumberOfLinks);
    EXPECT_EQ(11u, entry.fileInfo.nFileSizeLow);
    EXPECT_EQ(1, entry.target);
    EXPECT_EQ(0u, entry.archived);
    EXPECT_TRUE(IsPoisoned(TerminatedExecutables.entries[1])) << "only one slot written";
}

// Both files really exist, so their length is the only difference. The longer path goes first,
// while the register is still empty, so that a count of 0 can only mean it was refused.
TEST_F(RegisterTest, LongestPathIsRecordedWholeAndOneMoreIsNot) {
    const std::wstring longest = PathOfLength(scratch_.Path(), 242);
    const std::wstring tooLong = PathOfLength(scratch_.Path(), 243);
    ASSERT_TRUE(WriteFileAt(longest));
    ASSERT_TRUE(WriteFileAt(tooLong));

    RecordTerminatedExecutable(0, tooLong.c_str());
    EXPECT_EQ(0, TerminatedExecutables.count);
    RecordTerminatedExecutable(0, longest.c_str());
    ASSERT_EQ(1, TerminatedExecutables.count);
    // Compares 243 characters, 486 bytes, which takes in the terminator as well as the 242
    // characters of the path.
    EXPECT_EQ(0, std::memcmp(longest.c_str(), TerminatedExecutables.entries[0].imagePath,
                             (longest.size() + 1) * sizeof(wchar_t)));
    // What follows the terminator is left as it was.
    EXPECT_EQ(static_cast<wchar_t>(0xcdcd), TerminatedExecutables.entries[0].imagePath[243]);
}

// Passes a path too long for the register's buffer and a null pointer. The poison check matters as
// much as the count here, since a copy that was begun and then given up would leave its traces in
// the first slot.
TEST_F(RegisterTest, AnImagePathBeyondMaxPathTouchesNothing) {
    std::wstring path = scratch_.Path();
    // Each round adds 7 characters, so the folder part ends between 400 and 406 characters and the
    // whole path has at least 412, well over MAX_PATH. Nothing is created on disk.
    while (path.size() < 400) {
        path += L"\\deeper";
    }
    path += L"\\GameHub.exe";
    RecordTerminatedExecutable(0, path.c_str());
    RecordTerminatedExecutable(0, nullptr);
    EXPECT_EQ(0, TerminatedExecutables.count);
    EXPECT_TRUE(IsPoisoned(TerminatedExecutables.entries[0]));
}

// The same qualifying file is used in every row, so only the target decides. Negative and too
// large values have to be refused before anything is written, which is why the refused rows check
// the poison too.
TEST_F(RegisterTest, OnlyRealTargetsAreRecorded) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub.exe");
    const struct {
        TargetIndex target;
        LONG expectedCount;
        const char* comment;
    } rows[] = {
        {TARGET_NONE, 0, "no target"},
        {TARGET_AMBIGUOUS, 0, "ambiguous"},
        {3, 0, "one past the last"},
        {LONG(0x80000000), 0, "most negative"},
        {0, 1, "GameHub"},
        {1, 1, "PromotionHub"},
        {2, 1, "Netplay"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        // Needed in each row: the path is the same throughout, so without the reset it would count
        // as already recorded and the later targets would never be stored.
        ResetRegister();
        RecordTerminatedExecutable(row.target, path.c_str());
        ASSERT_EQ(row.expectedCount, TerminatedExecutables.count);
        if (row.expectedCount == 1) {
            EXPECT_EQ(row.target, TerminatedExecutables.entries[0].target);
        } else {
            EXPECT_TRUE(IsPoisoned(TerminatedExecutables.entries[0]));
        }
    }
}

// The path is the key and letter case does not count. Later calls for the same path change
// nothing, even with another target or after the entry has been archived.
TEST_F(RegisterTest, OneEntryPerPathWhateverItsLetterCase) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub\\GameHub.exe");
    std::wstring upper = path;
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(towupper(c));
    }
    RecordTerminatedExecutable(0, path.c_str());
    ASSERT_EQ(1, TerminatedExecutables.count);
    // A copy, not a reference, so that it still holds the first file information when the entry is
    // compared after the repeated calls.
    const TerminatedExecutable first = TerminatedExecutables.entries[0];

    RecordTerminatedExecutable(0, path.c_str());
    RecordTerminatedExecutable(2, upper.c_str());
    // Marks the entry as archived by hand, to show that the next call neither adds a second entry
    // nor takes the archived one for a free slot.
    TerminatedExecutables.entries[0].archived = 1;
    RecordTerminatedExecutable(0, path.c_str());

    EXPECT_EQ(1, TerminatedExecutables.count);
    EXPECT_EQ(path, std::wstring(TerminatedExecutables.entries[0].imagePath)) << "the first spelling stays";
    EXPECT_EQ(0, TerminatedExecutables.entries[0].target);
    EXPECT_TRUE(SameIdentity(first.fileInfo, TerminatedExecutables.entries[0].fileInfo));
    EXPECT_TRUE(IsPoisoned(TerminatedExecutables.entries[1]));
}

// Fills the register and offers one file more. That file exists and would qualify, so the full
// register is the only reason for refusing it, and the loop at the end makes sure that it did not
// overwrite an earlier entry either.
TEST_F(RegisterTest, TwelveEntriesInOrderAndNoThirteenth) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < MAX_TERMINATED + 1; ++i) {
        paths.push_back(MakeExecutable(L"Games\\Launcher" + std::to_wstring(i) + L"\\Launcher.exe"));
    }
    for (int i = 0; i < MAX_TERMINATED; ++i) {
        // The remainder runs through the valid targets again and again, so neighbouring entries
        // differ and a target stored in the wrong slot is noticed.
        RecordTerminatedExecutable(i % TARGET_COUNT, paths[i].c_str());
    }
    ASSERT_EQ(MAX_TERMINATED, TerminatedExecutables.count);
    TerminatedExecutables.entries[0].archived = 1; // an archived entry frees no slot
    RecordTerminatedExecutable(0, paths[MAX_TERMINATED].c_str());

    EXPECT_EQ(MAX_TERMINATED, TerminatedExecutables.count);
    for (int i = 0; i < MAX_TERMINATED; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(paths[i], std::wstring(TerminatedExecutables.entries[i].imagePath));
        EXPECT_EQ(i % TARGET_COUNT, TerminatedExecutables.entries[i].target);
    }
}

// The same call is made twice, with the flag set and then cleared. Only the flag changes between
// them, so it alone accounts for the refusal, and the second call shows that a refused file can be
// recorded at a later termination.
TEST_F(RegisterTest, NothingIsRecordedWhileAMoveDialogRuns) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub.exe");
    MoveInProgress = 1;
    RecordTerminatedExecutable(0, path.c_str());
    EXPECT_EQ(0, TerminatedExecutables.count);
    EXPECT_TRUE(IsPoisoned(TerminatedExecutables.entries[0]));

    MoveInProgress = 0;
    RecordTerminatedExecutable(0, path.c_str());
    EXPECT_EQ(1, TerminatedExecutables.count) << "the refusal is not remembered";
}

// Four ways to fail although each path ends in .exe: a real file in a backup folder, a folder with
// an .exe name, a file that does not exist, and a path that runs through a file as if it were a
// folder. The count stays at 0 throughout, so no reset is needed between them.
TEST_F(RegisterTest, FilesThatAreNotPlainSingleLinkedExecutables) {
    const std::wstring inBackup = MakeExecutable(L"Games\\Quillmoor_Backup\\GameHub.exe");
    const std::wstring folder = scratch_.Join(L"Games\\Folder.exe");
    ASSERT_TRUE(support::MakeFolders(folder));
    const std::wstring missing = scratch_.Join(L"Games\\Missing.exe");
    const std::wstring underFile = MakeExecutable(L"Games\\NotAFolder.exe") + L"\\GameHub.exe";
    for (const std::wstring& path : {inBackup, folder, missing, underFile}) {
        SCOPED_TRACE(Narrow(path));
        RecordTerminatedExecutable(0, path.c_str());
        EXPECT_EQ(0, TerminatedExecutables.count);
    }
}

// A file with two names is refused under either of them, because moving one name away would leave
// the same file reachable by the other.
TEST_F(RegisterTest, ASecondHardLinkKeepsTheFileOut) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub\\GameHub.exe");
    const std::wstring link = scratch_.Join(L"Games\\Elsewhere.exe");
    // The new name comes first and the existing file second. Both have to lie on the same volume,
    // which holds here because both are in the scratch folder.
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), path.c_str(), nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(support::ReadFileIdentity(path, &info));
    ASSERT_EQ(2u, info.nNumberOfLinks) << "precondition: the system counts the second name";

    RecordTerminatedExecutable(0, path.c_str());
    RecordTerminatedExecutable(0, link.c_str());
    EXPECT_EQ(0, TerminatedExecutables.count);

    // Tested again at the next termination: with the second name gone the file qualifies.
    ASSERT_TRUE(DeleteFileW(link.c_str()));
    RecordTerminatedExecutable(0, path.c_str());
    ASSERT_EQ(1, TerminatedExecutables.count);
    EXPECT_EQ(1u, TerminatedExecutables.entries[0].fileInfo.nNumberOfLinks);
}

// Unix symbolic links to folders, made by the ctest fixture; Wine reports them as reparse points.
TEST_F(RegisterTest, AFolderLinkOnTheWayKeepsTheFileOut) {
    // The links come from a script that runs outside Windows, so there is nothing to test anywhere
    // else. The fixture's scratch folder plays no part here; the files lie below LINKS_ROOT.
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "needs the folder links register_links.sh makes from the Linux side";
    }
    const std::wstring root = LINKS_ROOT;
    const std::wstring real = root + L"\\real\\GameHub\\GameHub.exe";
    const std::wstring throughOuterLink = root + L"\\linked\\GameHub\\GameHub.exe";
    const std::wstring throughInnerLink = root + L"\\real\\Inner\\GameHub.exe";
    for (const wchar_t* link : {L"\\linked", L"\\real\\Inner"}) {
        SCOPED_TRACE(Narrow(link));
        const DWORD attributes = AttributesOf(root + link);
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << "run through ctest: the link fixture makes these";
        ASSERT_NE(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
        ASSERT_NE(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            << "precondition: a link shows as a reparse point";
    }
    // Here INVALID_FILE_ATTRIBUTES needs no check of its own: all its bits are set, so an
    // unreadable folder fails this line too.
    ASSERT_EQ(0u, AttributesOf(root) & FILE_ATTRIBUTE_REPARSE_POINT);
    ASSERT_EQ(0u, AttributesOf(root + L"\\real") & FILE_ATTRIBUTE_REPARSE_POINT);
    ASSERT_TRUE(WriteFileAt(real));
    // The file itself is reachable and plain through both links, so only the folders can refuse it.
    BY_HANDLE_FILE_INFORMATION realInfo, outerInfo, innerInfo;
    ASSERT_TRUE(support::ReadFileIdentity(real, &realInfo));
    ASSERT_TRUE(support::ReadFileIdentity(throughOuterLink, &outerInfo));
    ASSERT_TRUE(support::ReadFileIdentity(throughInnerLink, &innerInfo));
    // Equal identities prove that both links lead to the very file that is recorded at the end
    // through its real path. The refusals in between can therefore not come from the file.
    ASSERT_TRUE(SameIdentity(realInfo, outerInfo));
    ASSERT_TRUE(SameIdentity(realInfo, innerInfo));

    RecordTerminatedExecutable(0, throughOuterLink.c_str());
    RecordTerminatedExecutable(0, throughInnerLink.c_str());
    EXPECT_EQ(0, TerminatedExecutables.count);

    RecordTerminatedExecutable(0, real.c_str());
    ASSERT_EQ(1, TerminatedExecutables.count) << "the file through real folders only";
    EXPECT_EQ(real, std::wstring(TerminatedExecutables.entries[0].imagePath));
    // LINKS_ROOT is not a scratch folder of this test, so the file written into it is removed by
    // hand.
    ASSERT_TRUE(DeleteFileW(real.c_str()));
}

// ---- What Wine cannot show: junctions and the open of the file itself, through patched imports ----------

using GetFileAttributesWFunction = DWORD(WINAPI*)(LPCWSTR);
// Taken from the patch before the code under test runs. The fake calls through it for each folder
// it does not falsify, so it must be set before the first call reaches the fake.
GetFileAttributesWFunction g_realGetFileAttributesW;
std::wstring g_fakedFolder;
DWORD g_fakedAttributes;
std::vector<std::wstring> g_attributeQueries;

// Logs each question and falsifies the answer for one folder only. An empty `g_fakedFolder` equals
// no real path, so then every question goes to the real function. The name must not be null,
// because it is turned into a wstring at once.
DWORD WINAPI FakeGetFileAttributesW(LPCWSTR name) {
    g_attributeQueries.push_back(name);
    if (CompareStringOrdinal(name, -1, g_fakedFolder.c_str(), -1, TRUE) != CSTR_EQUAL) {
        return g_realGetFileAttributesW(name);
    }
    if (g_fakedAttributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_ACCESS_DENIED);
    }
    return g_fakedAttributes;
}

using CreateFileWFunction = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                            HANDLE);
CreateFileWFunction g_realCreateFileW;
// One logged call of CreateFileW. The handle in `result` is only remembered for later checks; the
// log does not own it and must not close it.
struct SeenOpen {
    std::wstring name;
    DWORD access, share, disposition, flags;
    LPSECURITY_ATTRIBUTES security;
    HANDLE templateFile, result;
};
std::vector<SeenOpen> g_opens;

// Changes nothing about the call and logs it afterwards, when the result is known.
HANDLE WINAPI FakeCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    HANDLE result = g_realCreateFileW(name, access, share, security, disposition, flags, templateFile);
    // The values follow the order of the fields in SeenOpen, not that of the parameters:
    // `security` comes after `flags` here. Most neighbours share a type, so the compiler would not
    // notice a swap.
    g_opens.push_back({name, access, share, disposition, flags, security, templateFile, result});
    return result;
}

// Falsifies the attributes of one folder at a time and watches which questions are asked and
// whether the file is opened. The file is created before the patches are applied, so making it
// does not run through fakes whose real functions are not set yet.
TEST_F(RegisterTest, EveryFolderBelowTheRootMustBeARealDirectory) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub\\GameHub.exe");
    // Outermost first, and the rows refer to these positions. The scratch folder lies directly
    // below C:\, so these three are all the folders between the root and the file.
    const std::wstring folders[] = {scratch_.Path(), scratch_.Join(L"Games"),
                                    scratch_.Join(L"Games\\GameHub")};
    support::ImportPatch attributesPatch("kernel32.dll", "GetFileAttributesW",
                                         reinterpret_cast<const void*>(&FakeGetFileAttributesW));
    ASSERT_TRUE(attributesPatch.Applied());
    g_realGetFileAttributesW = attributesPatch.Original<GetFileAttributesWFunction>();
    support::ImportPatch openPatch("kernel32.dll", "CreateFileW",
                                   reinterpret_cast<const void*>(&FakeCreateFileW));
    ASSERT_TRUE(openPatch.Applied());
    g_realCreateFileW = openPatch.Original<CreateFileWFunction>();

    const struct {
        int folder;
        DWORD attributes;
        LONG expectedCount;
        const char* comment;
    } rows[] = {
        {0, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, "outermost folder a junction"},
        {1, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, "middle folder a junction"},
        {2, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, "the file's own folder a junction"},
        {2, FILE_ATTRIBUTE_REPARSE_POINT, 0, "a reparse point that is not a folder"},
        {1, FILE_ATTRIBUTE_NORMAL, 0, "not a folder"},
        {1, FILE_ATTRIBUTE_ARCHIVE, 0, "a file"},
        {0, INVALID_FILE_ATTRIBUTES, 0, "unreadable"},
        {1, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 1,
         "other attributes"},
        {-1, 0, 1, "nothing faked"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        ResetRegister();
        // The row with -1 falsifies nothing and is the control: the same file is recorded when
        // each folder answers for itself.
        g_fakedFolder = row.folder >= 0 ? folders[row.folder] : L"";
        g_fakedAttributes = row.attributes;
        g_attributeQueries.clear();
        g_opens.clear();

        RecordTerminatedExecutable(0, path.c_str());

        EXPECT_EQ(row.expectedCount, TerminatedExecutables.count);
        // Outermost first, the drive root never, and no further once a folder fails.
        const size_t asked = row.expectedCount == 1 ? 3 : static_cast<size_t>(row.folder) + 1;
        // Has to be an ASSERT, because the loop below reads that many elements of the list.
        ASSERT_EQ(asked, g_attributeQueries.size());
        for (size_t i = 0; i < asked; ++i) {
            EXPECT_EQ(folders[i], g_attributeQueries[i]);
        }
        EXPECT_EQ(row.expectedCount == 1 ? 1u : 0u, g_opens.size())
            << "the file is opened only after its folders";
    }
    g_fakedFolder.clear();
}

using GetFileInformationFunction = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
GetFileInformationFunction g_realGetFileInformation;
// Each value changes one property of an otherwise real answer, so a refusal can be traced to that
// property alone.
enum class InfoChange {
    None,
    Fail,
    AddReparsePoint,
    AddDirectory,
    ZeroIndex,
    HighIndexOnly,
    LowIndexOnly,
    NoLinks
};
InfoChange g_infoChange;

// Asks the real function first and then alters its answer, except for Fail, which returns before
// `info` is filled in. A failure of the real function is passed on unchanged.
BOOL WINAPI FakeGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    if (g_infoChange == InfoChange::Fail) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!g_realGetFileInformation(file, info)) {
        return FALSE;
    }
    switch (g_infoChange) {
    case InfoChange::AddReparsePoint:
        info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        break;
    case InfoChange::AddDirectory:
        info->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
        break;
    case InfoChange::ZeroIndex:
        info->nFileIndexHigh = 0;
        info->nFileIndexLow = 0;
        break;
    // Together with ZeroIndex and LowIndexOnly this shows that the two halves are judged as one
    // number: only both being 0 counts as no index. The 7 is merely some value other than 0.
    case InfoChange::HighIndexOnly:
        info->nFileIndexHigh = 7;
        info->nFileIndexLow = 0;
        break;
    case InfoChange::LowIndexOnly:
        info->nFileIndexHigh = 0;
        info->nFileIndexLow = 7;
        break;
    // The hard link test refuses a count of 2 and this case a count of 0, so the count has to be
    // exactly 1.
    case InfoChange::NoLinks:
        info->nNumberOfLinks = 0;
        break;
    default:
        break;
    }
    return TRUE;
}

// The folders are real here and only the answer about the opened file is altered. Each row checks
// how the file was opened, whether its identity was accepted and whether the handle was closed,
// also in the rows that refuse it.
TEST_F(RegisterTest, OpensTheFileItselfJudgesItsIdentityAndClosesIt) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub\\GameHub.exe");
    support::ImportPatch openPatch("kernel32.dll", "CreateFileW",
                                   reinterpret_cast<const void*>(&FakeCreateFileW));
    ASSERT_TRUE(openPatch.Applied());
    g_realCreateFileW = openPatch.Original<CreateFileWFunction>();
    support::ImportPatch infoPatch("kernel32.dll", "GetFileInformationByHandle",
                                   reinterpret_cast<const void*>(&FakeGetFileInformationByHandle));
    ASSERT_TRUE(infoPatch.Applied());
    g_realGetFileInformation = infoPatch.Original<GetFileInformationFunction>();

    const struct {
        InfoChange change;
        LONG expectedCount;
        const char* comment;
    } rows[] = {
        {InfoChange::None, 1, "a plain file"},
        {InfoChange::Fail, 0, "identity unreadable"},
        {InfoChange::AddReparsePoint, 0, "the file is a link"},
        {InfoChange::AddDirectory, 0, "a folder"},
        {InfoChange::ZeroIndex, 0, "no file index"},
        {InfoChange::HighIndexOnly, 1, "file index in the high half only"},
        {InfoChange::LowIndexOnly, 1, "file index in the low half only"},
        {InfoChange::NoLinks, 0, "no link count"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        ResetRegister();
        g_infoChange = row.change;
        g_opens.clear();

        RecordTerminatedExecutable(2, path.c_str());

        EXPECT_EQ(row.expectedCount, TerminatedExecutables.count);
        // Also guards the reference to element 0 below. A second open would be a second lookup of
        // the name and could reach another file than the one that was judged.
        ASSERT_EQ(1u, g_opens.size());
        const SeenOpen& open = g_opens[0];
        EXPECT_EQ(path, open.name);
        // Reading attributes is all the access that GetFileInformationByHandle needs, and with
        // full sharing the open does not keep other programs from reading, writing, renaming or
        // deleting the file.
        EXPECT_EQ(static_cast<DWORD>(FILE_READ_ATTRIBUTES), open.access);
        EXPECT_EQ(static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), open.share);
        EXPECT_EQ(nullptr, open.security);
        EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), open.disposition);
        // With this flag a link as the last component is opened itself, so its reparse attribute
        // can be seen; without it the link's target would be judged instead.
        // FILE_FLAG_BACKUP_SEMANTICS is absent, so CreateFileW opens no folders.
        EXPECT_EQ(static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT), open.flags);
        EXPECT_EQ(nullptr, open.templateFile);
        // The open must have succeeded for the next check to mean anything, since
        // GetHandleInformation would fail for an invalid handle as well.
        ASSERT_NE(INVALID_HANDLE_VALUE, open.result);
        DWORD handleFlags = 0;
        EXPECT_FALSE(GetHandleInformation(open.result, &handleFlags)) << "the handle is closed on every path";
        // The altered index must turn up in the register, so the stored information is the same
        // answer that was judged and not the result of another query.
        if (row.change == InfoChange::HighIndexOnly) {
            EXPECT_EQ(7u, TerminatedExecutables.entries[0].fileInfo.nFileIndexHigh)
                << "fileInfo is what was read";
        }
    }
    g_infoChange = InfoChange::None;
}

// Real drives of the prefix, not the patch: a launcher terminated on a network, optical or removable
// drive is not recorded, one on a RAM disk is.
TEST_F(RegisterTest, OnRealDrivesOfOtherTypesOnlyTheRamDiskIsRecorded) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "needs the Wine prefix's drive letters N: O: R: M: and their types "
                        "(tools/with-wine.sh, tools/wine-drives.reg)";
    }
    // Each drive gets its own scratch folder and a register that is emptied again, so the count
    // belongs to that drive alone. A real file is written every time, which leaves the drive type
    // as the reason for a refusal.
    for (const support::TestDrive& drive : support::TEST_DRIVES) {
        SCOPED_TRACE(drive.name);
        ASSERT_EQ(drive.type, GetDriveTypeW(drive.root)) << "precondition: the prefix's " << drive.name;
        // Takes the first two characters of the root, "N:" out of "N:\", which is the form the
        // fixture uses for C: too. GetDriveTypeW above needs the whole root with its backslash.
        support::TempFolder scratch(std::wstring(drive.root, 2));
        ASSERT_TRUE(scratch.Created());
        const std::wstring path = scratch.Join(L"게임\\GameHub\\GameHub.exe");
        ASSERT_TRUE(WriteFileAt(path));
        ResetRegister();

        RecordTerminatedExecutable(0, path.c_str());

        // Every type but the RAM disk is expected to be refused, so this holds only as long as
        // TEST_DRIVES lists no fixed drive.
        const LONG expected = drive.type == DRIVE_RAMDISK ? 1 : 0;
        // Compared without reducing the result first, so here the answer for an accepted path has
        // to be exactly 1.
        EXPECT_EQ(expected, IsArchivablePath(path.c_str()));
        ASSERT_EQ(expected, TerminatedExecutables.count);
        if (expected == 1) {
            EXPECT_EQ(path, std::wstring(TerminatedExecutables.entries[0].imagePath));
        }
    }
}

// ---- Short (8.3) names: the same file under another text ------------------------------------------------

std::wstring Upper(std::wstring text) {
    // Works on its own copy, character by character, so the caller's text and the length stay as
    // they were. Comparing two results of this function ignores letter case.
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towupper(c));
    }
    return text;
}

// Wine gives names that are not 8.3 themselves a short name, as Windows does on a volume that makes them,
// and opens files through it.
TEST_F(RegisterTest, OnlyThePathsLongFormIsRegistered) {
    // Both folder names are longer than eight characters, so they can have a short form that
    // differs. A name like GameHub fits 8.3 already and would show nothing.
    const std::wstring inBackup = MakeExecutable(L"Games\\Quillmoor_Backup\\GameHub.exe");
    const std::wstring launcher = MakeExecutable(L"Games\\PromotionHub\\PromotionHub.exe");
    wchar_t shortBackup[MAX_PATH];
    wchar_t shortLauncher[MAX_PATH];
    ASSERT_NE(0u, GetShortPathNameW(inBackup.c_str(), shortBackup, MAX_PATH));
    ASSERT_NE(0u, GetShortPathNameW(launcher.c_str(), shortLauncher, MAX_PATH));
    // Without short names both forms are the same text and there is nothing to test on that
    // volume. Under Wine the test is not skipped, so missing short names fail at the preconditions
    // below.
    if (!support::RunsUnderWine() &&
        (Upper(shortBackup) == Upper(inBackup) || Upper(shortLauncher) == Upper(launcher))) {
        GTEST_SKIP() << "the volume makes no 8.3 short names";
    }
    // Preconditions: the short forms hide the protected name, pass the path rules and reach the same files.
    ASSERT_EQ(std::wstring::npos, Upper(shortBackup).find(L"QUILLMOOR_BACKUP")) << Narrow(shortBackup);
    ASSERT_NE(Upper(launcher), Upper(shortLauncher));
    // Shows that the refusal further down does not come from the text: the short form no longer
    // contains the protected name, so only a comparison with the long form can give it away.
    ASSERT_NE(0, IsArchivablePath(shortBackup)) << "the text rules alone let it pass";
    for (const auto& pair : {std::make_pair(inBackup, std::wstring(shortBackup)),
                             std::make_pair(launcher, std::wstring(shortLauncher))}) {
        BY_HANDLE_FILE_INFORMATION longInfo, shortInfo;
        ASSERT_TRUE(support::ReadFileIdentity(pair.first, &longInfo));
        ASSERT_TRUE(support::ReadFileIdentity(pair.second, &shortInfo)) << Narrow(pair.second);
        ASSERT_TRUE(SameIdentity(longInfo, shortInfo));
    }

    RecordTerminatedExecutable(0, shortBackup);
    EXPECT_EQ(0, TerminatedExecutables.count) << "a file in a backup folder reached through its short name";
    RecordTerminatedExecutable(1, shortLauncher);
    EXPECT_EQ(0, TerminatedExecutables.count) << "a short name";
    // The long form counts even in other letter case, so the comparison that keeps short names out
    // must ignore case. It is recorded only now, after both short names were refused into an empty
    // register.
    RecordTerminatedExecutable(1, Upper(launcher).c_str());
    ASSERT_EQ(1, TerminatedExecutables.count) << "the long form in other letter case is still the long form";
    // By now the file has its entry under the long form, and its short form must still not add
    // another.
    RecordTerminatedExecutable(1, shortLauncher);
    EXPECT_EQ(1, TerminatedExecutables.count) << "one file, one entry";
}

std::wstring g_longPath;
// 0 means that the fake succeeds; any other value is set as the last error and makes it fail.
DWORD g_longPathError;
UINT g_longPathCalls;

// Ignores the path it is asked about and answers from the globals. As with the real function, 0
// means failure and a result not below the capacity means that nothing was copied, so a caller
// must check for both before it reads the buffer.
DWORD WINAPI FakeGetLongPathNameW(LPCWSTR, LPWSTR buffer, DWORD capacityChars) {
    ++g_longPathCalls;
    if (g_longPathError != 0) {
        SetLastError(g_longPathError);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(g_longPath.size());
    if (length >= capacityChars) {
        return length + 1; // the size needed, terminator included
    }
    std::memcpy(buffer, g_longPath.c_str(), (length + 1) * sizeof(wchar_t));
    return length;
}

// The path itself qualifies in every row; only the reported long form changes. A form that fails
// to arrive, does not fit or differs in more than letter case leads to a refusal, so a doubtful
// path is left out and never recorded on trust.
TEST_F(RegisterTest, AnUnreadableOrOverlongLongFormRefuses) {
    const std::wstring path = MakeExecutable(L"Games\\GameHub\\GameHub.exe");
    support::ImportPatch patch("kernel32.dll", "GetLongPathNameW",
                               reinterpret_cast<const void*>(&FakeGetLongPathNameW));
    ASSERT_TRUE(patch.Applied());
    // clang-format off
    const struct { std::wstring longPath; DWORD error; LONG expectedCount; const char* comment; } rows[] = {
        {path, 0, 1, "the path is its own long form"},
        {Upper(path), 0, 1, "the long form differs in letter case only"},
        {L"", ERROR_ACCESS_DENIED, 0, "the long form cannot be read"},
        {path + std::wstring(300, L'x'), 0, 0, "the long form is longer than MAX_PATH"},
        {scratch_.Join(L"Games\\GameHub Launcher\\GameHub.exe"), 0, 0, "the path holds a short name"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        ResetRegister();
        g_longPath = row.longPath;
        g_longPathError = row.error;
        g_longPathCalls = 0;
        RecordTerminatedExecutable(0, path.c_str());
        EXPECT_EQ(row.expectedCount, TerminatedExecutables.count);
        // One call even when the answer does not fit: the code does not try again with a larger
        // buffer, since a long form beyond MAX_PATH could not be the path in question.
        EXPECT_EQ(1u, g_longPathCalls);
    }
    // Puts the fake back to succeeding, because the error is global and would outlast this test.
    g_longPathError = 0;
}

} // namespace
