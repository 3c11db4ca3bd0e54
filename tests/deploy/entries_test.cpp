// The Start-menu entry and the row in Installed apps that install.cmd makes for each scope, read back with
// the Windows API after a real installation through the scripts (run by the real cmd in a scratch copy of
// the package), the row's remove command run as Windows runs it, and remove.cmd taking both away.
#include "tests/support/support.h"
#include "tests/support/tool_process.h"
#include "tests/uninstall/uninstall_entries.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t UNINSTALL_ROW[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuillmoorControl";
constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"QuillmoorControl";
constexpr wchar_t SHORTCUT_NAME[] = L"Quillmoor Control.lnk";
constexpr wchar_t COPY_STEM[] = L"QuillmoorControl-remove-";
constexpr const wchar_t* PACKAGE_FILES[] = {
    L"deploy\\install.cmd",          L"deploy\\remove.cmd", L"deploy\\install-all-users.cmd",
    L"deploy\\remove-all-users.cmd", L"qc-helper.exe",      L"QuillmoorControl.exe"};
constexpr DWORD SCRIPT_TIMEOUT_MS = 60000;
constexpr UINT KOREAN_CODE_PAGE = 949;
const wchar_t ENTRIES_NOT_MADE[] =
    L"시작 메뉴 항목과 ‘설치된 앱’ 목록의 항목은 만들지 못했습니다. 설치와 시작 등록은 끝났습니다.\r\n";
const wchar_t ENTRIES_NOT_REMOVED[] =
    L"시작 메뉴 항목이나 ‘설치된 앱’ 목록의 항목을 지우지 못했습니다. 실행 파일은 지우지 않았습니다.\r\n";
const wchar_t CANNOT_START_REMOVAL[] =
    L"Quillmoor Control 제거를 시작하지 못했습니다. 받은 파일의 remove.cmd를, 모든 사용자용 설치라면 "
    L"remove-all-users.cmd를 실행하세요.";

enum class Scope { User, All };

const char* ScopeName(Scope scope) {
    return scope == Scope::User ? "current user" : "all users";
}

HKEY Hive(Scope scope) {
    return scope == Scope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(NULL, csidl | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT, path) != S_OK) {
        return std::wstring();
    }
    return path;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

std::wstring ShortcutPath(Scope scope) {
    return KnownFolder(scope == Scope::User ? CSIDL_PROGRAMS : CSIDL_COMMON_PROGRAMS) + L"\\" + SHORTCUT_NAME;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

// A value of the scope's row in the 64-bit view: its type and its text or number; type 0 when absent.
struct RowValue {
    DWORD type = 0;
    std::wstring text;
    DWORD number = 0;
};

RowValue ReadRowValue(Scope scope, const wchar_t* name) {
    RowValue value;
    HKEY key;
    if (RegOpenKeyExW(Hive(scope), UNINSTALL_ROW, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return value;
    }
    BYTE data[4096] = {};
    DWORD bytes = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, NULL, &value.type, data, &bytes) != ERROR_SUCCESS) {
        value.type = 0;
    } else if (value.type == REG_SZ) {
        value.text = reinterpret_cast<const wchar_t*>(data);
    } else if (value.type == REG_DWORD && bytes == sizeof(DWORD)) {
        value.number = *reinterpret_cast<const DWORD*>(data);
    }
    RegCloseKey(key);
    return value;
}

bool RowExists(Scope scope) {
    HKEY key;
    if (RegOpenKeyExW(Hive(scope), UNINSTALL_ROW, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

bool SetRowText(Scope scope, const wchar_t* name, const std::wstring& text) {
    HKEY key;
    if (RegOpenKeyExW(Hive(scope), UNINSTALL_ROW, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool RunValueExists(Scope scope) {
    HKEY key;
    if (RegOpenKeyExW(Hive(scope), RUN_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = RegQueryValueExW(key, RUN_VALUE, NULL, NULL, NULL, NULL) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// A string of the Korean UTF-16 string table of a file's version resource, read as Explorer reads it.
std::wstring VersionText(const std::wstring& path, const wchar_t* name) {
    DWORD ignored = 0;
    DWORD bytes = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(bytes);
    wchar_t* text = nullptr;
    UINT chars = 0;
    if (bytes == 0 || !GetFileVersionInfoW(path.c_str(), 0, bytes, block.data()) ||
        !VerQueryValueW(block.data(), (std::wstring(L"\\StringFileInfo\\041204B0\\") + name).c_str(),
                        reinterpret_cast<void**>(&text), &chars) ||
        chars == 0) {
        return std::wstring();
    }
    return text;
}

ULONGLONG FileBytes(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What a shortcut file says, read through IShellLinkW; `loaded` false when it cannot be read.
struct Link {
    bool loaded = false;
    std::wstring path;
    std::wstring folder;
    std::wstring icon;
    int iconIndex = -1;
};

Link ReadLink(const std::wstring& shortcut) {
    Link link;
    IShellLinkW* shell = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell)))) {
        return link;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t text[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ))) {
            link.loaded = true;
            if (shell->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) {
                link.path = text;
            }
            if (SUCCEEDED(shell->GetWorkingDirectory(text, MAX_PATH))) {
                link.folder = text;
            }
            if (SUCCEEDED(shell->GetIconLocation(text, MAX_PATH, &link.iconIndex))) {
                link.icon = text;
            }
        }
        file->Release();
    }
    shell->Release();
    return link;
}

bool WriteLink(const std::wstring& shortcut, const std::wstring& target) {
    IShellLinkW* shell = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell)))) {
        return false;
    }
    IPersistFile* file = nullptr;
    bool saved = SUCCEEDED(shell->SetPath(target.c_str())) &&
                 SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
    if (file != nullptr) {
        saved = saved && SUCCEEDED(file->Save(shortcut.c_str(), TRUE));
        file->Release();
    }
    shell->Release();
    return saved;
}

// The folders of the row's remove command's copies left in `temp`.
std::vector<std::wstring> CopiesIn(const std::wstring& temp) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((temp + L"\\" + COPY_STEM + L"*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        found.push_back(data.cFileName);
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

struct ScriptRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::wstring output;
};

bool Says(const ScriptRun& run, const wchar_t* text) {
    return run.output.find(text) != std::wstring::npos;
}

class AppEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (GetOEMCP() != KOREAN_CODE_PAGE) {
            GTEST_SKIP()
                << "cmd prints in the console code page; these tests read Korean text in code page 949";
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        com_ = true;
        ASSERT_TRUE(scratch_.Created());
        package_ = scratch_.Join(L"배포 파일");
        ASSERT_TRUE(scratch_.MakeFolder(L"배포 파일"));
        for (const wchar_t* file : PACKAGE_FILES) {
            const std::wstring name = std::wstring(file).substr(std::wstring(file).rfind(L'\\') + 1);
            ASSERT_TRUE(CopyFileW(support::BinPath(file).c_str(), (package_ + L"\\" + name).c_str(), FALSE));
        }
        localAppData_ = Environment(L"LOCALAPPDATA");
        ASSERT_FALSE(localAppData_.empty());
        ASSERT_FALSE(Environment(L"ProgramW6432").empty());
        for (Scope scope : {Scope::User, Scope::All}) {
            Clean(scope);
            ASSERT_FALSE(RowExists(scope)) << ScopeName(scope);
            ASSERT_FALSE(Exists(ShortcutPath(scope))) << ScopeName(scope);
        }
    }

    void TearDown() override {
        for (Scope scope : {Scope::User, Scope::All}) {
            Clean(scope);
        }
        if (com_) {
            CoUninitialize();
        }
    }

    void Clean(Scope scope) const {
        HKEY key;
        if (RegOpenKeyExW(Hive(scope), RUN_KEY, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, RUN_VALUE);
            RegCloseKey(key);
        }
        RegDeleteKeyExW(Hive(scope), UNINSTALL_ROW, KEY_WOW64_64KEY, 0);
        const std::wstring shortcut = ShortcutPath(scope);
        if (!RemoveDirectoryW(shortcut.c_str())) {
            DeleteFileW(shortcut.c_str());
        }
        // A first install starts the tool from the installed file.
        support::EndWhatRunsFrom({Folder(scope)});
        support::DeleteTree(Folder(scope));
    }

    std::wstring Folder(Scope scope, const std::wstring& localAppData = L"") const {
        if (scope == Scope::All) {
            return Environment(L"ProgramW6432") + L"\\Quillmoor Control";
        }
        return (localAppData.empty() ? localAppData_ : localAppData) + L"\\Programs\\Quillmoor Control";
    }
    std::wstring Installed(Scope scope, const std::wstring& localAppData = L"") const {
        return Folder(scope, localAppData) + L"\\QuillmoorControl.exe";
    }

    // This process's environment with each of `replaced` ("NAME=value") in place of its own.
    static std::vector<wchar_t> EnvironmentWith(const std::vector<std::wstring>& replaced) {
        std::vector<wchar_t> block;
        wchar_t* strings = GetEnvironmentStringsW();
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
            bool keep = true;
            for (const std::wstring& value : replaced) {
                const int nameChars = static_cast<int>(value.find(L'=') + 1);
                keep = keep &&
                       CompareStringOrdinal(entry, nameChars, value.c_str(), nameChars, TRUE) != CSTR_EQUAL;
            }
            if (keep) {
                block.insert(block.end(), entry, entry + lstrlenW(entry) + 1);
            }
        }
        FreeEnvironmentStringsW(strings);
        for (const std::wstring& value : replaced) {
            block.insert(block.end(), value.c_str(), value.c_str() + value.size() + 1);
        }
        block.push_back(L'\0');
        return block;
    }

    // `commandLine` started as Windows starts a program, its output sent to a file (a program that a script
    // starts keeps a pipe open under Wine) and read back as a Korean console shows it.
    ScriptRun Start(const std::wstring& commandLine,
                    const std::vector<std::wstring>& environment = {}) const {
        ScriptRun run;
        const std::wstring outputPath = scratch_.Join(L"output.txt");
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
        HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, 0, NULL);
        HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, NULL);
        if (output == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no output file";
            return run;
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = output;
        PROCESS_INFORMATION started = {};
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
        std::vector<wchar_t> block = EnvironmentWith(environment);
        BOOL created =
            CreateProcessW(NULL, line.data(), NULL, NULL, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                           block.data(), package_.c_str(), &startup, &started);
        CloseHandle(output);
        CloseHandle(input);
        if (!created) {
            ADD_FAILURE() << "not started: " << GetLastError();
            return run;
        }
        if (WaitForSingleObject(started.hProcess, SCRIPT_TIMEOUT_MS) == WAIT_OBJECT_0) {
            GetExitCodeProcess(started.hProcess, &run.exitCode);
        } else {
            TerminateProcess(started.hProcess, 1);
            ADD_FAILURE() << "did not end in time";
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        const std::string bytes = support::ReadWholeFile(outputPath);
        if (!bytes.empty()) {
            int chars = MultiByteToWideChar(KOREAN_CODE_PAGE, 0, bytes.data(), static_cast<int>(bytes.size()),
                                            NULL, 0);
            run.output.assign(chars, L'\0');
            MultiByteToWideChar(KOREAN_CODE_PAGE, 0, bytes.data(), static_cast<int>(bytes.size()),
                                &run.output[0], chars);
        }
        return run;
    }

    ScriptRun Script(const wchar_t* script, Scope scope,
                     const std::vector<std::wstring>& environment = {}) const {
        std::wstring line = L"cmd.exe /c \"\"" + package_ + L"\\" + script + L"\"";
        if (scope == Scope::All) {
            line += L" /all";
        }
        return Start(line + L"\"", environment);
    }

    void Install(Scope scope, const std::vector<std::wstring>& environment = {}) const {
        ScriptRun run = Script(L"install.cmd", scope, environment);
        ASSERT_EQ(0u, run.exitCode) << run.output;
        ASSERT_FALSE(Says(run, ENTRIES_NOT_MADE)) << run.output;
    }

    // The row and the shortcut for the installed file of `scope`, as the file's version resource names it.
    void ExpectEntries(Scope scope, const std::wstring& localAppData = L"") const {
        SCOPED_TRACE(ScopeName(scope));
        const std::wstring installed = Installed(scope, localAppData);
        const std::wstring folder = Folder(scope, localAppData);
        ASSERT_TRUE(Exists(installed));
        // The package's removal beside the installed file, for the row's remove command.
        for (const wchar_t* name : {L"remove.cmd", L"qc-helper.exe"}) {
            const std::string copy = support::ReadWholeFile(folder + L"\\" + name);
            EXPECT_FALSE(copy.empty()) << "no " << std::string(name, name + lstrlenW(name));
            EXPECT_TRUE(copy == support::ReadWholeFile(package_ + L"\\" + name));
        }
        const std::wstring name = VersionText(installed, L"ProductName");
        const std::wstring version = VersionText(installed, L"ProductVersion");
        const std::wstring publisher = VersionText(installed, L"CompanyName");
        ASSERT_EQ(L"Quillmoor Control", name);
        ASSERT_FALSE(version.empty());
        ASSERT_FALSE(publisher.empty());
        const ULONGLONG bytes = FileBytes(installed) + FileBytes(folder + L"\\remove.cmd") +
                                FileBytes(folder + L"\\qc-helper.exe");
        const std::wstring remove =
            L"\"" + folder + L"\\qc-helper.exe\" uninstall " + (scope == Scope::User ? L"user" : L"all");
        // clang-format off
        struct Row { const wchar_t* value; DWORD type; std::wstring text; DWORD number; };
        const Row rows[] = {
            {L"DisplayName",     REG_SZ,    name,                  0},
            {L"DisplayVersion",  REG_SZ,    version,               0},
            {L"Publisher",       REG_SZ,    publisher,             0},
            {L"InstallLocation", REG_SZ,    folder,                0},
            {L"DisplayIcon",     REG_SZ,    installed + L",0",     0},
            {L"UninstallString", REG_SZ,    remove,                0},
            {L"EstimatedSize",   REG_DWORD, L"",                   static_cast<DWORD>((bytes + 1023) / 1024)},
            {L"NoModify",        REG_DWORD, L"",                   1},
            {L"NoRepair",        REG_DWORD, L"",                   1},
        };
        // clang-format on
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.value, row.value + lstrlenW(row.value)));
            RowValue value = ReadRowValue(scope, row.value);
            EXPECT_EQ(row.type, value.type);
            EXPECT_EQ(row.text, value.text);
            EXPECT_EQ(row.number, value.number);
        }
        Link link = ReadLink(ShortcutPath(scope));
        ASSERT_TRUE(link.loaded) << "no Start-menu entry";
        EXPECT_EQ(installed, link.path);
        EXPECT_EQ(folder, link.folder);
        EXPECT_EQ(installed, link.icon);
        EXPECT_EQ(0, link.iconIndex);
    }

    void ExpectNoEntries(Scope scope, const std::wstring& localAppData = L"") const {
        SCOPED_TRACE(ScopeName(scope));
        EXPECT_FALSE(RowExists(scope)) << "the row in Installed apps is left";
        EXPECT_FALSE(Exists(ShortcutPath(scope))) << "the Start-menu entry is left";
        EXPECT_FALSE(Exists(Folder(scope, localAppData))) << "the installation folder is left";
        EXPECT_FALSE(RunValueExists(scope)) << "the Run value is left";
    }

    // Runs the scope's remove command as Installed apps does and waits until the removal it starts is over:
    // the installation folder and the folder of the removal's copies gone.
    void RemoveThroughTheRow(Scope scope, const std::vector<std::wstring>& environment,
                             const std::wstring& temp, const std::wstring& localAppData = L"") const {
        const RowValue command = ReadRowValue(scope, L"UninstallString");
        ASSERT_EQ(static_cast<DWORD>(REG_SZ), command.type);
        ScriptRun run = Start(command.text, environment);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_TRUE(
            support::PumpUntil([&] { return !Exists(Folder(scope, localAppData)) && CopiesIn(temp).empty(); },
                               SCRIPT_TIMEOUT_MS))
            << "the removal did not end";
    }

    support::TempFolder scratch_{L"C:"};
    std::wstring package_;
    std::wstring localAppData_;
    bool com_ = false;
};

TEST_F(AppEntryTest, InstallMakesTheStartMenuEntryAndTheRowAndRemoveTakesThemAway) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(Install(scope));
        ExpectEntries(scope);
        const Scope other = scope == Scope::User ? Scope::All : Scope::User;
        EXPECT_FALSE(RowExists(other));
        EXPECT_FALSE(Exists(ShortcutPath(other)));

        ScriptRun removed = Script(L"remove.cmd", scope);
        EXPECT_EQ(0u, removed.exitCode) << removed.output;
        EXPECT_TRUE(Says(removed, L"Quillmoor Control을 제거했습니다")) << removed.output;
        EXPECT_FALSE(Says(removed, L"남겨 두었습니다")) << removed.output;
        ExpectNoEntries(scope);
    }
}

// The row's remove command, run as Windows runs it (no cmd in between), starts the removal for its scope
// from copies in TEMP, so that the installation folder goes whole; then the copies go too. The profile
// folder holds cmd's special characters, which must not change what the commands do.
TEST_F(AppEntryTest, TheRowsRemoveCommandRemovesTheInstallationOfItsScope) {
    const std::wstring profile = scratch_.Join(L"김 철수 & (PC 1)\\AppData\\Local");
    // A plain name: Wine's cmd loses the output of for /f when TEMP holds a space, Hangul or one of & ( ^
    // (Windows' cmd reads it through a pipe), and the scripts read the Run value and the helper's answers
    // so.
    const std::wstring temp = scratch_.Join(L"tempdir");
    ASSERT_TRUE(support::MakeFolders(profile));
    ASSERT_TRUE(support::MakeFolders(temp));
    const std::vector<std::wstring> environment = {L"LOCALAPPDATA=" + profile, L"TEMP=" + temp,
                                                   L"TMP=" + temp};
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(Install(scope, environment));
        ExpectEntries(scope, profile);
        ASSERT_TRUE(RunValueExists(scope));
        ASSERT_NO_FATAL_FAILURE(RemoveThroughTheRow(scope, environment, temp, profile));
        ExpectNoEntries(scope, profile);
        EXPECT_TRUE(CopiesIn(temp).empty());
    }
}

// cmd expands a % even inside quotes: with one in TEMP's path the remove command starts nothing and says
// what to run instead.
TEST_F(AppEntryTest, TheRowsRemoveCommandRefusesATempFolderThatCmdWouldExpand) {
    const std::wstring temp = scratch_.Join(L"임시%TEMP%");
    ASSERT_TRUE(support::MakeFolders(temp));
    ASSERT_NO_FATAL_FAILURE(Install(Scope::User));
    const RowValue command = ReadRowValue(Scope::User, L"UninstallString");
    // The box is the remove command's, a process of its own without an owner window.
    HANDLE process = NULL;
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        std::vector<wchar_t> line(command.text.begin(), command.text.end());
        line.push_back(L'\0');
        std::vector<wchar_t> block = EnvironmentWith({L"TEMP=" + temp, L"TMP=" + temp});
        ASSERT_TRUE(CreateProcessW(NULL, line.data(), NULL, NULL, FALSE,
                                   CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(), NULL,
                                   &startup, &started));
        CloseHandle(started.hThread);
        process = started.hProcess;
        support::MessageBoxAnswerer box(NULL, IDOK, 30000, started.dwProcessId);
        const support::SeenMessageBox& seen = box.Result();
        EXPECT_TRUE(seen.seen) << "no box";
        EXPECT_EQ(CANNOT_START_REMOVAL, seen.text);
        EXPECT_EQ(L"Quillmoor Control 제거", seen.caption);
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, SCRIPT_TIMEOUT_MS));
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    EXPECT_EQ(1u, exitCode);
    EXPECT_TRUE(CopiesIn(temp).empty()) << "a copy was left";
    ExpectEntries(Scope::User);
}

// Only what install.cmd made is taken away: a shortcut of that name that points elsewhere, and a row of
// that name for another folder, are someone else's and stay.
TEST_F(AppEntryTest, RemoveLeavesAnEntryOfThatNameThatIsNotTheInstallations) {
    const std::wstring elsewhere = L"D:\\매장 도구\\QuillmoorControl.exe";
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(Install(scope));
        ASSERT_TRUE(WriteLink(ShortcutPath(scope), elsewhere));
        ASSERT_TRUE(SetRowText(scope, L"InstallLocation", FolderOf(elsewhere)));

        ScriptRun removed = Script(L"remove.cmd", scope);
        EXPECT_EQ(0u, removed.exitCode) << removed.output;
        EXPECT_FALSE(Exists(Folder(scope)));
        EXPECT_EQ(elsewhere, ReadLink(ShortcutPath(scope)).path);
        EXPECT_EQ(FolderOf(elsewhere), ReadRowValue(scope, L"InstallLocation").text);
        Clean(scope);
    }
}

// A Start-menu entry that cannot be written (a folder holds its name): the installation stands and says
// so, and no row is left whose entry is missing.
TEST_F(AppEntryTest, AnEntryThatCannotBeMadeLeavesNoneAndTheInstallationStands) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_TRUE(CreateDirectoryW(ShortcutPath(scope).c_str(), NULL));
        ScriptRun run = Script(L"install.cmd", scope);
        EXPECT_EQ(0u, run.exitCode) << run.output;
        EXPECT_TRUE(Says(run, ENTRIES_NOT_MADE)) << run.output;
        EXPECT_TRUE(Exists(Installed(scope)));
        EXPECT_TRUE(RunValueExists(scope));
        EXPECT_FALSE(RowExists(scope)) << "a row without its entry";
        EXPECT_FALSE(Exists(Folder(scope) + L"\\remove.cmd"));
        EXPECT_FALSE(Exists(Folder(scope) + L"\\qc-helper.exe"));
        ASSERT_TRUE(RemoveDirectoryW(ShortcutPath(scope).c_str()));

        // The next run finds the installation as it should be and makes only the entries.
        ScriptRun again = Script(L"install.cmd", scope);
        EXPECT_EQ(0u, again.exitCode) << again.output;
        EXPECT_TRUE(Says(again, L"이미 설치되어 있습니다")) << again.output;
        EXPECT_TRUE(
            Says(again, L"  시작 메뉴 항목과 ‘설치된 앱’ 목록의 항목이 없어 그것만 다시 만들었습니다.\r\n"))
            << again.output;
        ExpectEntries(scope);
        Clean(scope);
    }
}

// An entry that cannot be deleted (held open by another program) stops the removal before any file goes;
// once it is free, the removal goes through.
TEST_F(AppEntryTest, AnEntryThatCannotBeDeletedStopsTheRemovalBeforeTheFiles) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(Install(scope));
        HANDLE held = CreateFileW(ShortcutPath(scope).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);
        ScriptRun refused = Script(L"remove.cmd", scope);
        CloseHandle(held);
        EXPECT_EQ(1u, refused.exitCode) << refused.output;
        EXPECT_TRUE(Says(refused, ENTRIES_NOT_REMOVED)) << refused.output;
        EXPECT_TRUE(Exists(Installed(scope)));

        ScriptRun removed = Script(L"remove.cmd", scope);
        EXPECT_EQ(0u, removed.exitCode) << removed.output;
        ExpectNoEntries(scope);
    }
}

// The tool's own uninstall run looks for the launchers' rows only: with the tool's row present beside a
// PromotionHub row, the scan offers PromotionHub's and never the tool's.
TEST_F(AppEntryTest, TheToolsUninstallRunNeverOffersTheToolsRow) {
    ASSERT_NO_FATAL_FAILURE(Install(Scope::User));
    ASSERT_NO_FATAL_FAILURE(Install(Scope::All));
    const std::wstring uninstaller = scratch_.Join(L"PromotionHub\\uninstall.exe");
    ASSERT_TRUE(support::MakeFolders(FolderOf(uninstaller)));
    ASSERT_TRUE(CopyFileW(support::BinPath(L"qc_fake_uninstaller.exe").c_str(), uninstaller.c_str(), FALSE));
    uninstall_test::UninstallEntries entries;
    ASSERT_TRUE(entries.Add(uninstall_test::UNINSTALL_VIEWS[0],
                            uninstall_test::UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                            L"\"" + uninstaller + L"\""));

    ResetUninstallScan();
    for (const uninstall_test::UninstallView& where : uninstall_test::UNINSTALL_VIEWS) {
        ScanUninstallKey(where.hive, where.view);
    }
    EXPECT_EQ(0, ScanIncomplete);
    EXPECT_EQ(0, UninstallCandidates[0].found) << "a GameHub row was offered";
    ASSERT_EQ(1, UninstallCandidates[1].found);
    EXPECT_EQ(uninstaller, UninstallCandidates[1].programPath);
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        EXPECT_EQ(TARGET_NONE, MatchUninstallDisplayName(ReadRowValue(scope, L"DisplayName").text.c_str()));
    }
}

} // namespace
