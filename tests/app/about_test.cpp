// The parts of the about box that read Windows: the product version from a module's own version
// resource, and which installation, if any, a file is, judged by its identity against the places the
// install script uses (real files in a scratch folder that the environment variables point at).
#include "app/app.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

struct VersionRow {
    const char* comment;
    const wchar_t* module;
    bool readable;
};

TEST(AboutVersion, TheProductVersionComesFromTheModulesOwnResource) {
    // clang-format off
    const VersionRow rows[] = {
        {"the built tool", L"QuillmoorControl.exe", true},
        {"a translation but no ProductVersion", L"qc_ver_gamehub.exe", false},
        {"a string table but no translation", L"qc_ver_no_translation.exe", false},
        {"no version resource at all", L"qc_waiter.exe", false},
    };
    // clang-format on
    const HINSTANCE ownInstance = AppInstance;
    for (const VersionRow& row : rows) {
        SCOPED_TRACE(row.comment);
        const std::wstring path = support::BinPath(row.module);
        HMODULE module = LoadLibraryExW(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(nullptr, module) << GetLastError();
        AppInstance = module;
        wchar_t version[ABOUT_VERSION_CHARS];
        for (wchar_t& c : version) {
            c = L'x';
        }
        const int read = ReadOwnProductVersion(version);
        AppInstance = ownInstance;
        FreeLibrary(module);
        EXPECT_EQ(row.readable ? 1 : 0, read);
        if (row.readable) {
            const std::wstring expected = support::ProductVersionOf(path);
            ASSERT_NE(L"", expected) << "the fixture's shape";
            EXPECT_EQ(expected, std::wstring(version));
        } else {
            EXPECT_EQ(L"", std::wstring(version)) << "emptied";
        }
    }
}

// Sets or removes one environment variable of this process for the scope, and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(const wchar_t* name, const std::wstring* value) : name_(name) {
        wchar_t old[2048];
        const DWORD chars = GetEnvironmentVariableW(name, old, 2048);
        had_ = chars > 0 && chars < 2048;
        if (had_) {
            old_.assign(old, chars);
        }
        SetEnvironmentVariableW(name, value != nullptr ? value->c_str() : NULL);
    }
    ~ScopedVariable() {
        SetEnvironmentVariableW(name_, had_ ? old_.c_str() : NULL);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

enum Base { NONE, LOCAL, W6432, PF, OTHER };

struct ScopeRow {
    const char* comment;
    const wchar_t* running; // below the scratch folder
    Base localAppData, programW6432, programFiles;
    InstalledScope expected;
};

const wchar_t PER_USER[] = L"local\\Programs\\Quillmoor Control\\QuillmoorControl.exe";
const wchar_t ALL_USERS[] = L"w6432\\Quillmoor Control\\QuillmoorControl.exe";
const wchar_t PROGRAM_FILES[] = L"pf\\Quillmoor Control\\QuillmoorControl.exe";

// clang-format off
const ScopeRow SCOPE_ROWS[] = {
    {"the per-user file", PER_USER, LOCAL, W6432, PF, INSTALLED_FOR_USER},
    {"the all-users file under ProgramW6432", ALL_USERS, LOCAL, W6432, PF, INSTALLED_FOR_ALL_USERS},
    {"a hard link to the per-user file", L"link\\QuillmoorControl.exe", LOCAL, W6432, PF, INSTALLED_FOR_USER},
    {"a hard link to the all-users file", L"link64\\QuillmoorControl.exe", LOCAL, W6432, PF, INSTALLED_FOR_ALL_USERS},
    {"a copy with the per-user file's bytes and name", L"copy\\QuillmoorControl.exe", LOCAL, W6432, PF, INSTALLED_NOT},
    {"a file under ProgramFiles while ProgramW6432 names the 64-bit folder", PROGRAM_FILES, LOCAL, W6432, PF, INSTALLED_NOT},
    {"the file under ProgramFiles where ProgramW6432 is not set", PROGRAM_FILES, LOCAL, NONE, PF, INSTALLED_FOR_ALL_USERS},
    {"the per-user file without LOCALAPPDATA", PER_USER, NONE, W6432, PF, INSTALLED_NOT},
    {"the all-users file without LOCALAPPDATA", ALL_USERS, NONE, W6432, PF, INSTALLED_FOR_ALL_USERS},
    {"the per-user file while LOCALAPPDATA names a folder without an installation", PER_USER, OTHER, W6432, PF, INSTALLED_NOT},
    {"nothing set at all", PER_USER, NONE, NONE, NONE, INSTALLED_NOT},
};
// clang-format on

TEST(AboutInstalledScope, TheRunningFileIsJudgedByItsIdentityAgainstTheInstalledPlaces) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    for (const wchar_t* file : {PER_USER, ALL_USERS, PROGRAM_FILES}) {
        const std::wstring path = scratch.Join(file);
        ASSERT_TRUE(scratch.MakeFolder(std::wstring(file).substr(0, std::wstring(file).rfind(L'\\'))));
        // Each a file of its own, all with the same bytes.
        ASSERT_TRUE(scratch.WriteFile(file, "the tool"));
    }
    ASSERT_TRUE(scratch.MakeFolder(L"other"));
    for (const wchar_t* folder : {L"link", L"link64", L"copy"}) {
        ASSERT_TRUE(scratch.MakeFolder(folder));
    }
    ASSERT_TRUE(CreateHardLinkW(scratch.Join(L"link\\QuillmoorControl.exe").c_str(),
                                scratch.Join(PER_USER).c_str(), NULL));
    ASSERT_TRUE(CreateHardLinkW(scratch.Join(L"link64\\QuillmoorControl.exe").c_str(),
                                scratch.Join(ALL_USERS).c_str(), NULL));
    ASSERT_TRUE(scratch.WriteFile(L"copy\\QuillmoorControl.exe", "the tool"));

    const std::wstring bases[] = {L"", scratch.Join(L"local"), scratch.Join(L"w6432"), scratch.Join(L"pf"),
                                  scratch.Join(L"other")};
    for (const ScopeRow& row : SCOPE_ROWS) {
        SCOPED_TRACE(row.comment);
        ScopedVariable localAppData(L"LOCALAPPDATA",
                                    row.localAppData == NONE ? nullptr : &bases[row.localAppData]);
        ScopedVariable programW6432(L"ProgramW6432",
                                    row.programW6432 == NONE ? nullptr : &bases[row.programW6432]);
        ScopedVariable programFiles(L"ProgramFiles",
                                    row.programFiles == NONE ? nullptr : &bases[row.programFiles]);
        BY_HANDLE_FILE_INFORMATION information;
        ASSERT_TRUE(support::ReadFileIdentity(scratch.Join(row.running), &information));
        const FileIdentity running = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                                      information.nFileIndexLow};
        EXPECT_EQ(row.expected, InstalledScopeOf(&running));
    }
    EXPECT_EQ(INSTALLED_UNKNOWN, InstalledScopeOf(nullptr)) << "a running file whose identity is unknown";
}

} // namespace
