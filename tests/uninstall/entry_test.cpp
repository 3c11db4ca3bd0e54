// The analysis of one uninstall registration against real registry keys: each case writes its values
// into a scratch key under HKEY_CURRENT_USER, opens it for query only, as the scan does, and deletes it
// afterwards. The programs named by the commands are real files in a scratch folder on C:, so the
// existence check sees what it would see on a PC. System-directory and Windows-directory failures come
// from import patches.
#include "uninstall/uninstall.h"

#include "tests/support/support.h"
#include "tests/support/wine_mounts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Writes uninstall registrations into the registry and compares the verdict on them with an
// expected one. A row holds a key name, a target, values and the expected result; ExpectAnalysis
// stores it through a ScratchEntry, fills the shared Result with junk, calls AnalyzeUninstallEntry
// and checks the fields. The AnalyzeEntry fixture makes the program files first, so that commands
// can name files that exist. Path tests go through ExpectSpellings, which also confirms whether a
// spelling reaches its file. The replacement system functions read a shared length or pointer,
// which must be set before the analysis runs.
const wchar_t SCRATCH_ROOT[] = L"Software\\QuillmoorControl.Tests";
// GUID_LOWER is this same code in lower case, for rows where key name and command differ in case
// alone. OTHER_GUID is another code of the same form, 38 characters with its braces.
const wchar_t GUID_KEY[] = L"{2F1C3D4E-5A6B-47C8-9D0E-1F2A3B4C5D6E}";
const wchar_t GUID_LOWER[] = L"{2f1c3d4e-5a6b-47c8-9d0e-1f2a3b4c5d6e}";
const wchar_t OTHER_GUID[] = L"{00000000-1111-2222-3333-444444444444}";
// Result.note points here before a call. The check afterwards expects a null pointer or
// NOTE_CHECK_UNINSTALLER, so a note that was left alone fails.
const wchar_t POISON_NOTE[] = L"poison";

// One registry value as a type and raw bytes. Keeping the bytes apart from any text lets a row
// store odd forms: a string without terminator, an odd byte count or a DWORD of 2 bytes.
struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> bytes;
};

// Takes the bytes as given; no terminator is added, and the size is not compared with the type.
Value Raw(const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes) {
    return {name, type, bytes};
}

// The characters as stored, with `terminators` zero characters behind them.
std::vector<BYTE> TextBytes(const std::wstring& text, int terminators = 1) {
    // The vector starts as zeros, so the terminators are the part that the copy leaves untouched.
    // L"abc" gives 8 bytes with one terminator, 6 with none and 10 with two.
    std::vector<BYTE> bytes((text.size() + terminators) * sizeof(wchar_t), 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

// A text has an even number of bytes, so one more makes the count odd, a form that ReadRegString
// refuses. The parameter is a copy, and the caller's vector stays as it was.
std::vector<BYTE> OneByteMore(std::vector<BYTE> bytes) {
    bytes.push_back('x');
    return bytes;
}

Value Sz(const std::wstring& name, const std::wstring& text) {
    return {name, REG_SZ, TextBytes(text)};
}

Value ExpandSz(const std::wstring& name, const std::wstring& text) {
    return {name, REG_EXPAND_SZ, TextBytes(text)};
}

// Copies the number's own bytes in the machine's order, so 1 is stored as the four bytes 1, 0, 0,
// 0.
Value Dword(const std::wstring& name, DWORD number) {
    std::vector<BYTE> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return {name, REG_DWORD, bytes};
}

// UninstallString is the value that the analysis takes its command from. Rows that need a type
// other than REG_SZ build the value themselves.
Value Command(const std::wstring& text) {
    return Sz(L"UninstallString", text);
}

// Makes wide text printable in a test message: a character outside U+0020 to U+007E becomes a
// question mark, so 게임 prints as two of them. Some rows hold commands of about 2000 characters,
// hence the cut at 160.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out.size() > 160 ? out.substr(0, 160) + "..." : out;
}

// The call returns the length without the terminator, and this becomes the length of the string; a
// failed call returns 0 and so gives an empty string.
std::wstring SystemDirectoryText() {
    wchar_t text[MAX_PATH];
    return std::wstring(text, GetSystemDirectoryW(text, MAX_PATH));
}

std::wstring WindowsDirectoryText() {
    wchar_t text[MAX_PATH];
    return std::wstring(text, GetWindowsDirectoryW(text, MAX_PATH));
}

// The 64-bit Program Files folder, as the system names it in the environment.
std::wstring ProgramFilesFolder() {
    wchar_t text[MAX_PATH];
    const DWORD chars = GetEnvironmentVariableW(L"ProgramFiles", text, MAX_PATH);
    // A variable that is not set returns 0, and a value that does not fit returns the size needed,
    // which is above MAX_PATH. Both lead to the usual path.
    return chars > 0 && chars < MAX_PATH ? std::wstring(text, chars) : std::wstring(L"C:\\Program Files");
}

// Changes a to z alone; Hangul, digits and separators stay as they are. That is enough for
// comparing paths without regard to case and for writing switches in upper case.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return text;
}

// One entry key under the scratch root, written with the row's values, deleted with everything in it at
// the end of the scope. `Key()` is a second handle opened for query only.
//
// RegSetValueExW adds a terminator to a string whose counted bytes end in a character other than zero
// when the character after them is zero (Wine does, as Windows does). Each value is written from a buffer
// with a non-zero character after its counted bytes, and the stored size is read back, so that a value
// "without terminator" is stored without one.
class ScratchEntry {
  public:
    // The ASSERT macros cannot be used in a constructor, so a failure is recorded in problem_ and
    // the caller has to ask Ready(). The values are written through one handle, which is closed
    // before the query handle is opened; the code under test thus gets finished values and no
    // right to write.
    ScratchEntry(const std::wstring& keyName, const std::vector<Value>& values) {
        path_ = std::wstring(SCRATCH_ROOT) + L"\\" + keyName;
        HKEY writable = NULL;
        // KEY_QUERY_VALUE is needed beside KEY_SET_VALUE because WriteValue reads the stored size
        // back through the same handle.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                            nullptr, &writable, nullptr) != ERROR_SUCCESS) {
            problem_ = "the key was not created";
            return;
        }
        // Set before the values are written, so the destructor deletes the key even when one of
        // them fails.
        created_ = true;
        for (const Value& value : values) {
            // After the first failure the remaining values are skipped, which keeps that failure
            // as the one reported.
            if (problem_.empty()) {
                problem_ = WriteValue(writable, value);
            }
        }
        RegCloseKey(writable);
        if (problem_.empty() && RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0,
                                              KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key_) != ERROR_SUCCESS) {
            problem_ = "the key was not opened for query";
        }
    }
    ~ScratchEntry() {
        // The handle is closed before the deletion, because Windows keeps a deleted key in being
        // until its last handle is closed.
        if (key_ != NULL) {
            RegCloseKey(key_);
        }
        if (created_) {
            RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, SCRATCH_ROOT); // fails while another case's key is in it
        }
    }
    // A copy would close the same handle and delete the same key a second time.
    ScratchEntry(const ScratchEntry&) = delete;
    ScratchEntry& operator=(const ScratchEntry&) = delete;

    bool Ready() const {
        return problem_.empty();
    }
    // What went wrong in the set-up, empty when nothing did.
    const std::string& Problem() const {
        return problem_;
    }
    // The object keeps ownership: the handle is valid until the end of its scope and is meant to
    // be used after Ready() has returned true.
    HKEY Key() const {
        return key_;
    }

  private:
    // Returns an empty string on success, otherwise a sentence for the test output.
    static std::string WriteValue(HKEY key, const Value& value) {
        std::vector<BYTE> buffer = value.bytes;
        // The two bytes form the character Z behind the counted part. For abc without terminator,
        // 6 bytes are counted and bytes 6 and 7 are 'Z' and 0; the system finds no zero character
        // there and leaves the size at 6.
        buffer.push_back('Z');
        buffer.push_back(0);
        const DWORD countedBytes = static_cast<DWORD>(value.bytes.size());
        if (RegSetValueExW(key, value.name.c_str(), 0, value.type, buffer.data(), countedBytes) !=
            ERROR_SUCCESS) {
            return "value " + Narrow(value.name) + " was not written";
        }
        DWORD storedBytes = 0;
        // With a null data pointer the query returns the size alone. If it differs from the count
        // passed in, the row would test another value than its comment says, so this is a set-up
        // problem.
        if (RegQueryValueExW(key, value.name.c_str(), nullptr, nullptr, nullptr, &storedBytes) !=
                ERROR_SUCCESS ||
            storedBytes != countedBytes) {
            return "value " + Narrow(value.name) + " holds " + std::to_string(storedBytes) + " bytes, not " +
                   std::to_string(countedBytes);
        }
        return std::string();
    }

    std::wstring path_;
    bool created_ = false;
    std::string problem_;
    HKEY key_ = NULL;
};

// A failed open counts as a missing key, whatever the error was. The handle is closed at once, so
// the check itself does not hold the key.
bool KeyExists(const std::wstring& path) {
    HKEY key = NULL;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// One shared result, overwritten by each analysis. PoisonResult has to run before the call, or a
// field that was not written could still hold the right answer from the row before.
UninstallCandidate Result;

// 9 is neither of the two answers a row expects, and the three texts are filled to their last
// character without a terminator. A refusal that did not empty a text would leave these letters
// and fail the comparison. The 7 in found must come back unchanged.
void PoisonResult() {
    Result.found = 7;
    Result.runnable = 9;
    Result.isWindowsInstaller = 9;
    std::wmemset(Result.programPath, L'p', UNINSTALL_COMMAND_CHARS);
    std::wmemset(Result.parameters, L'a', UNINSTALL_COMMAND_CHARS);
    std::wmemset(Result.publisher, L'u', UNINSTALL_PUBLISHER_CHARS);
    Result.note = POISON_NOTE;
}

// In the rows here a refused entry has empty parameters. Its program may still be filled, when it
// had been split from the command before it was turned down.
struct Expected {
    int runnable;
    int windowsInstaller;
    std::wstring program;
    std::wstring parameters;
};

// keyName serves twice: it names the key under the scratch root, and it is passed to the analysis,
// which compares it with the product code in an installer command. Target 5 is used for a target
// without program names of its own.
struct Row {
    std::wstring keyName;
    TargetIndex target;
    std::vector<Value> values;
    Expected expected;
    const char* comment;
};

// Judges one row's entry and checks every field of the result; `publisher` is what the entry's
// Publisher value should give.
void ExpectAnalysis(const Row& row, const std::wstring& publisher = L"") {
    SCOPED_TRACE(std::string(row.comment) + " [" + Narrow(row.keyName) + "]");
    ScratchEntry entry(row.keyName, row.values);
    // A failed ASSERT returns from this helper alone, so the calling loop goes on with its next
    // row.
    ASSERT_TRUE(entry.Ready()) << entry.Problem();
    PoisonResult();
    AnalyzeUninstallEntry(entry.Key(), row.keyName.c_str(), row.target, &Result);
    EXPECT_EQ(7, Result.found) << "found belongs to the scan";
    EXPECT_EQ(row.expected.runnable, Result.runnable);
    EXPECT_EQ(row.expected.windowsInstaller, Result.isWindowsInstaller);
    EXPECT_EQ(row.expected.program, std::wstring(Result.programPath)) << Narrow(Result.programPath);
    EXPECT_EQ(row.expected.parameters, std::wstring(Result.parameters)) << Narrow(Result.parameters);
    EXPECT_EQ(publisher, std::wstring(Result.publisher));
    // Addresses are compared here, not texts: an accepted entry has a null note, and a refused one
    // must point to NOTE_CHECK_UNINSTALLER itself.
    EXPECT_EQ(row.expected.runnable == 1 ? nullptr : NOTE_CHECK_UNINSTALLER, Result.note);
}

// Scratch programs: every file the rows name, so that a refusal comes from the rule and not from a
// missing file.
class AnalyzeEntry : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no entry is judged against
        // an incomplete folder.
        ASSERT_TRUE(folder_.Created());
        d_ = folder_.Path();
        const wchar_t* const files[] = {L"unins000.exe",
                                        L"uninstall.exe",
                                        L"uninst.exe",
                                        L"uninstaller.exe",
                                        L"unwise.exe",
                                        L"unins.exe",
                                        L"unins12345.exe",
                                        L"unins0a1.exe",
                                        L"setup.exe",
                                        L"update.exe",
                                        L"installer.exe",
                                        L"GameHub.exe",
                                        L"PromotionHub.exe",
                                        L"other.exe",
                                        L"install.exe",
                                        L"Game Hub\\unins000.exe",
                                        L"a.exeb\\uninstall.exe",
                                        L".config\\unins000.exe",
                                        L"게임 폴더\\unins000.exe",
                                        L"sub\\keep.txt"};
        for (const wchar_t* file : files) {
            const std::wstring relative = file;
            const size_t slash = relative.rfind(L'\\');
            if (slash != std::wstring::npos) {
                ASSERT_TRUE(folder_.MakeFolder(relative.substr(0, slash)));
            }
            ASSERT_TRUE(folder_.WriteFile(relative, "MZ"));
        }
        // A folder with the name of an uninstaller: the path exists, but it is no file and has to
        // be refused.
        ASSERT_TRUE(folder_.MakeFolder(L"folder\\unins000.exe"));
    }

    // Builds the path without checking it, so rows can also name files that do not exist, such as
    // unins001.exe.
    std::wstring Program(const std::wstring& relative) const {
        return d_ + L"\\" + relative;
    }

    support::TempFolder folder_{L"C:"};
    std::wstring d_;
};

TEST_F(AnalyzeEntry, FlagsRefuseOnlyAsADwordOfOne) {
    const std::wstring program = Program(L"unins000.exe");
    const Value command = Command(L"\"" + program + L"\" /LOG");
    const Expected accepted = {1, 0, program, L"/LOG"};
    // The program stays empty too, although the command is a good one: a set flag ends the
    // analysis before the command counts.
    const Expected refusedEarly = {0, 0, L"", L""};
    // Its first four bytes equal a DWORD of 1, so a check that ignored type and size would take it
    // for a set flag.
    const Value qwordOne = Raw(L"NoRemove", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {command},                                                   accepted,     "no flags"},
        {L"GameHub", 0, {command, Dword(L"NoRemove", 1)},                            refusedEarly, "NoRemove 1"},
        {L"GameHub", 0, {command, Dword(L"SystemComponent", 1)},                     refusedEarly, "SystemComponent 1"},
        {L"GameHub", 0, {command, Dword(L"NoRemove", 0)},                            accepted,     "NoRemove 0"},
        {L"GameHub", 0, {command, Dword(L"NoRemove", 2)},                            accepted,     "NoRemove 2"},
        {L"GameHub", 0, {command, Dword(L"NoRemove", 0xFFFFFFFF)},                   accepted,     "NoRemove all bits"},
        {L"GameHub", 0, {command, Dword(L"SystemComponent", 2)},                     accepted,     "SystemComponent 2"},
        {L"GameHub", 0, {command, Sz(L"NoRemove", L"1")},                            accepted,     "NoRemove as a string"},
        {L"GameHub", 0, {command, Sz(L"SystemComponent", L"1")},                     accepted,     "SystemComponent as a string"},
        {L"GameHub", 0, {command, qwordOne},                                         accepted,     "NoRemove as a QWORD of 1"},
        {L"GameHub", 0, {command, Raw(L"NoRemove", REG_BINARY, {1, 0, 0, 0})},       accepted,     "NoRemove as 4 binary bytes"},
        {L"GameHub", 0, {command, Raw(L"NoRemove", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1})}, accepted, "NoRemove big-endian 1"},
        {L"GameHub", 0, {command, Raw(L"NoRemove", REG_DWORD, {1, 0})},              accepted,     "NoRemove DWORD of 2 bytes"},
        {L"GameHub", 0, {command, Raw(L"NoRemove", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0})}, accepted, "NoRemove DWORD of 8 bytes"},
        {GUID_KEY,   0, {command, Dword(L"NoRemove", 1), Dword(L"WindowsInstaller", 1)}, refusedEarly, "NoRemove before WindowsInstaller"},
        {GUID_KEY,   0, {command, Dword(L"SystemComponent", 1), Dword(L"WindowsInstaller", 1)}, refusedEarly, "SystemComponent before WindowsInstaller"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ExpectAnalysis(row);
    }
}

// Asks ReadRegFlag directly, where the test before sees its effect on the verdict. 0x101 has a low
// byte of 1 and catches a comparison of one byte. The rows of 3 and 5 bytes begin like a set flag
// and differ from it in size alone. The last row stores G while F is asked for.
TEST_F(AnalyzeEntry, ReadRegFlagAnswersOneOnlyForAFourByteDwordOfOne) {
    struct FlagRow {
        std::vector<Value> values;
        int expected;
        const char* comment;
    };
    // clang-format off
    const FlagRow rows[] = {
        {{Dword(L"F", 1)},                                          1, "DWORD 1"},
        {{Dword(L"F", 0)},                                          0, "DWORD 0"},
        {{Dword(L"F", 2)},                                          0, "DWORD 2"},
        {{Dword(L"F", 0x101)},                                      0, "DWORD 257"},
        {{Raw(L"F", REG_DWORD, {1, 0, 0})},                         0, "DWORD of 3 bytes"},
        {{Raw(L"F", REG_DWORD, {1, 0, 0, 0, 0})},                   0, "DWORD of 5 bytes"},
        {{Raw(L"F", REG_DWORD, {})},                                0, "DWORD of 0 bytes"},
        {{Raw(L"F", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0})},          0, "QWORD 1"},
        {{Raw(L"F", REG_BINARY, {1, 0, 0, 0})},                     0, "binary 1"},
        {{Raw(L"F", REG_DWORD_BIG_ENDIAN, {1, 0, 0, 0})},           0, "big-endian type with the bytes of 1"},
        {{Sz(L"F", L"1")},                                          0, "string 1"},
        {{Raw(L"F", REG_NONE, {1, 0, 0, 0})},                       0, "no type"},
        {{Dword(L"G", 1)},                                          0, "missing value"},
    };
    // clang-format on
    for (const FlagRow& row : rows) {
        SCOPED_TRACE(row.comment);
        ScratchEntry entry(L"flags", row.values);
        ASSERT_TRUE(entry.Ready()) << entry.Problem();
        EXPECT_EQ(row.expected, ReadRegFlag(entry.Key(), L"F"));
    }
}

TEST_F(AnalyzeEntry, ReadRegStringChecksTypeByteCountAndTerminator) {
    // Counted in characters, terminator included, so seven characters are the longest text.
    // abcdefg with its terminator takes 16 bytes and just fits; without one it takes 14, and the
    // function adds it. abcdefgh without a terminator takes 16 bytes as well, but leaves no room
    // for one and is refused.
    const DWORD capacity = 8;
    struct StringRow {
        Value value;
        int expected;
        std::wstring text; // the buffer as a zero-terminated text afterwards
        const char* comment;
    };
    // clang-format off
    const StringRow rows[] = {
        {Sz(L"V", L"abc"),                                         1, L"abc",     "REG_SZ"},
        {ExpandSz(L"V", L"%TEMP%"),                                1, L"%TEMP%",  "REG_EXPAND_SZ is not expanded here"},
        {Sz(L"V", L""),                                            1, L"",        "empty string"},
        {Raw(L"V", REG_SZ, {}),                                    1, L"",        "no bytes at all"},
        {Sz(L"V", L"게임허브"),                                     1, L"게임허브", "Hangul"},
        {Sz(L"V", L"abcdefg"),                                     1, L"abcdefg", "7 characters and terminator fill the buffer"},
        {Raw(L"V", REG_SZ, TextBytes(L"abcdefg", 0)),              1, L"abcdefg", "7 characters without terminator get one"},
        {Raw(L"V", REG_SZ, TextBytes(L"abcdefgh", 0)),             0, L"",        "8 characters without terminator fill the buffer"},
        {Sz(L"V", L"abcdefgh"),                                    0, L"",        "8 characters and terminator do not fit"},
        {Raw(L"V", REG_SZ, TextBytes(L"abc", 2)),                  1, L"abc",     "two terminators"},
        {Raw(L"V", REG_SZ, {'a', 0, 'b', 0, 'c'}),                 0, L"",        "odd byte count"},
        {Raw(L"V", REG_SZ, {'a'}),                                 0, L"",        "one byte"},
        {Raw(L"V", REG_SZ, TextBytes(std::wstring(L"ab\0cd", 5))), 1, L"ab",      "embedded zero ends the text"},
        {Raw(L"V", REG_MULTI_SZ, TextBytes(L"abc", 2)),            0, L"",        "REG_MULTI_SZ"},
        {Raw(L"V", REG_BINARY, TextBytes(L"abc")),                 0, L"",        "REG_BINARY holding a text"},
        {Dword(L"V", 1),                                           0, L"",        "REG_DWORD"},
        {Sz(L"W", L"abc"),                                         0, L"",        "missing value"},
    };
    // clang-format on
    for (const StringRow& row : rows) {
        SCOPED_TRACE(row.comment);
        ScratchEntry entry(L"strings", {row.value});
        ASSERT_TRUE(entry.Ready()) << entry.Problem();
        // Four characters more than the capacity passed to the function. They hold # before the
        // call, so a write past the end is seen by the loop that checks them.
        wchar_t buffer[capacity + 4];
        std::wmemset(buffer, L'#', capacity + 4);
        EXPECT_EQ(row.expected, ReadRegString(entry.Key(), L"V", buffer, capacity));
        // A refused value must leave an empty text, not the # characters or a part of the value.
        EXPECT_EQ(row.text, std::wstring(buffer));
        for (DWORD i = capacity; i < capacity + 4; ++i) {
            ASSERT_EQ(L'#', buffer[i]) << "written beyond the capacity at " << i;
        }
    }
}

// Two ways lead to the removal: the WindowsInstaller flag on a key named by a product code, or a
// command that runs msiexec with a short switch and a braced code. The flag without such a key
// leaves the decision to the command. When key and command both have a code, they must agree apart
// from case; with OTHER_GUID the entry is refused and the program stays as registered.
TEST_F(AnalyzeEntry, WindowsInstallerEntriesBecomeTheSystemMsiexecRemoval) {
    // Built from the system directory and not taken from the registration: the row with
    // D:/tools/msiexec.exe ends at this program too.
    const std::wstring msiexec = SystemDirectoryText() + L"\\msiexec.exe";
    // The arguments are built anew as well. Whether the command has /I, -x or a /qn behind the
    // code, the result is the same /x, code and /norestart.
    const std::wstring removal = std::wstring(L"/x ") + GUID_KEY + L" /norestart";
    const Expected msi = {1, 1, msiexec, removal};
    const Value flag = Dword(L"WindowsInstaller", 1);
    // As a std::wstring the code can be cut: substr(1, 36) drops both braces of the 38 characters,
    // and substr(0, 30) ends within the last group.
    const std::wstring code = GUID_KEY;
    const std::wstring unins = Program(L"unins000.exe");
    // clang-format off
    const Row rows[] = {
        {GUID_KEY,   0, {flag},                                                 msi, "flag and GUID key, no command"},
        {GUID_KEY,   0, {flag, Command(L"C:\\bad\\thing.exe /S")},              msi, "flag and GUID key, command ignored"},
        {GUID_LOWER, 1, {flag},                                                 {1, 1, msiexec, std::wstring(L"/x ") + GUID_LOWER + L" /norestart"}, "key name as written"},
        {L"GameHub", 0, {flag},                                                 {0, 0, L"", L""}, "flag without a GUID key, no command"},
        {L"GameHub", 0, {flag, Command(L"\"" + unins + L"\" /LOG")},            {1, 0, unins, L"/LOG"}, "flag without a GUID key: the command is judged"},
        {GUID_KEY,   0, {Dword(L"WindowsInstaller", 2)},                        {0, 0, L"", L""}, "WindowsInstaller 2"},
        {GUID_KEY,   0, {Sz(L"WindowsInstaller", L"1")},                        {0, 0, L"", L""}, "WindowsInstaller as a string"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /X" + code)},                    msi, "registered removal command"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /I" + code)},                    msi, "install switch becomes the removal"},
        {GUID_KEY,   0, {Command(L"msiexec /i " + code)},                       msi, "bare msiexec"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe -x " + code)},                   msi, "hyphen switch"},
        {GUID_KEY,   0, {Command(L"\"C:\\Windows\\System32\\msiexec.exe\" /x \"" + code + L"\"")}, msi, "quoted program and code"},
        {GUID_KEY,   0, {ExpandSz(L"UninstallString", L"%SystemRoot%\\System32\\MsiExec.exe /X" + code + L" /qn")}, msi, "quiet switch after the code dropped"},
        {GUID_LOWER, 0, {Command(L"MsiExec.exe /X" + code)},                    msi, "key GUID in another case"},
        {L"GameHub", 0, {Command(L"MsiExec.exe /X" + code)},                    msi, "no GUID key: any braced code"},
        {L"GameHub", 0, {Command(L"D:/tools/msiexec.exe /x" + code)},           msi, "only the file name decides"},
        {GUID_KEY,   0, {Command(std::wstring(L"MsiExec.exe /X") + OTHER_GUID)}, {0, 0, L"MsiExec.exe", L""}, "code differs from the key"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /qn /X" + code)},                {0, 0, L"MsiExec.exe", L""}, "quiet switch first"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /X" + code.substr(1, 36))},      {0, 0, L"MsiExec.exe", L""}, "code without braces"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /X" + code + L"x")},             {0, 0, L"MsiExec.exe", L""}, "letter after the code"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /X" + code.substr(0, 30))},      {0, 0, L"MsiExec.exe", L""}, "short code"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe")},                              {0, 0, L"MsiExec.exe", L""}, "no arguments"},
        {GUID_KEY,   0, {Command(L"msiexec")},                                  {0, 0, L"", L""}, "bare msiexec alone"},
        {GUID_KEY,   0, {Command(L"MsiExec.exe /uninstall " + code)},           {0, 0, L"MsiExec.exe", L""}, "long switch"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ExpectAnalysis(row);
    }
}

// The file name decides what is asked of the arguments. Uninstallers such as unins000.exe pass
// alone; setup.exe, update.exe, installer.exe and the target's own program pass with a switch such
// as /uninstall or -remove=all; other.exe fails even with one. Digits may follow unins, so
// unins12345.exe passes and unins0a1.exe does not.
TEST_F(AnalyzeEntry, ProgramsAreSplitAndJudgedByTheirFileNames) {
    // The folder name has a blank in it. Without quotes the command must be split behind .exe and
    // not at the first blank, and the row with a.exeb shows that .exe inside a folder name is no
    // such end.
    const std::wstring spaced = Program(L"Game Hub\\unins000.exe");
    const std::wstring korean = Program(L"게임 폴더\\unins000.exe");
    // Builders for the rows: ok expects acceptance with these arguments, no expects a refusal that
    // still names the program, and q puts a path in quotes.
    auto ok = [](const std::wstring& program, const std::wstring& parameters) {
        return Expected{1, 0, program, parameters};
    };
    auto no = [](const std::wstring& program) { return Expected{0, 0, program, L""}; };
    auto q = [](const std::wstring& program) { return L"\"" + program + L"\""; };
    const std::wstring setup = Program(L"setup.exe");
    const std::wstring gameHub = Program(L"GameHub.exe");
    const std::wstring promotionHub = Program(L"PromotionHub.exe");
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {Command(q(spaced) + L" /LOG")},                       ok(spaced, L"/LOG"), "quoted path with spaces"},
        {L"GameHub", 0, {Command(L"  " + q(spaced) + L"\t\t/LOG  x ")},        ok(spaced, L"/LOG  x "), "blanks around, trailing blanks kept"},
        {L"GameHub", 0, {Command(q(korean))},                                  ok(korean, L""), "Korean folder, no arguments"},
        {L"GameHub", 0, {Command(L"\"" + spaced + L" /LOG")},                  no(L""), "no closing quote"},
        {L"GameHub", 0, {Command(q(spaced) + L"/LOG")},                        no(L""), "closing quote followed by a switch"},
        {L"GameHub", 0, {Command(spaced + L" /LOG")},                          ok(spaced, L"/LOG"), "unquoted path with spaces"},
        {L"GameHub", 0, {Command(Program(L"a.exeb\\uninstall.exe") + L" /x")}, ok(Program(L"a.exeb\\uninstall.exe"), L"/x"), ".exe inside a folder name"},
        {L"GameHub", 0, {Command(Program(L"uninstall.com"))},                  no(L""), "no .exe"},
        {L"GameHub", 0, {Command(L"")},                                        no(L""), "empty command"},
        {L"GameHub", 0, {Command(L"  \t")},                                    no(L""), "blank command"},
        {L"GameHub", 0, {},                                                    no(L""), "no command"},
        {L"GameHub", 0, {Command(q(Program(L"uninstall.exe")))},               ok(Program(L"uninstall.exe"), L""), "uninstall.exe"},
        {L"GameHub", 0, {Command(q(Program(L"UNINST.EXE")))},                  ok(Program(L"UNINST.EXE"), L""), "uninst.exe in upper case"},
        {L"GameHub", 0, {Command(q(Program(L"uninstaller.exe")))},             ok(Program(L"uninstaller.exe"), L""), "uninstaller.exe"},
        {L"GameHub", 0, {Command(q(Program(L"unwise.exe")))},                  ok(Program(L"unwise.exe"), L""), "unwise.exe"},
        {L"GameHub", 0, {Command(q(Program(L"unins.exe")))},                   ok(Program(L"unins.exe"), L""), "unins.exe"},
        {L"GameHub", 0, {Command(q(Program(L"unins12345.exe")))},              ok(Program(L"unins12345.exe"), L""), "unins and five digits"},
        {L"GameHub", 0, {Command(q(Program(L"unins0a1.exe")))},                no(Program(L"unins0a1.exe")), "a letter among the digits"},
        {L"GameHub", 0, {Command(q(Program(L"other.exe")) + L" /uninstall")},  no(Program(L"other.exe")), "other name"},
        {L"GameHub", 0, {Command(q(Program(L"install.exe")) + L" /uninstall")}, no(Program(L"install.exe")), "install.exe is no installer name"},
        {L"GameHub", 0, {Command(q(setup) + L" /uninstall")},                  ok(setup, L"/uninstall"), "setup.exe /uninstall"},
        {L"GameHub", 0, {Command(q(setup) + L" --Uninstall")},                 ok(setup, L"--Uninstall"), "setup.exe --Uninstall"},
        {L"GameHub", 0, {Command(q(setup) + L" -remove=all")},                 ok(setup, L"-remove=all"), "setup.exe -remove=all"},
        {L"GameHub", 0, {Command(q(setup))},                                   no(setup), "setup.exe without a switch"},
        {L"GameHub", 0, {Command(q(setup) + L" uninstall")},                   no(setup), "setup.exe with a bare word"},
        {L"GameHub", 0, {Command(q(setup) + L" /uninstaller")},                no(setup), "setup.exe with a longer word"},
        {L"GameHub", 0, {Command(q(Program(L"update.exe")) + L" /remove")},    ok(Program(L"update.exe"), L"/remove"), "update.exe"},
        {L"GameHub", 0, {Command(q(Program(L"installer.exe")) + L" --uninstall")}, ok(Program(L"installer.exe"), L"--uninstall"), "installer.exe"},
        {L"GameHub", 0, {Command(q(gameHub) + L" --uninstall")},               ok(gameHub, L"--uninstall"), "GameHub.exe for GameHub"},
        {L"PromotionHub", 1, {Command(q(gameHub) + L" --uninstall")},          no(gameHub), "GameHub.exe for PromotionHub"},
        {L"PromotionHub", 1, {Command(q(promotionHub) + L" /uninstall")},      ok(promotionHub, L"/uninstall"), "PromotionHub.exe for PromotionHub"},
        {L"GameHub", 0, {Command(q(promotionHub) + L" /uninstall")},           no(promotionHub), "PromotionHub.exe for GameHub"},
        {L"GameHub", 0, {Command(q(gameHub))},                                 no(gameHub), "own name without a switch"},
        {L"GameHub", 5, {Command(q(gameHub) + L" --uninstall")},               no(gameHub), "no target: no own name"},
        {L"GameHub", 5, {Command(q(spaced))},                                  ok(spaced, L""), "no target: uninstallers still judged"},
        {L"GameHub", 0, {Command(q(Program(L"missing\\unins000.exe")))},       no(Program(L"missing\\unins000.exe")), "missing program"},
        {L"GameHub", 0, {Command(q(Program(L"unins001.exe")))},                no(Program(L"unins001.exe")), "missing file beside real ones"},
        {L"GameHub", 0, {Command(q(Program(L"folder\\unins000.exe")))},        no(Program(L"folder\\unins000.exe")), "a directory of that name"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ExpectAnalysis(row);
    }
}

// Crosses 8 switch names, 4 introducers and 5 endings, each combination in two commands, which
// makes 320 refusals. The 32 longer words in between must pass, so the refusals cannot come from a
// rule that is simply too wide.
TEST_F(AnalyzeEntry, SilentAndForcedRunsAreRefusedInEverySpelling) {
    const std::wstring unins = Program(L"unins000.exe");
    const std::wstring setup = Program(L"setup.exe");
    const wchar_t* const switches[] = {L"s",       L"silent", L"verysilent",   L"quiet",
                                       L"passive", L"force",  L"forcerestart", L"qn"};
    const wchar_t* const introducers[] = {L"/", L"-", L"--", L"/-"};
    // What may follow the name and still leave it a whole switch: the end of the command, a blank,
    // a quote, or a value behind a colon or an equals sign.
    const wchar_t* const endings[] = {L"", L" /LOG", L"\"", L":1", L"=yes"};
    for (const wchar_t* name : switches) {
        for (const wchar_t* introducer : introducers) {
            for (const wchar_t* ending : endings) {
                const std::wstring lower = std::wstring(introducer) + name + ending;
                // The upper-case form goes to the uninstaller and the lower-case form to the setup
                // program, so case and kind of program are both varied.
                const std::wstring upper = Upper(lower);
                ExpectAnalysis({L"GameHub",
                                0,
                                {Command(L"\"" + unins + L"\" /LOG " + upper)},
                                {0, 0, unins, L""},
                                "uninstaller, upper case"});
                // The quote stands directly before the switch, and four of the five endings do not
                // close it. A switch is recognised after a quote as it is after a blank.
                ExpectAnalysis({L"GameHub",
                                0,
                                {Command(L"\"" + setup + L"\" /uninstall \"" + lower)},
                                {0, 0, setup, L""},
                                "installer, after a quote"});
            }
            // s becomes sx and qn becomes qnx. With one more letter the word is no silent switch,
            // and the arguments come back unchanged.
            const std::wstring longer = std::wstring(introducer) + name + L"x";
            ExpectAnalysis({L"GameHub",
                            0,
                            {Command(L"\"" + unins + L"\" " + longer)},
                            {1, 0, unins, longer},
                            "longer word"});
        }
    }
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {Command(L"\"" + unins + L"\" /SP- /SUPPRESSMSGBOXES /NORESTART /quietly")}, {1, 0, unins, L"/SP- /SUPPRESSMSGBOXES /NORESTART /quietly"}, "switches that begin like silent ones"},
        {L"GameHub", 0, {Command(L"\"" + unins + L"\" /LOG/S")},                 {1, 0, unins, L"/LOG/S"}, "glued to another switch: not a switch"},
        {L"GameHub", 0, {Command(L"\"" + unins + L"\" /D=\"C:\\x\"/S")},         {0, 0, unins, L""}, "after a closing quote"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ExpectAnalysis(row);
    }
}

TEST_F(AnalyzeEntry, ControlCharactersInTheArgumentsAreRefused) {
    const std::wstring unins = Program(L"unins000.exe");
    // Ends in the blank that separates program and arguments. A tab is accepted in that place, as
    // a later row shows, but refused once the arguments have begun.
    const std::wstring quoted = L"\"" + unins + L"\" ";
    // Runs from 1 to 31. Zero is left out because it would end the text.
    for (wchar_t c = 1; c < 0x20; ++c) {
        std::wstring arguments = L"/LOG";
        arguments += c;
        // No blank stands between the control character and the switch. The result does not depend
        // on how the two would be split, since the second text, which has no silent switch, is
        // refused as well.
        arguments += L"/VERYSILENT";
        SCOPED_TRACE("U+" + std::to_string(static_cast<int>(c)));
        ExpectAnalysis(
            {L"GameHub", 0, {Command(quoted + arguments)}, {0, 0, unins, L""}, "before a silent switch"});
        std::wstring harmless = L"/LOG=a";
        harmless += c;
        harmless += L"b";
        ExpectAnalysis(
            {L"GameHub", 0, {Command(quoted + harmless)}, {0, 0, unins, L""}, "anywhere in the arguments"});
    }
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {Command(quoted + L"/LOG\n")},                           {0, 0, unins, L""}, "trailing line feed"},
        {L"GameHub", 0, {Command(quoted + L"/LOG \x7f \xa0 \x2028")},            {1, 0, unins, L"/LOG \x7f \xa0 \x2028"}, "U+007F, U+00A0 and U+2028 are not control characters"},
        {L"GameHub", 0, {Command(L"\"" + unins + L"\"\t/LOG")},                  {1, 0, unins, L"/LOG"}, "a tab before the arguments is a separator"},
        {L"GameHub", 0, {Command(L"\"" + Program(L"a\nb\\unins000.exe") + L"\"")}, {0, 0, Program(L"a\nb\\unins000.exe"), L""}, "line feed in the path"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ExpectAnalysis(row);
    }
}

TEST_F(AnalyzeEntry, PathFormsThatWindowsWouldReadDifferentlyAreRefused) {
    const std::wstring unins = Program(L"unins000.exe");
    const std::wstring tail = unins.substr(3); // after "C:\"
    // Each of these spellings reaches the real file, so a refusal is the rule's and not the file system's.
    const std::wstring reachable[] = {Program(L".\\unins000.exe"), Program(L"sub\\..\\unins000.exe"),
                                      L"C:\\\\" + tail, d_ + L".\\unins000.exe", L"C:/" + tail};
    for (const std::wstring& path : reachable) {
        SCOPED_TRACE(Narrow(path));
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
    }
    // The row with .config expects acceptance, which needs a file that is really there.
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Program(L".config\\unins000.exe").c_str()));
    // The refused program is expected exactly as the command spelled it; it is not rewritten into
    // a normal form.
    auto no = [](const std::wstring& program) { return Expected{0, 0, program, L""}; };
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {Command(L"unins000.exe /LOG")},                          no(L"unins000.exe"), "relative"},
        {L"GameHub", 0, {Command(L"\"C:unins000.exe\"")},                         no(L"C:unins000.exe"), "drive-relative"},
        {L"GameHub", 0, {Command(L"\"\\" + tail + L"\"")},                        no(L"\\" + tail), "rooted without a drive"},
        {L"GameHub", 0, {Command(L"\"\\\\server\\share\\unins000.exe\"")},        no(L"\\\\server\\share\\unins000.exe"), "network path"},
        {L"GameHub", 0, {Command(L"\"\\\\?\\" + unins + L"\"")},                  no(L"\\\\?\\" + unins), "device namespace"},
        {L"GameHub", 0, {Command(L"\"\\\\.\\" + unins + L"\"")},                  no(L"\\\\.\\" + unins), "device namespace, period form"},
        {L"GameHub", 0, {Command(L"\"C:/" + tail + L"\"")},                       no(L"C:/" + tail), "forward slash after the drive"},
        {L"GameHub", 0, {Command(L"\"" + d_ + L"/unins000.exe\"")},               no(d_ + L"/unins000.exe"), "forward slash before the name"},
        {L"GameHub", 0, {Command(L"\"" + Program(L".\\unins000.exe") + L"\"")},   no(Program(L".\\unins000.exe")), "single-period component"},
        {L"GameHub", 0, {Command(L"\"" + Program(L"sub\\..\\unins000.exe") + L"\"")}, no(Program(L"sub\\..\\unins000.exe")), "double-period component"},
        {L"GameHub", 0, {Command(L"\"" + Program(L"..x\\unins000.exe") + L"\"")}, no(Program(L"..x\\unins000.exe")), "name beginning with two periods"},
        {L"GameHub", 0, {Command(L"\"C:\\\\" + tail + L"\"")},                    no(L"C:\\\\" + tail), "repeated backslash"},
        {L"GameHub", 0, {Command(L"\"" + d_ + L".\\unins000.exe\"")},             {1, 0, d_ + L".\\unins000.exe", L""}, "folder name with a trailing period"},
        {L"GameHub", 0, {Command(L"\"" + unins + L":x\"")},                       no(unins + L":x"), "stream name"},
        {L"GameHub", 0, {Command(L"\"" + Program(L".config\\unins000.exe") + L"\"")}, {1, 0, Program(L".config\\unins000.exe"), L""}, "name beginning with one period"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ExpectAnalysis(row);
    }
}

// Empty on failure and when the result does not fit. Without a short name the system gives back
// the long one, so callers compare the result with the input or look for a tilde before relying on
// it.
std::wstring ShortPath(const std::wstring& path) {
    wchar_t text[MAX_PATH];
    const DWORD chars = GetShortPathNameW(path.c_str(), text, MAX_PATH);
    return chars == 0 || chars >= MAX_PATH ? std::wstring() : std::wstring(text, chars);
}

// The system resolves the path here, with its own handling of periods and repeated separators. A
// folder counts as reached just as a file does.
bool Reaches(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// reaches and runnable are kept apart so that a row says why it is refused: with reaches true the
// rule turned the path down, with reaches false the spelling names nothing.
struct SpellingRow {
    std::wstring path;
    bool reaches; // GetFileAttributesW finds the file through this spelling
    int runnable;
    const char* comment;
};

// A pointer and a count let the caller pass a whole table or the address of one row. The path
// becomes a quoted command followed by /LOG, registered for target 0.
void ExpectSpellings(const SpellingRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const SpellingRow& row = rows[i];
        SCOPED_TRACE(std::string(row.comment) + ": " + Narrow(row.path));
        // Checked before the verdict, because a refusal says nothing about the rule when the file
        // cannot be found. A mismatch leaves this function and skips the remaining rows.
        ASSERT_EQ(row.reaches, Reaches(row.path)) << "the spelling does not reach what the row claims";
        ExpectAnalysis({L"GameHub",
                        0,
                        {Command(L"\"" + row.path + L"\" /LOG")},
                        {row.runnable, 0, row.path, row.runnable ? L"/LOG" : L""},
                        row.comment});
    }
}

// Real uninstallers inside the Windows directory (a scratch folder of the prefix's own) and in folders
// beside it, each written in a spelling that Windows resolves on its own way: the rule is decided on the
// path as Windows opens it, not on its text.
TEST_F(AnalyzeEntry, ProgramsInTheWindowsDirectoryAreRefusedInAnySpelling) {
    const std::wstring windows = WindowsDirectoryText();
    ASSERT_FALSE(windows.empty());
    // On a PC this folder takes administrator rights, and without them the test is skipped. Under
    // Wine it has to work, so a failure there reaches the assertion behind the skip.
    support::TempFolder inside(windows);
    if (!inside.Created() && !support::RunsUnderWine()) {
        GTEST_SKIP() << "no folder can be made inside the Windows directory without administrator rights";
    }
    ASSERT_TRUE(inside.Created());
    ASSERT_TRUE(inside.WriteFile(L"unins000.exe", "MZ"));
    ASSERT_TRUE(inside.MakeFolder(L"Long Folder Name"));
    ASSERT_TRUE(inside.WriteFile(L"Long Folder Name\\unins000.exe", "MZ"));
    // Begins with the backslash after the Windows directory. Put behind another spelling of that
    // directory, it gives another path to the same folder.
    const std::wstring name = inside.Path().substr(windows.size()); // "\qc-..."
    const std::wstring shortFolder = ShortPath(inside.Join(L"Long Folder Name"));
    ASSERT_NE(L"", shortFolder);
    // Without a tilde there is no short name, and the short-name row would only repeat the long
    // one.
    if (shortFolder.find(L'~') == std::wstring::npos && !support::RunsUnderWine()) {
        GTEST_SKIP() << "the volume of the Windows directory makes no 8.3 short names";
    }
    ASSERT_NE(std::wstring::npos, shortFolder.find(L'~')) << "Wine gives the long folder a short name";
    // For C:\Windows this gives a folder such as C:\Windows-qc-..., which lies beside the
    // directory although its text begins the same way. Comparing the first characters without
    // asking for a separator behind them would refuse it.
    const std::wstring lookalikeFolder = windows + L"-" + name.substr(1);
    ASSERT_TRUE(support::MakeFolders(lookalikeFolder));
    const std::wstring lookalike = lookalikeFolder + L"\\unins000.exe";
    // The share mode of 0 keeps the file from being opened for reading or writing elsewhere, so
    // the handle is closed before the rows are judged. CREATE_NEW fails if the file is already
    // there.
    HANDLE file = CreateFileW(lookalike.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
    const std::wstring windowsShort = ShortPath(windows);
    // For information only: the row with the directory's short name differs from the first row
    // just when the two names differ.
    if (windowsShort != windows) {
        std::printf("the Windows directory %s has the short name %s\n", Narrow(windows).c_str(),
                    Narrow(windowsShort).c_str());
    }
    const std::wstring drive = windows.substr(0, 3);
    const std::wstring below = name + L"\\unins000.exe";

    // clang-format off
    const SpellingRow rows[] = {
        {windows + below,                                              true,  0, "as GetWindowsDirectoryW gives it"},
        {Upper(windows) + below,                                       true,  0, "upper case"},
        {drive + Upper(windows.substr(3, 1)) + windows.substr(4) + below, true, 0, "first letter upper case"},
        {windows + L"." + below,                                       true,  0, "Windows directory's name ending in a period"},
        {Upper(windows) + L"." + below,                                true,  0, "upper case and a period"},
        {windows + name + L".\\unins000.exe",                          true,  0, "a folder inside ending in a period"},
        {shortFolder + L"\\unins000.exe",                              true,  0, "short name of a folder inside"},
        {windowsShort + below,                                         true,  0, "the Windows directory's short name (its own when it has none)"},
        {windows + L".." + below,                                      false, 0, "two periods: Windows drops only one, and the name then names nothing"},
        {windows + L"\\" + below,                                      true,  0, "repeated backslash after it"},
        {drive + L"\\" + windows.substr(3) + below,                    true,  0, "repeated backslash before it"},
        {windows + L"\\." + below,                                     true,  0, "single-period component"},
        {drive + L"x\\..\\" + windows.substr(3) + below,               true,  0, "double-period component"},
        {lookalike,                                                    true,  1, "a folder beside it whose name begins with the Windows directory's"},
        {lookalikeFolder + L".\\unins000.exe",                         true,  1, "that folder with a period after its name"},
    };
    // clang-format on
    ExpectSpellings(rows, ARRAYSIZE(rows));
    // This folder is no TempFolder and has to be deleted by hand. An assertion that fails inside
    // ExpectSpellings returns from there alone, so this line is still reached.
    support::DeleteTree(lookalikeFolder);
}

// A directory link (a junction or a directory symbolic link on Windows, a folder link made through Wine's
// mount manager here) to the Windows directory: the program reached through it lies in the Windows
// directory, while the same link to a folder elsewhere changes nothing.
TEST_F(AnalyzeEntry, AProgramReachedThroughALinkToTheWindowsDirectoryIsRefused) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "the links are made through Wine's mount manager";
    }
    const std::wstring windows = WindowsDirectoryText();
    support::TempFolder inside(windows);
    ASSERT_TRUE(inside.Created());
    ASSERT_TRUE(inside.WriteFile(L"unins000.exe", "MZ"));
    // The control for the test: the same file name behind the same kind of link must be accepted,
    // so a refusal depends on where the link leads and not on there being one.
    support::TempFolder outside(L"C:");
    ASSERT_TRUE(outside.WriteFile(L"unins000.exe", "MZ"));
    support::TempFolder links(L"C:");
    ASSERT_TRUE(links.Created());
    // Declared after the folders, the two link objects are destroyed before them.
    support::FolderLink toWindows(links.Join(L"Vendor"), windows);
    support::FolderLink toOutside(links.Join(L"Elsewhere"), outside.Path());
    ASSERT_TRUE(toWindows.Made());
    ASSERT_TRUE(toOutside.Made());
    const std::wstring name = inside.Path().substr(windows.size()); // "\qc-..."
    // The text does not begin with the Windows directory; that the file lies inside shows once the
    // link is resolved.
    const std::wstring throughLink = links.Join(L"Vendor") + name + L"\\unins000.exe";
    // Each link must be one, and lead where the row says.
    const DWORD attributes = GetFileAttributesW(links.Join(L"Vendor").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    // With a plain folder in this place the rows would prove nothing about links. The two
    // comparisons that follow confirm where the links lead, in upper case because a resolved path
    // may differ in case.
    ASSERT_NE(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "the folder is no link";
    ASSERT_EQ(Upper(inside.Join(L"unins000.exe")), Upper(support::FinalPath(throughLink)));
    ASSERT_EQ(Upper(outside.Join(L"unins000.exe")),
              Upper(support::FinalPath(links.Join(L"Elsewhere\\unins000.exe"))));
    // clang-format off
    const SpellingRow rows[] = {
        {throughLink,                                  true, 0, "through a link to the Windows directory"},
        {Upper(throughLink),                           true, 0, "the same in upper case"},
        {links.Join(L"Elsewhere\\unins000.exe"),        true, 1, "through a link to a folder elsewhere"},
    };
    // clang-format on
    ExpectSpellings(rows, ARRAYSIZE(rows));
}

// A folder name may end in a period, as a publisher's often does ("Foo Co., Ltd."): Windows opens the
// folder without it, and outside the Windows directory the program is taken as registered.
TEST_F(AnalyzeEntry, AFolderNameEndingInAPeriodIsTakenOutsideTheWindowsDirectory) {
    support::TempFolder programFiles(ProgramFilesFolder());
    if (!programFiles.Created() && !support::RunsUnderWine()) {
        GTEST_SKIP() << "no folder can be made in Program Files without administrator rights";
    }
    ASSERT_TRUE(programFiles.Created());
    // Made without the period, which the rows add in their spelling. Ltd. reaches this folder
    // because one trailing period is dropped; with two periods, one is left over and the name fits
    // no folder.
    ASSERT_TRUE(programFiles.MakeFolder(L"Foo Co., Ltd"));
    ASSERT_TRUE(programFiles.WriteFile(L"Foo Co., Ltd\\unins000.exe", "MZ"));
    const std::wstring publisherFolder = programFiles.Join(L"Foo Co., Ltd");
    // Lets one row mix a short parent with a long name that ends in a period. Where the volume
    // makes no short names it equals the long form, and the row still holds.
    const std::wstring shortProgramFiles = ShortPath(programFiles.Path());
    ASSERT_NE(L"", shortProgramFiles);
    // clang-format off
    const SpellingRow rows[] = {
        {publisherFolder + L".\\unins000.exe",                              true,  1, "publisher folder with its period"},
        {shortProgramFiles + L"\\Foo Co., Ltd.\\unins000.exe",              true,  1, "the same under the short name of its parent"},
        {publisherFolder + L"\\unins000.exe",                               true,  1, "publisher folder as Windows shows it"},
        {publisherFolder + L"..\\unins000.exe",                             false, 0, "two periods name no folder"},
        {publisherFolder + L"\\unins000.exe.",                              true,  0, "a period after the file name: not an uninstaller's name"},
    };
    // clang-format on
    ExpectSpellings(rows, ARRAYSIZE(rows));
}

// A Windows directory given in short form, or a program written with the short form of a Windows
// directory given long: both are compared in long form. The Windows directory is a scratch folder with a
// long name, reported by GetWindowsDirectoryW through the import patch.
const std::wstring* PatchedWindowsDirectory;
// Answers with the string behind PatchedWindowsDirectory, which must be set and still alive. If
// text and terminator do not fit, it writes nothing and returns the size needed; otherwise it
// returns the length without the terminator. For a size of 260, 259 characters are copied and give
// 259, while 260 characters give 261.
UINT WINAPI ScratchWindowsDirectory(LPWSTR buffer, UINT size) {
    const std::wstring& text = *PatchedWindowsDirectory;
    if (text.size() + 1 > size) {
        return static_cast<UINT>(text.size() + 1);
    }
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

TEST_F(AnalyzeEntry, TheWindowsDirectoryAndTheProgramAreComparedInLongForm) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    ASSERT_TRUE(scratch.MakeFolder(L"Windows Directory\\System"));
    // Its name begins with the whole name of the folder used as the Windows directory, so
    // comparing beginnings alone would take it for a folder inside.
    ASSERT_TRUE(scratch.MakeFolder(L"Windows Directory Beside"));
    ASSERT_TRUE(scratch.WriteFile(L"Windows Directory\\System\\unins000.exe", "MZ"));
    ASSERT_TRUE(scratch.WriteFile(L"Windows Directory Beside\\unins000.exe", "MZ"));
    const std::wstring longWindows = scratch.Join(L"Windows Directory");
    const std::wstring shortWindows = ShortPath(longWindows);
    ASSERT_NE(L"", shortWindows);
    // Equal names mean that there is no short form, and the rows would then compare long with
    // long.
    if (longWindows == shortWindows && !support::RunsUnderWine()) {
        GTEST_SKIP() << "the system volume makes no 8.3 short names";
    }
    ASSERT_NE(longWindows, shortWindows) << "Wine gives the folder a short name";
    const std::wstring beside = scratch.Join(L"Windows Directory Beside\\unins000.exe");
    support::ImportPatch patch("kernel32.dll", "GetWindowsDirectoryW",
                               reinterpret_cast<const void*>(&ScratchWindowsDirectory));
    ASSERT_TRUE(patch.Applied());
    struct Row {
        const std::wstring* windows;
        SpellingRow program;
    };
    // clang-format off
    const Row rows[] = {
        {&longWindows,  {shortWindows + L"\\System\\unins000.exe", true, 0, "long Windows directory, program under its short name"}},
        {&shortWindows, {longWindows + L"\\System\\unins000.exe",  true, 0, "short Windows directory, program under its long name"}},
        {&shortWindows, {shortWindows + L"\\System\\unins000.exe", true, 0, "both short"}},
        {&longWindows,  {longWindows + L".\\System\\unins000.exe", true, 0, "long Windows directory, a period after its name"}},
        {&shortWindows, {beside,                                   true, 1, "a folder beside the short Windows directory"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(*row.windows));
        // Set before the analysis, because the replacement function follows this pointer at the
        // moment it is called.
        PatchedWindowsDirectory = row.windows;
        ExpectSpellings(&row.program, 1);
    }
}

// Returns 0 without touching the buffer, so a caller that used the buffer regardless would read
// whatever was in it.
UINT WINAPI FailingWindowsDirectory(LPWSTR, UINT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

TEST_F(AnalyzeEntry, AnUnreadableWindowsDirectoryRefusesEveryProgram) {
    const std::wstring unins = Program(L"unins000.exe");
    const Row row = {
        L"GameHub", 0, {Command(L"\"" + unins + L"\"")}, {1, 0, unins, L""}, "real Windows directory"};
    // The entry is accepted first with the system's own answer. The refusals that follow then come
    // from the directory and not from the program or its command.
    ExpectAnalysis(row);
    {
        // This patch is confined to its block, so it is gone before the same function is patched
        // again further down.
        support::ImportPatch patch("kernel32.dll", "GetWindowsDirectoryW",
                                   reinterpret_cast<const void*>(&FailingWindowsDirectory));
        ASSERT_TRUE(patch.Applied());
        ExpectAnalysis({row.keyName, 0, row.values, {0, 0, unins, L""}, "GetWindowsDirectoryW fails"});
    }
    // Real folders of 259 and 260 characters outside the Windows directory: the first fills the buffer
    // of MAX_PATH with its terminator, the second does not fit.
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    // The path's length, one backslash and the rest in w characters: for a scratch path of 20
    // characters that is 20 + 1 + 238 = 259.
    const std::wstring longest =
        scratch.Path() + L"\\" + std::wstring(MAX_PATH - 2 - scratch.Path().size(), L'w');
    const std::wstring tooLong = longest + L"w";
    ASSERT_EQ(259u, longest.size());
    ASSERT_TRUE(CreateDirectoryW(longest.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(tooLong.c_str(), nullptr));
    // A well-formed path to a folder that is not made. The answer fits the buffer, but it leads to
    // nothing that the program could be compared with, and the entry is refused.
    const std::wstring missing = scratch.Join(L"missing");
    support::ImportPatch patch("kernel32.dll", "GetWindowsDirectoryW",
                               reinterpret_cast<const void*>(&ScratchWindowsDirectory));
    ASSERT_TRUE(patch.Applied());
    // From here on one patch stays in place and the pointer alone changes, once for each of the
    // three directories.
    PatchedWindowsDirectory = &longest;
    ExpectAnalysis({row.keyName, 0, row.values, {1, 0, unins, L""}, "259 characters fit"});
    PatchedWindowsDirectory = &tooLong;
    ExpectAnalysis({row.keyName, 0, row.values, {0, 0, unins, L""}, "260 characters do not fit"});
    PatchedWindowsDirectory = &missing;
    ExpectAnalysis(
        {row.keyName, 0, row.values, {0, 0, unins, L""}, "a Windows directory that names nothing"});
    RemoveDirectoryW(tooLong.c_str());
    RemoveDirectoryW(longest.c_str());
}

UINT SystemDirectoryChars;
UINT WINAPI SizedSystemDirectory(LPWSTR buffer, UINT size) {
    if (SystemDirectoryChars == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (SystemDirectoryChars + 1 > size) {
        return SystemDirectoryChars + 1;
    }
    std::wstring text = L"Q:\\" + std::wstring(SystemDirectoryChars - 3, L's');
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return SystemDirectoryChars;
}

TEST_F(AnalyzeEntry, AnUnusableSystemDirectoryLeavesTheInstallerEntryRefused) {
    support::ImportPatch patch("kernel32.dll", "GetSystemDirectoryW",
                               reinterpret_cast<const void*>(&SizedSystemDirectory));
    ASSERT_TRUE(patch.Applied());
    const std::wstring removal = std::wstring(L"/x ") + GUID_KEY + L" /norestart";
    // The same removal reached in two ways. Both need the system directory for the path of
    // msiexec.exe, so both must fail when it cannot be used.
    const std::vector<Value> byFlag = {Dword(L"WindowsInstaller", 1)};
    const std::vector<Value> byCommand = {Command(std::wstring(L"MsiExec.exe /X") + GUID_KEY)};
    SystemDirectoryChars = 2034;
    // 3 + 2031 gives the 2034 characters that the function reports, and \msiexec.exe adds 12, so
    // the whole path has 2046. One character more in the directory is refused below.
    const std::wstring longest = L"Q:\\" + std::wstring(2031, L's') + L"\\msiexec.exe";
    ExpectAnalysis({GUID_KEY, 0, byFlag, {1, 1, longest, removal}, "2034 characters and msiexec.exe fit"});
    ExpectAnalysis({GUID_KEY, 0, byCommand, {1, 1, longest, removal}, "the same from the command"});
    for (UINT chars : {0u, 2035u, 2047u, 5000u}) {
        SystemDirectoryChars = chars;
        SCOPED_TRACE("system directory of " + std::to_string(chars) + " characters");
        ExpectAnalysis({GUID_KEY, 0, byFlag, {0, 0, L"", L""}, "by the flag"});
        // The program comes back empty here, unlike in the msiexec commands refused for their
        // arguments, which keep the name as registered.
        ExpectAnalysis({GUID_KEY, 0, byCommand, {0, 0, L"", L""}, "by the command"});
    }
}

// A process environment variable, removed at the end of the scope.
class ScopedVariable {
  public:
    // Changes the environment of this process alone. The object keeps the pointer and not a copy
    // of the name, so the name must outlive it; the tests pass literals.
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        set_ = SetEnvironmentVariableW(name, value.c_str()) != 0;
    }
    ~ScopedVariable() {
        // A null value deletes the variable. A value it had before is not brought back, so the
        // name should be one that nothing else uses.
        SetEnvironmentVariableW(name_, nullptr);
    }
    // A copy going out of scope would delete the variable while the first object still counts on
    // it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    bool Set() const {
        return set_;
    }

  private:
    const wchar_t* name_;
    bool set_ = false;
};

TEST_F(AnalyzeEntry, CommandsAreExpandedAndMustFitTheirBuffers) {
    const std::wstring unins = Program(L"unins000.exe");
    const std::wstring quoted = L"\"" + unins + L"\" ";
    ScopedVariable folder(L"QC_ENTRY_FOLDER", d_);
    ASSERT_TRUE(folder.Set());
    // Expanded length with its terminator: quoted + padding + 1.
    const size_t fitting = UNINSTALL_COMMAND_CHARS - 1 - quoted.size();
    // The 5 characters of /LOG= and fitting - 5 more make exactly fitting, so the expanded command
    // has UNINSTALL_COMMAND_CHARS - 1 characters and fills the buffer together with its
    // terminator. The stored text is short, so it is the expansion that meets the limit.
    ScopedVariable fits(L"QC_ENTRY_FITS", L"/LOG=" + std::wstring(fitting - 5, L'f'));
    // One character more than fits. The entry is then refused with an empty program; the command
    // is not cut to the buffer's size and judged in part.
    ScopedVariable overflows(L"QC_ENTRY_OVERFLOWS", L"/LOG=" + std::wstring(fitting - 4, L'o'));
    ASSERT_TRUE(fits.Set() && overflows.Set());
    const std::wstring longest = L"/LOG=" + std::wstring(fitting - 5, L'f');
    // The same length written out without a variable, so the limit on reading the stored value is
    // tried as well as the limit on expanding it.
    const std::wstring literal2047 = quoted + L"/LOG=" + std::wstring(fitting - 5, L'l');
    ASSERT_EQ(UNINSTALL_COMMAND_CHARS - 1, literal2047.size());
    // Without a terminator this has as many characters as the buffer, with one it has one more.
    // Both forms are refused.
    const std::wstring literal2048 = literal2047 + L"l";
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {ExpandSz(L"UninstallString", L"\"%QC_ENTRY_FOLDER%\\unins000.exe\" /LOG")}, {1, 0, unins, L"/LOG"}, "REG_EXPAND_SZ"},
        {L"GameHub", 0, {Sz(L"UninstallString", L"\"%QC_ENTRY_FOLDER%\\unins000.exe\" /LOG")},       {1, 0, unins, L"/LOG"}, "REG_SZ is expanded too"},
        {L"GameHub", 0, {Sz(L"UninstallString", L"\"%QC_ENTRY_NOT_SET%\\unins000.exe\"")},           {0, 0, L"%QC_ENTRY_NOT_SET%\\unins000.exe", L""}, "unknown variable stays as written"},
        {L"GameHub", 0, {Sz(L"UninstallString", quoted + L"%QC_ENTRY_FITS%")},                       {1, 0, unins, longest}, "expansion of 2047 characters"},
        {L"GameHub", 0, {Sz(L"UninstallString", quoted + L"%QC_ENTRY_OVERFLOWS%")},                  {0, 0, L"", L""}, "expansion of 2048 characters"},
        {L"GameHub", 0, {Sz(L"UninstallString", quoted + L"%QC_ENTRY_OVERFLOWS%%QC_ENTRY_OVERFLOWS%")}, {0, 0, L"", L""}, "expansion far beyond the buffer"},
        {L"GameHub", 0, {Sz(L"UninstallString", literal2047)},                                       {1, 0, unins, literal2047.substr(quoted.size())}, "stored command of 2047 characters"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_SZ, TextBytes(literal2047, 0))},                {1, 0, unins, literal2047.substr(quoted.size())}, "2047 characters without terminator"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_SZ, TextBytes(literal2048, 0))},                {0, 0, L"", L""}, "2048 characters without terminator"},
        {L"GameHub", 0, {Sz(L"UninstallString", literal2048)},                                       {0, 0, L"", L""}, "2048 characters and terminator"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_SZ, TextBytes(quoted + L"/LOG", 0))},           {1, 0, unins, L"/LOG"}, "short command without terminator"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_SZ, OneByteMore(TextBytes(quoted + L"/LOG")))}, {0, 0, L"", L""}, "odd byte count"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_MULTI_SZ, TextBytes(quoted, 2))},               {0, 0, L"", L""}, "REG_MULTI_SZ"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_BINARY, TextBytes(quoted))},                    {0, 0, L"", L""}, "REG_BINARY"},
        {L"GameHub", 0, {Dword(L"UninstallString", 1)},                                              {0, 0, L"", L""}, "REG_DWORD"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_SZ, TextBytes(std::wstring(L"\"") + unins + std::wstring(L"\"\0 /VERYSILENT", 14), 0))}, {1, 0, unins, L""}, "embedded zero: what follows is not run"},
        {L"GameHub", 0, {Raw(L"UninstallString", REG_SZ, TextBytes(std::wstring(L"\0", 1) + quoted))}, {0, 0, L"", L""}, "embedded zero first"},
    };
    // clang-format on
    for (const Row& row : rows) {
        // The row with the embedded zero stores /VERYSILENT behind it. The text ends at the zero,
        // so the silent switch is not part of the command and the entry is accepted with empty
        // parameters.
        ExpectAnalysis(row);
    }
}

TEST_F(AnalyzeEntry, PublisherIsReadWhateverTheVerdict) {
    const std::wstring unins = Program(L"unins000.exe");
    const Value command = Command(L"\"" + unins + L"\"");
    // 255 characters are the longest publisher accepted. They take 510 bytes as Hangul in UTF-16,
    // and the limit counts characters, not bytes.
    const std::wstring longest(255, L'가');
    // clang-format off
    const Row rows[] = {
        {L"GameHub", 0, {command, Sz(L"Publisher", L"Quillmoor 게임즈")},            {1, 0, unins, L""}, "accepted entry"},
        {L"GameHub", 0, {command, Sz(L"Publisher", L"Quillmoor 게임즈"), Dword(L"NoRemove", 1)}, {0, 0, L"", L""}, "refused entry"},
        {GUID_KEY,   0, {Sz(L"Publisher", L"Quillmoor 게임즈"), Dword(L"WindowsInstaller", 1)}, {1, 1, SystemDirectoryText() + L"\\msiexec.exe", std::wstring(L"/x ") + GUID_KEY + L" /norestart"}, "installer entry"},
    };
    // clang-format on
    for (const Row& row : rows) {
        // The three rows end in an acceptance, a refusal and an installer removal, yet expect the
        // same publisher. Reading it therefore cannot wait for the verdict.
        ExpectAnalysis(row, L"Quillmoor 게임즈");
    }
    ExpectAnalysis(
        {L"GameHub", 0, {command, Sz(L"Publisher", longest)}, {1, 0, unins, L""}, "255 characters"}, longest);
    // The default publisher argument, an empty text, is expected here: a name that is too long is
    // dropped whole and not cut, and the entry stays runnable.
    ExpectAnalysis({L"GameHub",
                    0,
                    {command, Sz(L"Publisher", longest + L"가")},
                    {1, 0, unins, L""},
                    "256 characters: empty"});
    ExpectAnalysis(
        {L"GameHub", 0, {command, Dword(L"Publisher", 1)}, {1, 0, unins, L""}, "not a string: empty"});
}

TEST_F(AnalyzeEntry, ScratchKeysAreDeletedAfterEachCase) {
    {
        // The inner scope ends this object before the checks on the deletion. Finding the key
        // while it lasts makes sure that its later absence is the destructor's work.
        ScratchEntry entry(L"GameHub", {Sz(L"DisplayName", L"GameHub")});
        ASSERT_TRUE(entry.Ready()) << entry.Problem();
        ASSERT_TRUE(KeyExists(std::wstring(SCRATCH_ROOT) + L"\\GameHub"));
    }
    EXPECT_FALSE(KeyExists(std::wstring(SCRATCH_ROOT) + L"\\GameHub"));
    // The root disappears too, because the destructor tries to delete it after its own key. This
    // holds as long as no other test has a key in it at the same time.
    EXPECT_FALSE(KeyExists(SCRATCH_ROOT));
}

} // namespace
