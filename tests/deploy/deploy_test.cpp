// install.cmd and remove.cmd run by the real cmd in a scratch copy of the package: the installed file
// and the Run value they make, leave alone and take away, and what they say in Korean.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"QuillmoorControl";
constexpr wchar_t OTHER_VALUE[] = L"QcDeployTestOther";
constexpr wchar_t OTHER_DATA[] = L"\"C:\\Other Program\\other.exe\" /tray";
constexpr DWORD SCRIPT_TIMEOUT_MS = 60000;
// cmd on a Korean Windows writes its console output, redirected or not, in the OEM code page 949.
constexpr UINT KOREAN_CODE_PAGE = 949;

enum class Scope { User, All };

const char* ScopeName(Scope scope) {
    return scope == Scope::User ? "current user" : "all users";
}

HKEY ScopeHive(Scope scope) {
    return scope == Scope::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, path) != S_OK) {
        return std::wstring();
    }
    return path;
}

std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t value[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::wstring();
    }
    return std::wstring(value, length);
}

std::wstring InstallFolder(Scope scope, const std::wstring& localAppData) {
    if (scope == Scope::User) {
        return localAppData + L"\\Programs\\Quillmoor Control";
    }
    return EnvironmentValue(L"ProgramW6432") + L"\\Quillmoor Control";
}

std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, NULL) && read != 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::wstring FromKorean(const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    int chars =
        MultiByteToWideChar(KOREAN_CODE_PAGE, 0, bytes.data(), static_cast<int>(bytes.size()), NULL, 0);
    std::wstring text(chars, L'\0');
    MultiByteToWideChar(KOREAN_CODE_PAGE, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], chars);
    return text;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The data of a REG_SZ value in the 64-bit view; `found` tells whether the value exists at all.
std::wstring ReadRunValue(Scope scope, const wchar_t* name, bool* found) {
    *found = false;
    HKEY key;
    if (RegOpenKeyExW(ScopeHive(scope), RUN_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t data[1024];
    DWORD type = 0;
    DWORD bytes = sizeof data - sizeof(wchar_t);
    LONG result = RegQueryValueExW(key, name, NULL, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return std::wstring();
    }
    *found = true;
    data[bytes / sizeof(wchar_t)] = L'\0';
    return data;
}

bool WriteRunValue(Scope scope, const wchar_t* name, const std::wstring& data) {
    HKEY key;
    if (RegCreateKeyExW(ScopeHive(scope), RUN_KEY, 0, NULL, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, NULL, &key,
                        NULL) != ERROR_SUCCESS) {
        return false;
    }
    LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

void DeleteRunValue(Scope scope, const wchar_t* name) {
    HKEY key;
    if (RegOpenKeyExW(ScopeHive(scope), RUN_KEY, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// The last-write time of the Run key: any value written, even with the same data, moves it.
ULONGLONG RunKeyWriteTime(Scope scope) {
    HKEY key;
    if (RegOpenKeyExW(ScopeHive(scope), RUN_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return 0;
    }
    FILETIME written = {};
    RegQueryInfoKeyW(key, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &written);
    RegCloseKey(key);
    return (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

// A file held open without any sharing: nobody can read, replace or delete it meanwhile, as Windows
// treats the image of a running program.
class HeldFile {
  public:
    explicit HeldFile(const std::wstring& path) {
        file_ = CreateFileW(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    }
    ~HeldFile() {
        Release();
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Held() const {
        return file_ != INVALID_HANDLE_VALUE;
    }
    void Release() {
        if (file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    HANDLE file_;
};

// The Run key of a scope made read-only for everybody for the life of the object, as it is for a user
// without administrator rights; the owner may still put the earlier security back.
class ReadOnlyRunKey {
  public:
    explicit ReadOnlyRunKey(Scope scope) : scope_(scope) {
        HKEY key;
        if (RegCreateKeyExW(ScopeHive(scope), RUN_KEY, 0, NULL, 0, READ_CONTROL | WRITE_DAC | KEY_WOW64_64KEY,
                            NULL, &key, NULL) != ERROR_SUCCESS) {
            return;
        }
        DWORD bytes = sizeof saved_;
        if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_, &bytes) == ERROR_SUCCESS) {
            SECURITY_DESCRIPTOR readOnly;
            InitializeSecurityDescriptor(&readOnly, SECURITY_DESCRIPTOR_REVISION);
            alignas(8) BYTE aclBuffer[128];
            PACL acl = reinterpret_cast<PACL>(aclBuffer);
            alignas(8) BYTE everyone[SECURITY_MAX_SID_SIZE];
            DWORD sidBytes = sizeof everyone;
            if (CreateWellKnownSid(WinWorldSid, NULL, everyone, &sidBytes) &&
                InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
                AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone) &&
                SetSecurityDescriptorDacl(&readOnly, TRUE, acl, FALSE)) {
                applied_ = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &readOnly) == ERROR_SUCCESS;
            }
        }
        RegCloseKey(key);
    }
    ~ReadOnlyRunKey() {
        if (!applied_) {
            return;
        }
        HKEY key;
        if (RegOpenKeyExW(ScopeHive(scope_), RUN_KEY, 0, WRITE_DAC | KEY_WOW64_64KEY, &key) ==
            ERROR_SUCCESS) {
            RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, reinterpret_cast<PSECURITY_DESCRIPTOR>(saved_));
            RegCloseKey(key);
        }
    }
    ReadOnlyRunKey(const ReadOnlyRunKey&) = delete;
    ReadOnlyRunKey& operator=(const ReadOnlyRunKey&) = delete;

    // True when the key now refuses a write, which is what the test needs.
    bool RefusesWrites() const {
        if (!applied_) {
            return false;
        }
        HKEY key;
        LONG result = RegOpenKeyExW(ScopeHive(scope_), RUN_KEY, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
        if (result == ERROR_SUCCESS) {
            RegCloseKey(key);
        }
        return result == ERROR_ACCESS_DENIED;
    }

  private:
    Scope scope_;
    bool applied_ = false;
    alignas(8) BYTE saved_[1024];
};

struct ScriptResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::wstring output;
};

// What the scripts leave behind for one scope, compared whole between two runs.
struct InstalledState {
    bool fileFound = false;
    BY_HANDLE_FILE_INFORMATION identity = {};
    std::string bytes;
    bool valueFound = false;
    std::wstring valueData;
    ULONGLONG keyWriteTime = 0;
};

class DeployTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.Created());
        package_ = scratch_.Join(L"배포 파일");
        ASSERT_TRUE(scratch_.MakeFolder(L"배포 파일"));
        ASSERT_TRUE(CopyFileW(support::BinPath(L"deploy\\install.cmd").c_str(),
                              (package_ + L"\\install.cmd").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(support::BinPath(L"deploy\\remove.cmd").c_str(),
                              (package_ + L"\\remove.cmd").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW(support::BinPath(L"QuillmoorControl.exe").c_str(), PackagedExe().c_str(), FALSE));
        localAppData_ = KnownFolder(CSIDL_LOCAL_APPDATA);
        ASSERT_FALSE(localAppData_.empty());
        ASSERT_EQ(localAppData_, EnvironmentValue(L"LOCALAPPDATA"));
        ASSERT_FALSE(EnvironmentValue(L"ProgramW6432").empty());
        CleanScope(Scope::User);
        CleanScope(Scope::All);
        ASSERT_TRUE(WriteRunValue(Scope::User, OTHER_VALUE, OTHER_DATA));
        ASSERT_TRUE(WriteRunValue(Scope::All, OTHER_VALUE, OTHER_DATA));
    }

    void TearDown() override {
        CleanScope(Scope::User);
        CleanScope(Scope::All);
        DeleteRunValue(Scope::User, OTHER_VALUE);
        DeleteRunValue(Scope::All, OTHER_VALUE);
    }

    void CleanScope(Scope scope) {
        DeleteRunValue(scope, RUN_VALUE);
        support::DeleteTree(InstallFolder(scope, localAppData_));
    }

    std::wstring PackagedExe() const {
        return package_ + L"\\QuillmoorControl.exe";
    }
    std::wstring Folder(Scope scope) const {
        return InstallFolder(scope, localAppData_);
    }
    std::wstring Installed(Scope scope) const {
        return Folder(scope) + L"\\QuillmoorControl.exe";
    }
    std::wstring ExpectedRunData(Scope scope) const {
        return L"\"" + Installed(scope) + L"\"";
    }

    // Runs `cmd /c "<package>\<script>" <arguments>` with the output of the script read back as a
    // Korean console shows it; `localAppData`, when given, replaces LOCALAPPDATA for the script.
    ScriptResult Run(const wchar_t* script, Scope scope, const std::wstring& localAppData = L"") const {
        return RunWithArguments(script, scope == Scope::All ? L"/all" : L"", localAppData);
    }

    ScriptResult RunWithArguments(const wchar_t* script, const std::wstring& arguments,
                                  const std::wstring& localAppData = L"") const {
        ScriptResult result;
        std::wstring cmd = KnownFolder(CSIDL_SYSTEM) + L"\\cmd.exe";
        std::wstring commandLine = L"cmd.exe /c \"\"" + package_ + L"\\" + script + L"\"";
        if (!arguments.empty()) {
            commandLine += L" " + arguments;
        }
        commandLine += L"\"";
        std::vector<wchar_t> environment = Environment(localAppData);

        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
        HANDLE readEnd = NULL;
        HANDLE writeEnd = NULL;
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
            ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
            return result;
        }
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, NULL);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        PROCESS_INFORMATION started = {};
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
        BOOL created = CreateProcessW(cmd.c_str(), line.data(), NULL, NULL, TRUE,
                                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                      package_.c_str(), &startup, &started);
        DWORD error = GetLastError();
        CloseHandle(writeEnd);
        if (nul != INVALID_HANDLE_VALUE) {
            CloseHandle(nul);
        }
        if (!created) {
            CloseHandle(readEnd);
            ADD_FAILURE() << "cmd did not start: " << error;
            return result;
        }
        std::string bytes;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &read, NULL) && read != 0) {
            bytes.append(buffer, read);
        }
        CloseHandle(readEnd);
        if (WaitForSingleObject(started.hProcess, SCRIPT_TIMEOUT_MS) == WAIT_OBJECT_0) {
            GetExitCodeProcess(started.hProcess, &result.exitCode);
        } else {
            TerminateProcess(started.hProcess, 1);
            ADD_FAILURE() << "the script did not end in time";
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        result.output = FromKorean(bytes);
        return result;
    }

    static std::vector<wchar_t> Environment(const std::wstring& localAppData) {
        std::vector<wchar_t> block;
        wchar_t* strings = GetEnvironmentStringsW();
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
            bool replaced = !localAppData.empty() &&
                            CompareStringOrdinal(entry, 13, L"LOCALAPPDATA=", 13, TRUE) == CSTR_EQUAL;
            if (!replaced) {
                block.insert(block.end(), entry, entry + lstrlenW(entry) + 1);
            }
        }
        FreeEnvironmentStringsW(strings);
        if (!localAppData.empty()) {
            std::wstring entry = L"LOCALAPPDATA=" + localAppData;
            block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
        }
        block.push_back(L'\0');
        return block;
    }

    InstalledState State(Scope scope) const {
        InstalledState state;
        state.fileFound = support::ReadFileIdentity(Installed(scope), &state.identity);
        state.bytes = ReadBytes(Installed(scope));
        state.valueData = ReadRunValue(scope, RUN_VALUE, &state.valueFound);
        state.keyWriteTime = RunKeyWriteTime(scope);
        return state;
    }

    // Installed as install.cmd installs: the packaged executable byte for byte, its Run value, no
    // temporary copy left over.
    void ExpectInstalled(Scope scope) const {
        SCOPED_TRACE(ScopeName(scope));
        EXPECT_EQ(ReadBytes(PackagedExe()), ReadBytes(Installed(scope)));
        EXPECT_FALSE(ReadBytes(Installed(scope)).empty());
        bool found = false;
        EXPECT_EQ(ExpectedRunData(scope), ReadRunValue(scope, RUN_VALUE, &found));
        EXPECT_TRUE(found);
        EXPECT_FALSE(Exists(Installed(scope) + L".new"));
    }

    void ExpectNothingInstalled(Scope scope) const {
        SCOPED_TRACE(ScopeName(scope));
        bool found = true;
        ReadRunValue(scope, RUN_VALUE, &found);
        EXPECT_FALSE(found) << "a Run value is left";
        EXPECT_FALSE(Exists(Folder(scope))) << "the installation folder is left";
    }

    void ExpectOtherProgramUntouched() const {
        for (Scope scope : {Scope::User, Scope::All}) {
            SCOPED_TRACE(ScopeName(scope));
            bool found = false;
            EXPECT_EQ(OTHER_DATA, ReadRunValue(scope, OTHER_VALUE, &found));
            EXPECT_TRUE(found);
        }
    }

    support::TempFolder scratch_{L"C:"};
    std::wstring package_;
    std::wstring localAppData_;
};

bool Says(const ScriptResult& result, const wchar_t* text) {
    return result.output.find(text) != std::wstring::npos;
}

TEST_F(DeployTest, InstallCopiesTheExecutableAndRegistersIt) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ScriptResult result = Run(L"install.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const wchar_t* done = scope == Scope::User ? L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n"
                                                   : L"Quillmoor Control을 설치했습니다 (모든 사용자).\r\n";
        EXPECT_TRUE(Says(result, done)) << result.output;
        EXPECT_TRUE(Says(result, (L"  실행 파일: \"" + Installed(scope) + L"\"\r\n").c_str()))
            << result.output;
        EXPECT_TRUE(Says(result, L"다음 로그온부터 자동으로 시작됩니다.\r\n")) << result.output;
        ExpectInstalled(scope);
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, SecondInstallChangesNothing) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_EQ(0u, Run(L"install.cmd", scope).exitCode);
        InstalledState before = State(scope);
        ASSERT_TRUE(before.fileFound);
        ASSERT_TRUE(before.valueFound);
        ASSERT_NE(0u, before.keyWriteTime);
        // Far enough apart that a rewritten file or value would carry another time.
        Sleep(1100);
        ScriptResult again = Run(L"install.cmd", scope);
        EXPECT_EQ(0u, again.exitCode) << again.output;
        EXPECT_TRUE(Says(again, L"이미 설치되어 있습니다")) << again.output;
        EXPECT_TRUE(Says(again, L"바꾼 것이 없습니다.")) << again.output;
        InstalledState after = State(scope);
        EXPECT_EQ(before.bytes, after.bytes);
        EXPECT_EQ(before.identity.nFileIndexHigh, after.identity.nFileIndexHigh);
        EXPECT_EQ(before.identity.nFileIndexLow, after.identity.nFileIndexLow);
        EXPECT_EQ(0, CompareFileTime(&before.identity.ftCreationTime, &after.identity.ftCreationTime));
        EXPECT_EQ(0, CompareFileTime(&before.identity.ftLastWriteTime, &after.identity.ftLastWriteTime));
        EXPECT_EQ(before.valueData, after.valueData);
        EXPECT_EQ(before.keyWriteTime, after.keyWriteTime) << "the Run key was written again";
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, InstallOfAChangedExecutableReplacesOnlyTheFile) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::User).exitCode);
    ULONGLONG keyWriteTime = RunKeyWriteTime(Scope::User);
    std::string newer = ReadBytes(PackagedExe()) + std::string(512, '\0');
    ASSERT_TRUE(WriteBytes(PackagedExe(), newer));

    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"Quillmoor Control을 설치했습니다 (현재 사용자).")) << result.output;
    EXPECT_EQ(newer, ReadBytes(Installed(Scope::User)));
    ExpectInstalled(Scope::User);
    EXPECT_EQ(keyWriteTime, RunKeyWriteTime(Scope::User)) << "the Run value was already right";
}

TEST_F(DeployTest, RemoveTakesAwayExactlyWhatInstallMade) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_EQ(0u, Run(L"install.cmd", scope).exitCode);
        ScriptResult result = Run(L"remove.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const wchar_t* done =
            scope == Scope::User
                ? L"Quillmoor Control을 제거했습니다 (현재 사용자). 다음 로그온부터 시작되지 않습니다.\r\n"
                : L"Quillmoor Control을 제거했습니다 (모든 사용자). 다음 로그온부터 시작되지 않습니다.\r\n";
        EXPECT_TRUE(Says(result, done)) << result.output;
        ExpectNothingInstalled(scope);
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, RemoveLeavesWhatOthersPutThere) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::User).exitCode);
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::All).exitCode);
    std::wstring notes = Folder(Scope::User) + L"\\매장 메모.txt";
    ASSERT_TRUE(WriteBytes(notes, "memo"));

    ScriptResult result = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(
        result,
        (L"설치 폴더에 다른 파일이 있어 폴더는 남겨 두었습니다: \"" + Folder(Scope::User) + L"\"").c_str()))
        << result.output;
    EXPECT_EQ("memo", ReadBytes(notes));
    EXPECT_FALSE(Exists(Installed(Scope::User)));
    bool found = true;
    ReadRunValue(Scope::User, RUN_VALUE, &found);
    EXPECT_FALSE(found);
    // The other scope's installation is another installation.
    ExpectInstalled(Scope::All);
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, RemoveTakesAwayTheTemporaryCopyOfAnInterruptedInstall) {
    ASSERT_TRUE(support::MakeFolders(Folder(Scope::User)));
    ASSERT_TRUE(WriteBytes(Installed(Scope::User) + L".new", "half a copy"));

    ScriptResult result = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"Quillmoor Control을 제거했습니다 (현재 사용자).")) << result.output;
    ExpectNothingInstalled(Scope::User);
}

TEST_F(DeployTest, RemoveWithNothingInstalledSaysSoAndChangesNothing) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ULONGLONG keyWriteTime = RunKeyWriteTime(scope);
        ScriptResult result = Run(L"remove.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const wchar_t* none =
            scope == Scope::User
                ? L"Quillmoor Control이 설치되어 있지 않습니다 (현재 사용자). 바꾼 것이 없습니다.\r\n"
                : L"Quillmoor Control이 설치되어 있지 않습니다 (모든 사용자). 바꾼 것이 없습니다.\r\n";
        EXPECT_TRUE(Says(result, none)) << result.output;
        EXPECT_EQ(keyWriteTime, RunKeyWriteTime(scope));
        ExpectNothingInstalled(scope);
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, RemoveKeepsAQuillmoorControlValueThatPointsElsewhere) {
    std::wstring elsewhere = L"\"D:\\매장 도구\\QuillmoorControl.exe\"";
    ASSERT_TRUE(WriteRunValue(Scope::User, RUN_VALUE, elsewhere));

    ScriptResult result = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"설치되어 있지 않습니다 (현재 사용자)")) << result.output;
    EXPECT_TRUE(Says(result, L"다른 위치를 가리키므로 install.cmd가 만든 것이 아닙니다. 그대로 두었습니다."))
        << result.output;
    bool found = false;
    EXPECT_EQ(elsewhere, ReadRunValue(Scope::User, RUN_VALUE, &found));
    EXPECT_TRUE(found);
}

TEST_F(DeployTest, FailingCopyLeavesNoRunValueAndNoFolder) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        HeldFile source(PackagedExe());
        ASSERT_TRUE(source.Held());
        ASSERT_FALSE(CopyFileW(PackagedExe().c_str(), scratch_.Join(L"probe.exe").c_str(), FALSE))
            << "the held executable can still be read";

        ScriptResult result = Run(L"install.cmd", scope);
        EXPECT_EQ(1u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"실행 파일을 복사하지 못했습니다. 아무것도 바꾸지 않았습니다.\r\n"))
            << result.output;
        ExpectNothingInstalled(scope);
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, RefusedRegistrationTakesTheCopyBack) {
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(
        result, L"시작 항목을 등록하지 못했습니다 (HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run "
                L"의 QuillmoorControl).\r\n"))
        << result.output;
    EXPECT_TRUE(Says(result, L"복사한 실행 파일은 다시 지웠습니다.\r\n")) << result.output;
    EXPECT_TRUE(Says(result, L"모든 사용자용 설치(/all)에는 관리자 권한이 필요합니다.")) << result.output;
    ExpectNothingInstalled(Scope::All);
}

// A start-up script may run install.cmd /all at every boot: once installed, a run only reads.
TEST_F(DeployTest, InstallOverAnUpToDateInstallationNeedsNoWriteRights) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::All).exitCode);
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(
        Says(result, L"Quillmoor Control이 이미 설치되어 있습니다 (모든 사용자). 바꾼 것이 없습니다.\r\n"))
        << result.output;
    ExpectInstalled(Scope::All);
}

TEST_F(DeployTest, RefusedUnregistrationDeletesNothing) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::All).exitCode);
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"remove.cmd", Scope::All);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"시작 항목을 지우지 못했습니다")) << result.output;
    EXPECT_TRUE(Says(result, L"아무것도 지우지 않았습니다.")) << result.output;
    EXPECT_TRUE(Says(result, L"모든 사용자용 제거(/all)에는 관리자 권한이 필요합니다.")) << result.output;
    ExpectInstalled(Scope::All);
}

TEST_F(DeployTest, RemoveThatCannotDeleteTheFileLeavesItUnregisteredAndCanBeRepeated) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::User).exitCode);
    {
        HeldFile running(Installed(Scope::User));
        ASSERT_TRUE(running.Held());
        ASSERT_FALSE(DeleteFileW(Installed(Scope::User).c_str())) << "the held file can still be deleted";

        ScriptResult result = Run(L"remove.cmd", Scope::User);
        EXPECT_EQ(1u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"시작 항목은 지웠지만 실행 파일을 지우지 못했습니다.\r\n"))
            << result.output;
        bool found = true;
        ReadRunValue(Scope::User, RUN_VALUE, &found);
        EXPECT_FALSE(found) << "unregistering comes first";
        EXPECT_TRUE(Exists(Installed(Scope::User)));
    }
    ScriptResult again = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, again.exitCode) << again.output;
    EXPECT_TRUE(Says(again, L"Quillmoor Control을 제거했습니다 (현재 사용자).")) << again.output;
    ExpectNothingInstalled(Scope::User);
}

TEST_F(DeployTest, InstallOverAHeldFileKeepsTheEarlierInstallation) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::User).exitCode);
    std::string earlier = ReadBytes(Installed(Scope::User));
    ASSERT_TRUE(WriteBytes(PackagedExe(), earlier + std::string(512, '\0')));
    HeldFile running(Installed(Scope::User));
    ASSERT_TRUE(running.Held());
    ASSERT_FALSE(MoveFileExW(PackagedExe().c_str(), Installed(Scope::User).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        << "the held file can still be replaced";

    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.\r\n"))
        << result.output;
    running.Release();
    EXPECT_EQ(earlier, ReadBytes(Installed(Scope::User)));
    EXPECT_FALSE(Exists(Installed(Scope::User) + L".new"));
    bool found = false;
    EXPECT_EQ(ExpectedRunData(Scope::User), ReadRunValue(Scope::User, RUN_VALUE, &found));
}

TEST_F(DeployTest, ProfileFolderWithKoreanNameAndCmdCharacters) {
    // Spaces, Hangul, an ampersand and parentheses: cmd must treat all of them as part of the path.
    std::wstring profile = scratch_.Join(L"김 철수 & (PC 1)\\AppData\\Local");
    ASSERT_TRUE(support::MakeFolders(profile));
    std::wstring installed = profile + L"\\Programs\\Quillmoor Control\\QuillmoorControl.exe";

    ScriptResult result = Run(L"install.cmd", Scope::User, profile);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_EQ(ReadBytes(PackagedExe()), ReadBytes(installed));
    bool found = false;
    EXPECT_EQ(L"\"" + installed + L"\"", ReadRunValue(Scope::User, RUN_VALUE, &found));

    ULONGLONG keyWriteTime = RunKeyWriteTime(Scope::User);
    ScriptResult again = Run(L"install.cmd", Scope::User, profile);
    EXPECT_EQ(0u, again.exitCode) << again.output;
    EXPECT_TRUE(Says(again, L"바꾼 것이 없습니다.")) << again.output;
    EXPECT_EQ(keyWriteTime, RunKeyWriteTime(Scope::User));

    ScriptResult removed = Run(L"remove.cmd", Scope::User, profile);
    EXPECT_EQ(0u, removed.exitCode) << removed.output;
    EXPECT_FALSE(Exists(profile + L"\\Programs\\Quillmoor Control"));
    ReadRunValue(Scope::User, RUN_VALUE, &found);
    EXPECT_FALSE(found);
    ExpectOtherProgramUntouched();
}

TEST_F(DeployTest, WrongArgumentsShowTheUsageAndChangeNothing) {
    // clang-format off
    struct Row { const wchar_t* script; const wchar_t* arguments; const wchar_t* usage; };
    const Row rows[] = {
        {L"install.cmd", L"/x",        L"사용법: install.cmd [/all]\r\n"},
        {L"install.cmd", L"all",       L"사용법: install.cmd [/all]\r\n"},
        {L"install.cmd", L"/all /all", L"사용법: install.cmd [/all]\r\n"},
        {L"remove.cmd",  L"/x",        L"사용법: remove.cmd [/all]\r\n"},
        {L"remove.cmd",  L"/all x",    L"사용법: remove.cmd [/all]\r\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        ScriptResult result = RunWithArguments(row.script, row.arguments);
        EXPECT_EQ(2u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, row.usage)) << result.output;
        ExpectNothingInstalled(Scope::User);
        ExpectNothingInstalled(Scope::All);
    }
}

TEST_F(DeployTest, InstallWithoutTheExecutableBesideItChangesNothing) {
    ASSERT_TRUE(DeleteFileW(PackagedExe().c_str()));
    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(
        Says(result,
             L"install.cmd와 같은 폴더에 QuillmoorControl.exe가 없습니다. 아무것도 바꾸지 않았습니다.\r\n"))
        << result.output;
    ExpectNothingInstalled(Scope::User);
}

// What a customer sees at logon: the Run value starts the installed tool without a show state, so its
// window comes up normal, not minimised. (Windows gives a program's first ShowWindow the show state that
// its starter puts into STARTUPINFO; Wine 8 does not, so a minimised start cannot be shown here.)
TEST_F(DeployTest, InstalledToolStartedAsTheRunValueStartsItShowsItsWindow) {
    ASSERT_EQ(0u, Run(L"install.cmd", Scope::User).exitCode);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    std::wstring path = Installed(Scope::User);
    ASSERT_TRUE(CreateProcessW(path.c_str(), NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started))
        << GetLastError();
    HWND window = support::WaitForProcessWindow(started.dwProcessId, L"QuillmoorControl.Main.1", 15000);
    EXPECT_NE(nullptr, window);
    if (window != NULL) {
        EXPECT_FALSE(IsIconic(window));
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(started.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 1);
        WaitForSingleObject(started.hProcess, 5000);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

// A Korean Windows' cmd reads a batch file in code page 949 and expects CRLF line ends (with LF alone
// it can miss labels); the commands themselves stay ASCII so that no code page can change them.
TEST(DeployScripts, AreStoredAsCmdReadsThemOnAKoreanWindows) {
    for (const wchar_t* script : {L"deploy\\install.cmd", L"deploy\\remove.cmd"}) {
        SCOPED_TRACE(testing::Message() << "script " << (script[7] == L'i' ? "install.cmd" : "remove.cmd"));
        std::string bytes = ReadBytes(support::BinPath(script));
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(0, MultiByteToWideChar(KOREAN_CODE_PAGE, MB_ERR_INVALID_CHARS, bytes.data(),
                                         static_cast<int>(bytes.size()), NULL, 0))
            << "not valid code page 949 text";
        size_t lineStart = 0;
        int koreanLines = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != '\n') {
                continue;
            }
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line without CR at byte " << i;
            std::string line = bytes.substr(lineStart, i - 1 - lineStart);
            lineStart = i + 1;
            bool ascii = true;
            for (char c : line) {
                ascii = ascii && static_cast<unsigned char>(c) < 0x80;
            }
            if (!ascii) {
                ++koreanLines;
                bool message =
                    line.find("echo ") != std::string::npos || line.rfind("set \"QC_SCOPE=", 0) == 0;
                EXPECT_TRUE(message) << "non-ASCII outside a message: " << line;
            }
        }
        EXPECT_EQ(bytes.size(), lineStart) << "the last line has no line end";
        EXPECT_GT(koreanLines, 5);
    }
}

} // namespace
