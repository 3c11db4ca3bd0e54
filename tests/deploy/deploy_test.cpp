// install.cmd and remove.cmd run by the real cmd in a scratch copy of the package: the installed file
// and the Run value they make, leave alone and take away, and what they say in Korean.
#include "tests/support/shell_fixtures.h"
#include "tests/support/support.h"
#include "tests/support/tool_process.h"
#include "tests/uninstall/uninstall_entries.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"QuillmoorControl";
constexpr wchar_t OTHER_VALUE[] = L"QcDeployTestOther";
constexpr wchar_t OTHER_DATA[] = L"\"C:\\Other Program\\other.exe\" /tray";
constexpr DWORD SCRIPT_TIMEOUT_MS = 60000;
// The product version of the earlier release's stand-in (tests/deploy/CMakeLists.txt).
constexpr wchar_t EARLIER_VERSION[] = L"1.0.0+87c937e";
constexpr const wchar_t* SCRIPTS[] = {L"install.cmd", L"remove.cmd", L"install-all-users.cmd",
                                      L"remove-all-users.cmd"};
// The line of an installation that started the installed file with no tool running before.
constexpr wchar_t STARTED_AFTER_INSTALL[] = L"설치한 Quillmoor Control을 시작했습니다 (";
// What cmd's pause prints before it waits, on a Korean Windows and under Wine alike.
constexpr wchar_t PAUSE_PROMPT[] = L"계속하려면";
// What cmd says when a command or a script is not found.
constexpr wchar_t NOT_FOUND[] = L"인식할 수 없습니다";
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

// The product version in a file's version resource ("1.1.0+1a2b3c4"), empty without one.
std::wstring ProductVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD bytes = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(bytes);
    if (bytes == 0 || !GetFileVersionInfoW(path.c_str(), 0, bytes, block.data())) {
        return std::wstring();
    }
    wchar_t* text = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\041204B0\\ProductVersion",
                        reinterpret_cast<void**>(&text), &chars) ||
        chars == 0) {
        return std::wstring();
    }
    return text;
}

// The token a program is started with: this process's own (the script's, which Wine gives full
// administrator rights), or its limited half, as the signed-in user's tool runs beside a script that an
// administrator started with Run as administrator.
enum class Rights { Script, Limited };

bool StartLimited(const std::wstring& path, PROCESS_INFORMATION* started) {
    HANDLE own = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
        return false;
    }
    TOKEN_LINKED_TOKEN linked = {};
    DWORD bytes = 0;
    BOOL read = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &bytes);
    CloseHandle(own);
    if (!read) {
        return false;
    }
    HANDLE primary = NULL;
    BOOL made = DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, NULL, SecurityImpersonation,
                                 TokenPrimary, &primary);
    CloseHandle(linked.LinkedToken);
    if (!made) {
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::vector<wchar_t> line(path.begin(), path.end());
    line.insert(line.begin(), L'"');
    line.push_back(L'"');
    line.push_back(L'\0');
    BOOL created = CreateProcessAsUserW(primary, path.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, NULL,
                                        &startup, started);
    CloseHandle(primary);
    return created != FALSE;
}

// TokenElevationTypeFull, ...Limited or ...Default of a running process; 0 when it cannot be read.
int ElevationOf(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) {
        return 0;
    }
    HANDLE token = NULL;
    TOKEN_ELEVATION_TYPE type = static_cast<TOKEN_ELEVATION_TYPE>(0);
    DWORD bytes = 0;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        if (!GetTokenInformation(token, TokenElevationType, &type, sizeof type, &bytes)) {
            type = static_cast<TOKEN_ELEVATION_TYPE>(0);
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return type;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The account this test runs as, which the scripts name for the tools they start again.
std::wstring ThisUser() {
    wchar_t name[257];
    DWORD chars = 257;
    return GetUserNameW(name, &chars) ? std::wstring(name) : std::wstring();
}

// What the scripts say of a tool they closed and started again from the new file as this test's user.
std::wstring RestartedLine() {
    return L"실행 중이던 Quillmoor Control을 닫았다가 새로 설치한 파일로 다시 시작했습니다 (사용자 " +
           ThisUser() + L").\r\n";
}

// The tool started from an installed file, as the Run value starts it at logon.
class InstalledTool {
  public:
    explicit InstalledTool(const std::wstring& path, Rights rights = Rights::Script) {
        started_ =
            rights == Rights::Script ? support::StartProgram(path, &process_) : StartLimited(path, &process_);
        if (started_) {
            window_ = support::WaitForProcessWindow(process_.dwProcessId, TOOL_CLASS, 15000);
        }
    }
    ~InstalledTool() {
        if (!started_) {
            return;
        }
        if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, 5000);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    InstalledTool(const InstalledTool&) = delete;
    InstalledTool& operator=(const InstalledTool&) = delete;

    bool Shown() const {
        return window_ != NULL;
    }
    HWND Window() const {
        return window_;
    }
    DWORD ProcessId() const {
        return process_.dwProcessId;
    }
    bool Running() const {
        return WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }
    DWORD ExitCode() const {
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    static constexpr wchar_t TOOL_CLASS[] = L"QuillmoorControl.Main.1";

  private:
    bool started_ = false;
    PROCESS_INFORMATION process_ = {};
    HWND window_ = NULL;
};

// The tool's window of another process than `notThis`, with the image it runs; closes it on request.
struct OtherToolWindow {
    HWND window = NULL;
    DWORD processId = 0;
    std::wstring image;
};

OtherToolWindow FindToolWindowOtherThan(DWORD notThis, DWORD timeoutMs) {
    OtherToolWindow found;
    DWORD start = GetTickCount();
    do {
        for (HWND window = FindWindowExW(NULL, NULL, InstalledTool::TOOL_CLASS, NULL); window != NULL;
             window = FindWindowExW(NULL, window, InstalledTool::TOOL_CLASS, NULL)) {
            DWORD processId = 0;
            GetWindowThreadProcessId(window, &processId);
            if (processId == notThis || !IsWindowVisible(window)) {
                continue;
            }
            found.window = window;
            found.processId = processId;
            HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
            if (process != NULL) {
                wchar_t image[MAX_PATH];
                DWORD chars = MAX_PATH;
                if (QueryFullProcessImageNameW(process, 0, image, &chars)) {
                    found.image.assign(image, chars);
                }
                CloseHandle(process);
            }
            return found;
        }
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return found;
}

// Closes the tool of that window as its close button does and waits for the process to end.
bool CloseToolWindow(const OtherToolWindow& tool) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, tool.processId);
    if (process == NULL) {
        return false;
    }
    PostMessageW(tool.window, WM_CLOSE, 0, 0);
    bool ended = WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The names of the files that match `pattern` (a path whose last part has wildcards).
std::vector<std::wstring> FilesLike(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

enum class Input { Nul, OpenPipe, Console };

// How cmd is started for a script; every part left empty takes the way the other tests start it.
struct Launch {
    std::wstring arguments;
    std::wstring localAppData;
    // The current folder: the package's when empty.
    std::wstring folder;
    // `cmd.exe /c ""<package>\<script>" <arguments>"` when empty.
    std::wstring commandLine;
    // CMDCMDLINE as the script sees it; none when empty.
    std::wstring cmdcmdline;
    Input input = Input::Nul;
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
        if (ReadsWhatTheScriptsSay() && GetOEMCP() != KOREAN_CODE_PAGE) {
            GTEST_SKIP() << "cmd prints in the console code page; these tests read Korean text in code page "
                            "949 (a Korean Windows)";
        }
        ASSERT_TRUE(scratch_.Created());
        package_ = scratch_.Join(L"배포 파일");
        ASSERT_TRUE(scratch_.MakeFolder(L"배포 파일"));
        ASSERT_TRUE(MakePackage(package_));
        localAppData_ = KnownFolder(CSIDL_LOCAL_APPDATA);
        ASSERT_FALSE(localAppData_.empty());
        ASSERT_EQ(localAppData_, EnvironmentValue(L"LOCALAPPDATA"));
        ASSERT_FALSE(EnvironmentValue(L"ProgramW6432").empty());
        CleanScope(Scope::User);
        CleanScope(Scope::All);
        ASSERT_TRUE(WriteRunValue(Scope::User, OTHER_VALUE, OTHER_DATA));
        ASSERT_TRUE(WriteRunValue(Scope::All, OTHER_VALUE, OTHER_DATA));
    }

    // Whether the test reads the scripts' messages, which only a Korean console shows as written.
    virtual bool ReadsWhatTheScriptsSay() const {
        return true;
    }

    void TearDown() override {
        CloseEveryTool();
        // A tool that a script started again just before the test ended may not show its window yet when
        // CloseEveryTool looks: whatever still runs from the test's folders is closed once its window is
        // up, or ended, so that it cannot hold a file or answer for the tool in the next test.
        support::EndWhatRunsFrom({Folder(Scope::User), Folder(Scope::All), scratch_.Path()});
        CleanScope(Scope::User);
        CleanScope(Scope::All);
        DeleteRunValue(Scope::User, OTHER_VALUE);
        DeleteRunValue(Scope::All, OTHER_VALUE);
    }

    // The four scripts and the tool in `folder`, as the package holds them.
    static bool MakePackage(const std::wstring& folder) {
        for (const wchar_t* script : SCRIPTS) {
            if (!CopyFileW(support::BinPath((std::wstring(L"deploy\\") + script).c_str()).c_str(),
                           (folder + L"\\" + script).c_str(), FALSE)) {
                return false;
            }
        }
        return CopyFileW(support::BinPath(L"qc-helper.exe").c_str(), (folder + L"\\qc-helper.exe").c_str(),
                         FALSE) &&
               CopyFileW(support::BinPath(L"QuillmoorControl.exe").c_str(),
                         (folder + L"\\QuillmoorControl.exe").c_str(), FALSE) != FALSE;
    }

    // A tool that a script started again is no process of this test: its window is closed, as a person
    // closes it, before the installation folders go.
    static void CloseEveryTool() {
        for (;;) {
            OtherToolWindow left = FindToolWindowOtherThan(0, 0);
            if (left.window == NULL) {
                return;
            }
            if (!CloseToolWindow(left)) {
                HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, left.processId);
                ASSERT_NE(nullptr, process);
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 5000);
                CloseHandle(process);
            }
        }
    }

    // The earlier release installed for `scope` from this package, which then holds today's tool again.
    // The earlier file is given an earlier time, as a file of an earlier release has.
    void InstallEarlierRelease(Scope scope, const wchar_t* release = L"qc_tool_1_0.exe") {
        ASSERT_TRUE(CopyFileW(support::BinPath(release).c_str(), PackagedExe().c_str(), FALSE));
        ASSERT_TRUE(SetWriteTime(PackagedExe(), 2025));
        ASSERT_NO_FATAL_FAILURE(InstallFor(scope));
        ASSERT_EQ(ProductVersion(support::BinPath(release)), ProductVersion(Installed(scope)));
        ASSERT_TRUE(
            CopyFileW(support::BinPath(L"QuillmoorControl.exe").c_str(), PackagedExe().c_str(), FALSE));
        ASSERT_NE(EARLIER_VERSION, ProductVersion(PackagedExe()));
    }

    static bool SetWriteTime(const std::wstring& path, WORD year) {
        SYSTEMTIME time = {};
        time.wYear = year;
        time.wMonth = 6;
        time.wDay = 1;
        time.wHour = 12;
        FILETIME written;
        if (!SystemTimeToFileTime(&time, &written)) {
            return false;
        }
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        BOOL set = SetFileTime(file, NULL, NULL, &written);
        CloseHandle(file);
        return set != FALSE;
    }

    // The tool a script started runs from the installation folder: it is closed first.
    void CleanScope(Scope scope) {
        CloseEveryTool();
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
    // An installation a test starts from; the script's output tells why it failed.
    void InstallFor(Scope scope) const {
        ScriptResult result = Run(L"install.cmd", scope);
        ASSERT_EQ(0u, result.exitCode) << result.output;
        // The installation starts the tool for the desktop's user; the test starts from none running.
        if (result.output.find(STARTED_AFTER_INSTALL) != std::wstring::npos) {
            OtherToolWindow started = FindToolWindowOtherThan(0, 15000);
            ASSERT_NE(nullptr, started.window) << "the started tool shows no window";
            ASSERT_TRUE(CloseToolWindow(started));
        }
    }

    ScriptResult RunWithArguments(const wchar_t* script, const std::wstring& arguments,
                                  const std::wstring& localAppData = L"") const {
        Launch launch;
        launch.arguments = arguments;
        launch.localAppData = localAppData;
        return Start(script, launch);
    }

    std::wstring Script(const wchar_t* script) const {
        return package_ + L"\\" + script;
    }

    ScriptResult Start(const wchar_t* script, const Launch& launch) const {
        std::wstring commandLine = launch.commandLine;
        if (commandLine.empty()) {
            commandLine = L"cmd.exe /c \"\"" + Script(script) + L"\"";
            if (!launch.arguments.empty()) {
                commandLine += L" " + launch.arguments;
            }
            commandLine += L"\"";
        }
        std::wstring folder = launch.folder.empty() ? package_ : launch.folder;
        std::vector<wchar_t> environment = Environment(launch.localAppData, launch.cmdcmdline, helperFault_);
        if (launch.input == Input::Console) {
            return StartInConsole(script, launch.arguments, folder, environment);
        }
        return StartWithPipes(commandLine, folder, environment, launch.input);
    }

    // The script's input is NUL or a pipe that stays open and empty until the script has ended: a pause
    // would wait there for ever. The output comes through a pipe large enough for all of it, so that it
    // can be read after the wait.
    ScriptResult StartWithPipes(const std::wstring& commandLine, const std::wstring& folder,
                                std::vector<wchar_t>& environment, Input input) const {
        ScriptResult result;
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
        HANDLE readEnd = NULL;
        HANDLE writeEnd = NULL;
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 1 << 16)) {
            ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
            return result;
        }
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        HANDLE inputRead = INVALID_HANDLE_VALUE;
        HANDLE inputWrite = NULL;
        if (input == Input::OpenPipe) {
            if (CreatePipe(&inputRead, &inputWrite, &inheritable, 0)) {
                SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
            } else {
                ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
                inputRead = INVALID_HANDLE_VALUE;
            }
        } else {
            inputRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, NULL);
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        PROCESS_INFORMATION started = {};
        std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
        BOOL created = CreateProcessW(CmdPath().c_str(), line.data(), NULL, NULL, TRUE,
                                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                      folder.c_str(), &startup, &started);
        DWORD error = GetLastError();
        CloseHandle(writeEnd);
        if (inputRead != INVALID_HANDLE_VALUE) {
            CloseHandle(inputRead);
        }
        if (created) {
            result.exitCode = WaitForScript(started);
        } else {
            ADD_FAILURE() << "cmd did not start: " << error;
        }
        if (inputWrite != NULL) {
            CloseHandle(inputWrite);
        }
        std::string bytes;
        char buffer[4096];
        DWORD read = 0;
        while (created && ReadFile(readEnd, buffer, sizeof buffer, &read, NULL) && read != 0) {
            bytes.append(buffer, read);
        }
        CloseHandle(readEnd);
        result.output = FromKorean(bytes);
        return result;
    }

    // cmd in a console window of its own, its input that console, as in a command prompt window; the
    // command line sends the output to a file.
    ScriptResult StartInConsole(const wchar_t* script, const std::wstring& arguments,
                                const std::wstring& folder, std::vector<wchar_t>& environment) const {
        ScriptResult result;
        std::wstring output = scratch_.Join(L"console output.txt");
        DeleteFileW(output.c_str());
        std::wstring redirected =
            L"cmd.exe /c \"\"" + Script(script) + L"\" " + arguments + L" >\"" + output + L"\" 2>&1\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION started = {};
        std::vector<wchar_t> line(redirected.begin(), redirected.end());
        line.push_back(L'\0');
        if (!CreateProcessW(CmdPath().c_str(), line.data(), NULL, NULL, FALSE,
                            CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                            folder.c_str(), &startup, &started)) {
            ADD_FAILURE() << "cmd did not start: " << GetLastError();
            return result;
        }
        result.exitCode = WaitForScript(started);
        result.output = FromKorean(ReadBytes(output));
        return result;
    }

    static DWORD WaitForScript(const PROCESS_INFORMATION& started) {
        DWORD exitCode = 0xFFFFFFFF;
        if (WaitForSingleObject(started.hProcess, SCRIPT_TIMEOUT_MS) == WAIT_OBJECT_0) {
            GetExitCodeProcess(started.hProcess, &exitCode);
        } else {
            TerminateProcess(started.hProcess, 1);
            WaitForSingleObject(started.hProcess, 5000);
            ADD_FAILURE() << "the script did not end in time";
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return exitCode;
    }

    static std::wstring CmdPath() {
        return KnownFolder(CSIDL_SYSTEM) + L"\\cmd.exe";
    }

    // The command lines Explorer gives cmd for a batch file: opened with a double-click, and started
    // with Run as administrator.
    std::wstring DoubleClickLine(const wchar_t* script) const {
        return CmdPath() + L" /c \"\"" + Script(script) + L"\" \"";
    }
    std::wstring RunAsAdministratorLine(const wchar_t* script) const {
        return CmdPath() + L" /C \"" + Script(script) + L"\" ";
    }

    // Started as Explorer starts it (as Run as administrator when `elevated`), in `folder`.
    ScriptResult StartFromExplorer(const wchar_t* script, bool elevated, const std::wstring& folder = L"",
                                   Input input = Input::Nul) const {
        Launch launch;
        launch.commandLine = elevated ? RunAsAdministratorLine(script) : DoubleClickLine(script);
        launch.cmdcmdline = launch.commandLine;
        launch.folder = folder;
        launch.input = input;
        return Start(script, launch);
    }

    // This process's environment, LOCALAPPDATA replaced by `localAppData`, CMDCMDLINE set to
    // `cmdcmdline` and QC_HELPER_FAULT to `helperFault` when given. cmd takes a CMDCMDLINE of the
    // environment over its own command line (and Wine's cmd has none of its own).
    static std::vector<wchar_t> Environment(const std::wstring& localAppData, const std::wstring& cmdcmdline,
                                            const std::wstring& helperFault) {
        std::vector<wchar_t> block;
        wchar_t* strings = GetEnvironmentStringsW();
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
            bool replaced = (!localAppData.empty() &&
                             CompareStringOrdinal(entry, 13, L"LOCALAPPDATA=", 13, TRUE) == CSTR_EQUAL) ||
                            CompareStringOrdinal(entry, 11, L"CMDCMDLINE=", 11, TRUE) == CSTR_EQUAL ||
                            CompareStringOrdinal(entry, 16, L"QC_HELPER_FAULT=", 16, TRUE) == CSTR_EQUAL;
            if (!replaced) {
                block.insert(block.end(), entry, entry + lstrlenW(entry) + 1);
            }
        }
        FreeEnvironmentStringsW(strings);
        for (const std::wstring& entry : {L"LOCALAPPDATA=" + localAppData, L"CMDCMDLINE=" + cmdcmdline,
                                          L"QC_HELPER_FAULT=" + helperFault}) {
            if (entry.back() != L'=') {
                block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
            }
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
        EXPECT_TRUE(FilesLike(Installed(scope) + L".*.new").empty()) << "a temporary copy is left";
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

    // The package's helper replaced by the one whose answer of one Windows call is replaced for `fault`
    // (tests/deploy/patched_helper.cpp), for the scripts run from now on in this test.
    void UsePatchedHelper(const wchar_t* fault) {
        ASSERT_TRUE(CopyFileW(support::BinPath(L"qc_helper_patched.exe").c_str(),
                              (package_ + L"\\qc-helper.exe").c_str(), FALSE));
        helperFault_ = fault;
    }

    support::TempFolder scratch_{L"C:"};
    std::wstring package_;
    std::wstring localAppData_;
    std::wstring helperFault_;
};

// The cases by behaviour, each a test suite of its own, so that they can run side by side.
class DeployInstallTest : public DeployTest {};
class DeployLaunchTest : public DeployTest {};
class DeployRemoveTest : public DeployTest {};
class DeployUpgradeTest : public DeployTest {};
// Which running tools an upgrade closes, waits for and leaves alone.
class DeployHandOverTest : public DeployTest {};
// The tool's own questions and slow closes during an upgrade: whom the script waits for, and how long.
class DeployToolQuestionTest : public DeployTest {};
// The upgrade under the faults of the patched helper: the longest case, alone.
class DeployUpgradeRightsTest : public DeployTest {};
class DeployConcurrencyTest : public DeployTest {};

bool Says(const ScriptResult& result, const wchar_t* text) {
    return result.output.find(text) != std::wstring::npos;
}

TEST_F(DeployInstallTest, InstallCopiesTheExecutableAndRegistersIt) {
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
        // A first install starts the tool at once, from the installed file, for the desktop's user.
        EXPECT_TRUE(Says(result, (STARTED_AFTER_INSTALL + (L"사용자 " + ThisUser()) + L").\r\n").c_str()))
            << result.output;
        OtherToolWindow started = FindToolWindowOtherThan(0, 15000);
        ASSERT_NE(nullptr, started.window) << "the tool was not started";
        EXPECT_TRUE(SamePath(Installed(scope), started.image));
        EXPECT_TRUE(CloseToolWindow(started));
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployInstallTest, SecondInstallChangesNothing) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(InstallFor(scope));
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

TEST_F(DeployInstallTest, InstallOfAChangedExecutableReplacesOnlyTheFile) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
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

TEST_F(DeployRemoveTest, RemoveTakesAwayExactlyWhatInstallMade) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(InstallFor(scope));
        ScriptResult result = Run(L"remove.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const wchar_t* done =
            scope == Scope::User
                ? L"Quillmoor Control을 제거했습니다 (현재 사용자). 다음 로그온부터 시작되지 않습니다.\r\n"
                : L"Quillmoor Control을 제거했습니다 (모든 사용자). 다음 로그온부터 시작되지 않습니다.\r\n";
        EXPECT_TRUE(Says(result, done)) << result.output;
        EXPECT_FALSE(Says(result, L"설치는 남아 있어")) << result.output;
        ExpectNothingInstalled(scope);
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployRemoveTest, RemoveLeavesWhatOthersPutThere) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::All));
    std::wstring notes = Folder(Scope::User) + L"\\매장 메모.txt";
    ASSERT_TRUE(WriteBytes(notes, "memo"));

    ScriptResult result = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(
        result,
        (L"설치 폴더에 다른 파일이 있어 폴더는 남겨 두었습니다: \"" + Folder(Scope::User) + L"\"").c_str()))
        << result.output;
    EXPECT_EQ("memo", ReadBytes(notes));
    // Both scopes start at logon: the one left is named.
    EXPECT_TRUE(Says(result, L"모든 사용자용 설치는 남아 있어 로그온할 때 계속 시작됩니다. 그것도 지우려면 "
                             L"remove-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 "
                             L"실행’하세요.\r\n"))
        << result.output;
    EXPECT_FALSE(Exists(Installed(Scope::User)));
    bool found = true;
    ReadRunValue(Scope::User, RUN_VALUE, &found);
    EXPECT_FALSE(found);
    // The other scope's installation is another installation.
    ExpectInstalled(Scope::All);
    ExpectOtherProgramUntouched();
}

TEST_F(DeployRemoveTest, RemoveTakesAwayTheTemporaryCopyOfAnInterruptedInstall) {
    ASSERT_TRUE(support::MakeFolders(Folder(Scope::User)));
    ASSERT_TRUE(WriteBytes(Installed(Scope::User) + L".new", "half a copy"));

    ScriptResult result = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"Quillmoor Control을 제거했습니다 (현재 사용자).")) << result.output;
    ExpectNothingInstalled(Scope::User);
}

TEST_F(DeployRemoveTest, RemoveWithNothingInstalledSaysSoAndChangesNothing) {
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

TEST_F(DeployRemoveTest, RemoveKeepsAQuillmoorControlValueThatPointsElsewhere) {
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

TEST_F(DeployInstallTest, FailingCopyLeavesNoRunValueAndNoFolder) {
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

TEST_F(DeployInstallTest, RefusedRegistrationTakesTheCopyBack) {
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(
        result, L"시작 항목을 등록하지 못했습니다. 로그온할 때 Quillmoor Control이 시작되지 않습니다.\r\n"))
        << result.output;
    EXPECT_TRUE(Says(result, L"복사한 실행 파일은 다시 지웠습니다.\r\n")) << result.output;
    EXPECT_TRUE(Says(result, L"모든 사용자용 설치(/all)에는 관리자 권한이 필요합니다.")) << result.output;
    ExpectNothingInstalled(Scope::All);
}

// A start-up script may run install.cmd /all at every boot: once installed, a run only reads.
TEST_F(DeployInstallTest, InstallOverAnUpToDateInstallationNeedsNoWriteRights) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::All));
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(
        Says(result, L"Quillmoor Control이 이미 설치되어 있습니다 (모든 사용자). 바꾼 것이 없습니다.\r\n"))
        << result.output;
    ExpectInstalled(Scope::All);
}

TEST_F(DeployRemoveTest, RefusedUnregistrationDeletesNothing) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::All));
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"remove.cmd", Scope::All);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"시작 항목을 지우지 못했습니다")) << result.output;
    EXPECT_TRUE(Says(result, L"아무것도 지우지 않았습니다.")) << result.output;
    EXPECT_TRUE(Says(result, L"모든 사용자용 제거(/all)에는 관리자 권한이 필요합니다.")) << result.output;
    ExpectInstalled(Scope::All);
}

TEST_F(DeployRemoveTest, RemoveThatCannotDeleteTheFileLeavesItUnregisteredAndCanBeRepeated) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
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

TEST_F(DeployInstallTest, InstallOverAHeldFileKeepsTheEarlierInstallation) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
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

TEST_F(DeployInstallTest, ProfileFolderWithKoreanNameAndCmdCharacters) {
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

TEST_F(DeployLaunchTest, WrongArgumentsShowTheUsageAndChangeNothing) {
    // clang-format off
    struct Row { const wchar_t* script; const wchar_t* arguments; const wchar_t* usage; };
    const Row rows[] = {
        {L"install.cmd", L"/x",        L"사용법: install.cmd [/all]\r\n"},
        {L"install.cmd", L"all",       L"사용법: install.cmd [/all]\r\n"},
        {L"install.cmd", L"/all /all", L"사용법: install.cmd [/all]\r\n"},
        {L"remove.cmd",  L"/x",        L"사용법: remove.cmd [/all]\r\n"},
        {L"remove.cmd",  L"/all x",    L"사용법: remove.cmd [/all]\r\n"},
        {L"install-all-users.cmd", L"/all", L"사용법: install-all-users.cmd (인수 없음)\r\n"},
        {L"remove-all-users.cmd",  L"x",    L"사용법: remove-all-users.cmd (인수 없음)\r\n"},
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

TEST_F(DeployInstallTest, InstallWithoutTheExecutableBesideItChangesNothing) {
    ASSERT_TRUE(DeleteFileW(PackagedExe().c_str()));
    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(
        Says(result,
             L"install.cmd와 같은 폴더에 QuillmoorControl.exe가 없습니다. 아무것도 바꾸지 않았습니다.\r\n"))
        << result.output;
    ExpectNothingInstalled(Scope::User);
}

// Reads no message of the scripts, only what they leave, so it runs in any console code page.
class DeployedToolTest : public DeployTest {
  protected:
    bool ReadsWhatTheScriptsSay() const override {
        return false;
    }
};

// What a customer sees at logon: the Run value starts the installed tool without a show state, so its
// window comes up normal, not minimised. (Windows gives a program's first ShowWindow the show state that
// its starter puts into STARTUPINFO; Wine 8 does not, so a minimised start cannot be shown here.)
TEST_F(DeployedToolTest, InstalledToolStartedAsTheRunValueStartsItShowsItsWindow) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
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

// The four scripts as an operator starts them: from Explorer, the current folder wherever Explorer puts it
// (C:\Windows\System32 for Run as administrator), and a folder holding scripts and a tool of the same
// names that must not be taken for the package's own.
TEST_F(DeployLaunchTest, EveryScriptWorksFromAnyCurrentFolder) {
    std::wstring decoys = scratch_.Join(L"다른 폴더 (작업)");
    ASSERT_TRUE(support::MakeFolders(decoys));
    for (const wchar_t* script : SCRIPTS) {
        ASSERT_TRUE(WriteBytes(decoys + L"\\" + script, "@echo DECOY %~nx0\r\n@exit /b 0\r\n"));
    }
    ASSERT_TRUE(WriteBytes(decoys + L"\\reg.cmd", "@echo DECOY %~nx0\r\n@exit /b 0\r\n"));
    ASSERT_TRUE(WriteBytes(decoys + L"\\QuillmoorControl.exe", "DECOY"));

    // clang-format off
    struct Row { const wchar_t* script; bool elevated; Scope scope; bool installs; const wchar_t* says; };
    const Row rows[] = {
        {L"install.cmd",           false, Scope::User, true,  L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n"},
        {L"install-all-users.cmd", true,  Scope::All,  true,  L"Quillmoor Control을 설치했습니다 (모든 사용자).\r\n"},
        {L"remove.cmd",            false, Scope::User, false, L"Quillmoor Control을 제거했습니다 (현재 사용자)."},
        {L"remove-all-users.cmd",  true,  Scope::All,  false, L"Quillmoor Control을 제거했습니다 (모든 사용자)."},
    };
    // clang-format on
    for (const std::wstring& folder : {KnownFolder(CSIDL_SYSTEM), decoys}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message()
                         << "row " << (&row - rows) << (folder == decoys ? " decoys" : " System32"));
            ScriptResult result = StartFromExplorer(row.script, row.elevated, folder);
            EXPECT_EQ(0u, result.exitCode) << result.output;
            EXPECT_TRUE(Says(result, row.says)) << result.output;
            EXPECT_FALSE(Says(result, L"DECOY")) << result.output;
            EXPECT_FALSE(Says(result, NOT_FOUND)) << result.output;
            if (row.installs) {
                ExpectInstalled(row.scope);
            } else {
                ExpectNothingInstalled(row.scope);
            }
        }
    }
    ExpectOtherProgramUntouched();
}

// The wrappers' administrator check opens the HKLM Run key for writing: an up-to-date installation for
// every user is left exactly as it was, the key not even written.
TEST_F(DeployInstallTest, AllUsersInstallOverAnUpToDateInstallationChangesNothing) {
    ScriptResult first = StartFromExplorer(L"install-all-users.cmd", true);
    ASSERT_EQ(0u, first.exitCode) << first.output;
    InstalledState before = State(Scope::All);
    ASSERT_TRUE(before.fileFound);
    Sleep(1100);

    ScriptResult again = StartFromExplorer(L"install-all-users.cmd", true);
    EXPECT_EQ(0u, again.exitCode) << again.output;
    EXPECT_TRUE(
        Says(again, L"Quillmoor Control이 이미 설치되어 있습니다 (모든 사용자). 바꾼 것이 없습니다.\r\n"))
        << again.output;
    InstalledState after = State(Scope::All);
    EXPECT_EQ(before.bytes, after.bytes);
    EXPECT_EQ(before.identity.nFileIndexLow, after.identity.nFileIndexLow);
    EXPECT_EQ(0, CompareFileTime(&before.identity.ftLastWriteTime, &after.identity.ftLastWriteTime));
    EXPECT_EQ(before.valueData, after.valueData);
    EXPECT_EQ(before.keyWriteTime, after.keyWriteTime) << "the Run key was written";
}

// Without administrator rights the HKLM Run key refuses writing, as it does to every user but an
// administrator in a window started with Run as administrator; here the key is made read-only for all.
TEST_F(DeployLaunchTest, AllUsersScriptsWithoutAdministratorRightsSaySoAndChangeNothing) {
    // clang-format off
    struct Row { const wchar_t* script; bool installedBefore; const wchar_t* refusal; const wchar_t* hint; };
    const Row rows[] = {
        {L"install-all-users.cmd", false,
         L"모든 사용자용 설치에는 관리자 권한이 필요합니다. 아무것도 바꾸지 않았습니다.\r\n",
         L"install-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 실행’을 고르세요.\r\n"},
        {L"remove-all-users.cmd", true,
         L"모든 사용자용 제거에는 관리자 권한이 필요합니다. 아무것도 바꾸지 않았습니다.\r\n",
         L"remove-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 실행’을 고르세요.\r\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        CleanScope(Scope::All);
        if (row.installedBefore) {
            ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::All));
        }
        InstalledState before = State(Scope::All);
        ReadOnlyRunKey readOnly(Scope::All);
        ASSERT_TRUE(readOnly.RefusesWrites());

        // A double-click: the operator forgot Run as administrator.
        ScriptResult result = StartFromExplorer(row.script, false);
        EXPECT_EQ(1u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, row.refusal)) << result.output;
        EXPECT_TRUE(Says(result, row.hint)) << result.output;
        InstalledState after = State(Scope::All);
        EXPECT_EQ(before.fileFound, after.fileFound);
        EXPECT_EQ(before.bytes, after.bytes);
        EXPECT_EQ(before.valueFound, after.valueFound);
        EXPECT_EQ(before.valueData, after.valueData);
        EXPECT_EQ(before.keyWriteTime, after.keyWriteTime);
        if (!row.installedBefore) {
            EXPECT_FALSE(Exists(Folder(Scope::All))) << "the installation folder was made";
        }
    }
    ExpectOtherProgramUntouched();
}

// A script waits for a key only in the window Explorer opened for it. Started as Explorer starts it but
// with input that is not a console (NUL, or a pipe that stays open and empty, where a pause would wait
// for ever), or from a command prompt window, every script runs through and ends by itself. The package
// lies in a folder whose name holds cmd's special characters, which the script's look at its command
// line must take as they are. (Double-clicked: the command line of Run as administrator,
// `cmd.exe /C "<path>" `, keeps the path's quotes only while it holds none of &<>()@^|, on Windows as
// under Wine; with one of them, cmd cuts the path there. The other test starts the all-users scripts that
// way from a plainer folder.)
TEST_F(DeployLaunchTest, NoScriptWaitsWithoutAConsoleOrInAnOpenCommandPrompt) {
    package_ = scratch_.Join(L"매장 & (PC 1) 배포");
    ASSERT_TRUE(support::MakeFolders(package_));
    ASSERT_TRUE(MakePackage(package_));
    // clang-format off
    struct Row { const wchar_t* script; Scope scope; bool installs; const wchar_t* says; };
    const Row rows[] = {
        {L"install.cmd",           Scope::User, true,  L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n"},
        {L"remove.cmd",            Scope::User, false, L"Quillmoor Control을 제거했습니다 (현재 사용자)."},
        {L"install-all-users.cmd", Scope::All,  true,  L"Quillmoor Control을 설치했습니다 (모든 사용자).\r\n"},
        {L"remove-all-users.cmd",  Scope::All,  false, L"Quillmoor Control을 제거했습니다 (모든 사용자)."},
    };
    // clang-format on
    for (Input input : {Input::Nul, Input::OpenPipe, Input::Console}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message()
                         << "row " << (&row - rows) << " input " << static_cast<int>(input));
            Launch launch;
            launch.input = input;
            if (input == Input::Console) {
                // Typed into a command prompt window: the command line is that window's cmd.
                launch.cmdcmdline = L"\"" + CmdPath() + L"\" ";
            } else {
                launch.commandLine = DoubleClickLine(row.script);
                launch.cmdcmdline = launch.commandLine;
            }
            ScriptResult result = Start(row.script, launch);
            EXPECT_EQ(0u, result.exitCode) << result.output;
            EXPECT_TRUE(Says(result, row.says)) << result.output;
            EXPECT_FALSE(Says(result, PAUSE_PROMPT)) << result.output;
            EXPECT_FALSE(Says(result, NOT_FOUND)) << result.output;
            if (row.installs) {
                ExpectInstalled(row.scope);
            } else {
                ExpectNothingInstalled(row.scope);
            }
        }
    }
}

// A PC that runs the earlier release since logon: the script closes that tool as its close button does,
// replaces the file Windows would not let it overwrite, says which version replaced which, and starts the
// new tool again from the installed file.
TEST_F(DeployUpgradeTest, UpgradeOverARunningEarlierReleaseClosesReplacesAndRestartsIt) {
    // The stand-in in both scopes; the real releases, built from their commits, for the current user.
    // clang-format off
    struct Row { Scope scope; const wchar_t* release; };
    const Row rows[] = {
        {Scope::User, L"qc_tool_1_0.exe"},
        {Scope::All,  L"qc_tool_1_0.exe"},
        {Scope::User, L"qc_release_1_0.exe"},
        {Scope::User, L"qc_release_1_1.exe"},
    };
    // clang-format on
    for (const Row& row : rows) {
        const Scope scope = row.scope;
        SCOPED_TRACE(testing::Message() << ScopeName(scope) << ", "
                                        << std::string(row.release, row.release + lstrlenW(row.release)));
        ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(scope, row.release));
        const std::wstring earlierVersion = ProductVersion(Installed(scope));
        InstalledTool earlier(Installed(scope));
        ASSERT_TRUE(earlier.Shown());
        // What the script has to get past: the file of a running program is neither overwritten nor
        // replaced by a rename.
        EXPECT_FALSE(CopyFileW(PackagedExe().c_str(), Installed(scope).c_str(), FALSE));
        std::wstring spare = scratch_.Join(L"spare.exe");
        ASSERT_TRUE(CopyFileW(PackagedExe().c_str(), spare.c_str(), FALSE));
        EXPECT_FALSE(MoveFileExW(spare.c_str(), Installed(scope).c_str(), MOVEFILE_REPLACE_EXISTING));

        ScriptResult result = Run(L"install.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const wchar_t* done = scope == Scope::User ? L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n"
                                                   : L"Quillmoor Control을 설치했습니다 (모든 사용자).\r\n";
        EXPECT_TRUE(Says(result, done)) << result.output;
        std::wstring versions =
            earlierVersion + L" 버전을 " + ProductVersion(PackagedExe()) + L" 버전으로 바꿨습니다.\r\n";
        EXPECT_TRUE(Says(result, versions.c_str())) << result.output;
        EXPECT_TRUE(Says(result, RestartedLine().c_str())) << result.output;
        EXPECT_FALSE(earlier.Running());
        EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
        ExpectInstalled(scope);

        OtherToolWindow restarted = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
        ASSERT_NE(nullptr, restarted.window) << "the tool was not started again";
        EXPECT_TRUE(SamePath(Installed(scope), restarted.image))
            << std::string(restarted.image.begin(), restarted.image.end());
        EXPECT_TRUE(CloseToolWindow(restarted));
        CleanScope(scope);
    }
    ExpectOtherProgramUntouched();
}

TEST_F(DeployUpgradeTest, InstallingTheSameReleaseAgainLeavesTheRunningToolAlone) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    InstalledTool tool(Installed(Scope::User));
    ASSERT_TRUE(tool.Shown());
    InstalledState before = State(Scope::User);
    Sleep(1100);

    ScriptResult again = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, again.exitCode) << again.output;
    EXPECT_TRUE(Says(again, L"이미 설치되어 있습니다 (현재 사용자). 바꾼 것이 없습니다.\r\n"))
        << again.output;
    EXPECT_FALSE(Says(again, L"닫")) << again.output;
    EXPECT_TRUE(tool.Running());
    InstalledState after = State(Scope::User);
    EXPECT_EQ(before.bytes, after.bytes);
    EXPECT_EQ(0, CompareFileTime(&before.identity.ftLastWriteTime, &after.identity.ftLastWriteTime));
    EXPECT_EQ(before.keyWriteTime, after.keyWriteTime);
}

TEST_F(DeployRemoveTest, RemoveClosesTheRunningToolBeforeItDeletesTheFile) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(InstallFor(scope));
        InstalledTool tool(Installed(scope));
        ASSERT_TRUE(tool.Shown());
        EXPECT_FALSE(DeleteFileW(Installed(scope).c_str())) << "the file of a running program was deleted";

        ScriptResult result = Run(L"remove.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"Quillmoor Control을 제거했습니다")) << result.output;
        EXPECT_TRUE(Says(result, L"실행 중이던 Quillmoor Control을 닫았습니다.\r\n")) << result.output;
        EXPECT_FALSE(tool.Running());
        EXPECT_EQ(0u, tool.ExitCode()) << "ended otherwise than by its own close";
        ExpectNothingInstalled(scope);
        EXPECT_EQ(nullptr, FindToolWindowOtherThan(0, 0).window) << "a tool was started";
    }
    ExpectOtherProgramUntouched();
}

// A question box of the tool is the operator's to answer: the script asks nothing of a tool that shows
// one, keeps the earlier installation, and says so; once the question is answered, it goes through.
TEST_F(DeployToolQuestionTest, UpgradeLeavesAToolThatAsksAQuestionAlone) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
    InstalledTool earlier(Installed(Scope::User));
    ASSERT_TRUE(earlier.Shown());
    HWND window = earlier.Window();
    // 실행 파일 보관… with nothing terminated yet: a box that says there is nothing to archive.
    ASSERT_TRUE(PostMessageW(window, WM_COMMAND, MAKEWPARAM(103, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(window, 103))));
    ASSERT_TRUE(support::PumpUntil([&] { return !IsWindowEnabled(window); }, 15000)) << "no box";

    ScriptResult refused = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(1u, refused.exitCode) << refused.output;
    EXPECT_TRUE(Says(refused, L"설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.\r\n"))
        << refused.output;
    EXPECT_TRUE(
        Says(refused,
             L"Quillmoor Control 창에 답하지 않은 질문이 열려 있습니다. 그 질문에 답한 다음 install.cmd를 "
             L"다시 실행하세요.\r\n"))
        << refused.output;
    EXPECT_TRUE(earlier.Running());
    EXPECT_EQ(EARLIER_VERSION, ProductVersion(Installed(Scope::User)));
    EXPECT_FALSE(Exists(Installed(Scope::User) + L".new"));

    support::MessageBoxAnswerer answer(window, IDOK, 15000, earlier.ProcessId());
    ASSERT_TRUE(answer.Result().seen);
    ASSERT_TRUE(support::PumpUntil([&] { return IsWindowEnabled(window) != FALSE; }, 15000));
    ScriptResult upgraded = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, upgraded.exitCode) << upgraded.output;
    EXPECT_TRUE(Says(upgraded, L"버전으로 바꿨습니다.\r\n")) << upgraded.output;
    EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
    ExpectInstalled(Scope::User);
    // Closed here, not left to the tear-down, which could look before the new window is there.
    OtherToolWindow restarted = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
    ASSERT_NE(nullptr, restarted.window) << "the tool was not started again";
    EXPECT_TRUE(CloseToolWindow(restarted));
}

// Presses `answer` in the tool's next message box `delayMs` after it has appeared.
struct LateAnswer {
    HWND owner;
    DWORD processId;
    DWORD delayMs;
    int answer;
    support::SeenMessageBox seen;

    static DWORD WINAPI Run(LPVOID parameter) {
        LateAnswer* answer = static_cast<LateAnswer*>(parameter);
        DWORD start = GetTickCount();
        while (support::FindVisibleWindow(answer->processId, L"#32770", true, answer->owner) == NULL &&
               GetTickCount() - start < 30000) {
            Sleep(20);
        }
        Sleep(answer->delayMs);
        support::MessageBoxAnswerer answerer(answer->owner, answer->answer, 30000, answer->processId);
        answer->seen = answerer.Result();
        return 0;
    }
};

// Closed during an uninstall run, the tool asks first whether to close; the script waits for that answer,
// however long the operator takes (longer than the helper's grace period for a tool that closes by
// itself), and once it is Yes, the upgrade goes through.
TEST_F(DeployToolQuestionTest, UpgradeDuringAnUninstallRunWaitsForTheToolsOwnQuestion) {
    std::wstring uninstaller = scratch_.Join(L"GameHub\\unins000.exe");
    ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", uninstaller));
    uninstall_test::UninstallEntries entries;
    ASSERT_TRUE(entries.Add(uninstall_test::UNINSTALL_VIEWS[0],
                            uninstall_test::UninstallEntries::FreshName(L"GH"), L"GameHub",
                            L"\"" + uninstaller + L"\" /sleep=60000"));
    for (DWORD delayMs : {1500u, 11000u}) {
        SCOPED_TRACE(testing::Message() << "answered after " << delayMs << " ms");
        ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
        InstalledTool earlier(Installed(Scope::User));
        ASSERT_TRUE(earlier.Shown());
        HWND window = earlier.Window();
        {
            support::MessageBoxAnswerer summary(window, IDYES, 30000, earlier.ProcessId());
            ASSERT_TRUE(PostMessageW(window, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED),
                                     reinterpret_cast<LPARAM>(GetDlgItem(window, 102))));
            ASSERT_TRUE(summary.Result().seen) << "no summary box";
        }
        // The summary answered, the uninstaller runs and the window is no longer held by a box.
        ASSERT_TRUE(support::PumpUntil([&] { return IsWindowEnabled(window) != FALSE; }, 15000));

        // Answered only a while after it shows, so that the helper sees the question and must wait for it.
        LateAnswer question{window, earlier.ProcessId(), delayMs, IDYES, support::SeenMessageBox()};
        HANDLE answering = CreateThread(NULL, 0, LateAnswer::Run, &question, 0, NULL);
        ASSERT_NE(nullptr, answering);
        ScriptResult result = Run(L"install.cmd", Scope::User);
        WaitForSingleObject(answering, 60000);
        CloseHandle(answering);
        const support::SeenMessageBox& asked = question.seen;
        EXPECT_TRUE(asked.seen) << "the tool did not ask";
        EXPECT_EQ(L"제거 작업이 진행 중입니다. 지금 닫으면 다음 제거기는 실행되지 않습니다. 닫을까요?",
                  asked.text);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"버전으로 바꿨습니다.\r\n")) << result.output;
        EXPECT_TRUE(Says(result, RestartedLine().c_str())) << result.output;
        EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
        ExpectInstalled(Scope::User);
        OtherToolWindow restarted = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
        EXPECT_NE(nullptr, restarted.window) << "the tool was not started again";
        if (restarted.window != NULL) {
            EXPECT_TRUE(CloseToolWindow(restarted));
        }
        support::EndProcessesOf(uninstaller);
        CleanScope(Scope::User);
    }
}

// The tool of this session is closed for an upgrade whatever file it runs: the other scope's installed
// file or a copy in an unzipped folder (which, left running, would keep the new tool from starting: one
// tool a session). The new tool then runs from the file just installed, and an installation in the other
// scope is named with its version and the scripts that upgrade or remove it.
TEST_F(DeployHandOverTest, UpgradeClosesTheToolOfThisSessionWhateverFileItRuns) {
    const std::wstring unzipped = scratch_.Join(L"받은 파일\\QuillmoorControl-1.0.0\\QuillmoorControl.exe");
    ASSERT_TRUE(support::MakeFolders(scratch_.Join(L"받은 파일\\QuillmoorControl-1.0.0")));
    const std::wstring today = ProductVersion(PackagedExe());
    const std::wstring allUsersLine =
        std::wstring(L"모든 사용자용으로도 Quillmoor Control ") + EARLIER_VERSION +
        L" 버전이 설치되어 있어, 다음 로그온부터 " + EARLIER_VERSION + L" 버전과 " + today +
        L" 버전이 함께 시작되고 그중 새 버전이 남습니다. 모든 사용자용 설치도 " + today +
        L" 버전으로 맞추려면 이 폴더의 install-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 "
        L"권한으로 "
        L"실행’하세요.\r\n";
    // clang-format off
    struct Row { const char* name; bool bothScopes; const wchar_t* installedBefore; const wchar_t* unzippedFrom; };
    const Row rows[] = {
        {"both scopes, the all-users tool runs",      true,  L"qc_tool_1_0.exe",    nullptr},
        {"an unzipped 1.0 runs, 1.0 installed",       false, L"qc_tool_1_0.exe",    L"qc_tool_1_0.exe"},
        {"an unzipped 1.0 runs, first install",       false, nullptr,               L"qc_tool_1_0.exe"},
        {"the real 1.0 runs unzipped and installed",  false, L"qc_release_1_0.exe", L"qc_release_1_0.exe"},
        {"the real 1.1 runs unzipped and installed",  false, L"qc_release_1_1.exe", L"qc_release_1_1.exe"},
        // Already installed: nothing is copied, and the unzipped copy still makes way for the installed file.
        {"today's runs unzipped, today's installed",  false, L"QuillmoorControl.exe", L"QuillmoorControl.exe"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.bothScopes) {
            ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::All));
        }
        if (row.installedBefore != nullptr) {
            ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User, row.installedBefore));
        }
        if (row.unzippedFrom != nullptr) {
            ASSERT_TRUE(CopyFileW(support::BinPath(row.unzippedFrom).c_str(), unzipped.c_str(), FALSE));
        }
        const std::wstring running = row.unzippedFrom != nullptr ? unzipped : Installed(Scope::All);
        InstalledTool earlier(running);
        ASSERT_TRUE(earlier.Shown());

        ScriptResult result = Run(L"install.cmd", Scope::User);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        const bool alreadyInstalled = ReadBytes(running) == ReadBytes(PackagedExe());
        EXPECT_TRUE(Says(
            result, alreadyInstalled
                        ? L"Quillmoor Control이 이미 설치되어 있습니다 (현재 사용자). 바꾼 것이 없습니다.\r\n"
                        : L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n"))
            << result.output;
        EXPECT_TRUE(Says(result, RestartedLine().c_str())) << result.output;
        EXPECT_EQ(row.bothScopes, Says(result, allUsersLine.c_str())) << result.output;
        EXPECT_FALSE(earlier.Running()) << "the earlier tool still runs";
        EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
        ExpectInstalled(Scope::User);
        OtherToolWindow restarted = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
        ASSERT_NE(nullptr, restarted.window) << "the tool was not started again";
        EXPECT_TRUE(SamePath(Installed(Scope::User), restarted.image))
            << std::string(restarted.image.begin(), restarted.image.end());
        EXPECT_EQ(ProductVersion(PackagedExe()), ProductVersion(restarted.image));
        EXPECT_TRUE(CloseToolWindow(restarted));
        CleanScope(Scope::User);
        CleanScope(Scope::All);
    }
}

// A tool in the middle of a sweep handles WM_CLOSE only when the sweep is through: the helper gives it
// time to end before it calls the upgrade off.
TEST_F(DeployToolQuestionTest, UpgradeWaitsForAToolThatTakesAWhileToClose) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    ASSERT_TRUE(WriteBytes(PackagedExe(), ReadBytes(PackagedExe()) + std::string(512, '\0')));
    support::FixtureProcess slow;
    ASSERT_TRUE(slow.Start(scratch_.Join(L"느린 도구"), L"QuillmoorControl.exe",
                           support::BinPath(L"qc_slow_closer.exe")));
    ASSERT_NE(nullptr, support::WaitForProcessWindow(slow.ProcessId(), InstalledTool::TOOL_CLASS, 15000));
    ASSERT_EQ(EARLIER_VERSION, ProductVersion(slow.ImagePath()));

    DWORD start = GetTickCount();
    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, RestartedLine().c_str())) << result.output;
    EXPECT_TRUE(slow.WaitForExit(0)) << "the slow tool still runs";
    EXPECT_EQ(0u, slow.ExitCode()) << "ended otherwise than by its own close";
    EXPECT_GE(GetTickCount() - start, 700u);
    ExpectInstalled(Scope::User);
}

// Windows cannot replace a file that another program holds without sharing its deletion (a virus scanner
// reading it): after the tool was closed for nothing, it is started again from the file it ran, as its
// user, and the earlier installation stays.
TEST_F(DeployUpgradeTest, ReplacementThatFailsStartsTheClosedToolAgain) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
    HANDLE held = CreateFileW(Installed(Scope::User).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    InstalledTool earlier(Installed(Scope::User));
    ASSERT_TRUE(earlier.Shown()) << "the held file does not start";
    EXPECT_FALSE(MoveFileExW(Installed(Scope::User).c_str(), scratch_.Join(L"aside.exe").c_str(), 0))
        << "the held file can still be renamed";

    ScriptResult result = Run(L"install.cmd", Scope::User);
    CloseHandle(held);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.\r\n"))
        << result.output;
    EXPECT_TRUE(Says(
        result,
        (L"닫았던 Quillmoor Control을 원래대로 다시 시작했습니다 (사용자 " + ThisUser() + L").\r\n").c_str()))
        << result.output;
    EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
    EXPECT_EQ(EARLIER_VERSION, ProductVersion(Installed(Scope::User)));
    EXPECT_FALSE(Exists(Installed(Scope::User) + L".new"));
    EXPECT_TRUE(FilesLike(Installed(Scope::User) + L".*.new").empty()) << "the temporary copy is left";
    OtherToolWindow again = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
    ASSERT_NE(nullptr, again.window) << "the closed tool was not started again";
    EXPECT_TRUE(SamePath(Installed(Scope::User), again.image));
    EXPECT_TRUE(CloseToolWindow(again));
}

// The replacement failed and the closed tool could not be started again: the lines say that no tool
// runs now and that the earlier version, not a new one, starts at the next logon.
TEST_F(DeployUpgradeTest, AFailedReplacementPromisesNoNewVersion) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
    HANDLE held = CreateFileW(Installed(Scope::User).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    InstalledTool earlier(Installed(Scope::User));
    ASSERT_TRUE(earlier.Shown()) << "the held file does not start";
    ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(L"restart-refused"));

    ScriptResult result = Run(L"install.cmd", Scope::User);
    CloseHandle(held);
    EXPECT_EQ(1u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.\r\n"))
        << result.output;
    EXPECT_TRUE(
        Says(result, (L"닫았던 Quillmoor Control을 다시 시작하지 못해, 지금은 실행 중인 Quillmoor Control이 "
                      L"없습니다 (사용자 " +
                      ThisUser() + L"). 이전 버전이 다음 로그온부터 다시 시작됩니다.\r\n")
                         .c_str()))
        << result.output;
    EXPECT_FALSE(Says(result, L"새 버전")) << result.output;
    EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
    EXPECT_EQ(EARLIER_VERSION, ProductVersion(Installed(Scope::User)));
}

// An installed file whose Run value is gone (removed by a clean-up program) is registered again; the
// file, already the same, is left as it is.
TEST_F(DeployInstallTest, InstalledFileWithoutItsRunValueIsRegisteredAgain) {
    for (Scope scope : {Scope::User, Scope::All}) {
        SCOPED_TRACE(ScopeName(scope));
        ASSERT_NO_FATAL_FAILURE(InstallFor(scope));
        DeleteRunValue(scope, RUN_VALUE);
        InstalledState before = State(scope);
        ASSERT_FALSE(before.valueFound);

        ScriptResult result = Run(L"install.cmd", scope);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        EXPECT_FALSE(Says(result, L"이미 설치되어 있습니다")) << result.output;
        EXPECT_TRUE(Says(result, L"  설치된 실행 파일이 이미 같은 파일이어서, 로그온할 때 시작되도록 다시 "
                                 L"등록만 했습니다.\r\n"))
            << result.output;
        ExpectInstalled(scope);
        InstalledState after = State(scope);
        EXPECT_EQ(before.identity.nFileIndexLow, after.identity.nFileIndexLow);
        EXPECT_EQ(0, CompareFileTime(&before.identity.ftLastWriteTime, &after.identity.ftLastWriteTime));
    }
}

// "Already installed" means the same bytes: a different build of the same size with the same file time
// is installed, and the same bytes with another time are not copied again.
TEST_F(DeployInstallTest, AlreadyInstalledMeansTheSameBytes) {
    const std::string built = ReadBytes(PackagedExe());
    // The DOS stub's message, which no Windows reads: one letter of it changed keeps size and version.
    const size_t stub = built.find("This program cannot be run in DOS mode");
    ASSERT_NE(std::string::npos, stub);
    std::string otherBuild = built;
    otherBuild[stub] = 't';
    // clang-format off
    struct Row { const char* name; const std::string* installed; bool replaced; };
    const Row rows[] = {
        {"equal size and time, other bytes", &otherBuild, true},
        {"same bytes, other time",           &built,      false},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteBytes(PackagedExe(), *row.installed));
        ASSERT_TRUE(SetWriteTime(PackagedExe(), row.replaced ? 2025 : 2024));
        ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
        ASSERT_TRUE(WriteBytes(PackagedExe(), built));
        ASSERT_TRUE(SetWriteTime(PackagedExe(), 2025));
        BY_HANDLE_FILE_INFORMATION installed;
        BY_HANDLE_FILE_INFORMATION packaged;
        ASSERT_TRUE(support::ReadFileIdentity(Installed(Scope::User), &installed));
        ASSERT_TRUE(support::ReadFileIdentity(PackagedExe(), &packaged));
        ASSERT_EQ(installed.nFileSizeLow, packaged.nFileSizeLow);
        ASSERT_EQ(row.replaced, CompareFileTime(&installed.ftLastWriteTime, &packaged.ftLastWriteTime) == 0);

        ScriptResult result = Run(L"install.cmd", Scope::User);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        EXPECT_EQ(!row.replaced,
                  Says(result, L"이미 설치되어 있습니다 (현재 사용자). 바꾼 것이 없습니다.\r\n"))
            << result.output;
        EXPECT_TRUE(built == ReadBytes(Installed(Scope::User)))
            << "the installed file is not the packaged one";
        CleanScope(Scope::User);
    }
}

// Over another form of the same release (the signed package over the unsigned one), over an earlier and
// over a newer release, the version line says what was done.
TEST_F(DeployUpgradeTest, VersionLineSaysWhatTheInstallationReplaced) {
    const std::string today = ReadBytes(support::BinPath(L"QuillmoorControl.exe"));
    const std::string signedToday = ReadBytes(support::BinPath(L"deploy\\QuillmoorControl-signed.exe"));
    const std::string earlier = ReadBytes(support::BinPath(L"qc_tool_1_0.exe"));
    const std::wstring version = ProductVersion(support::BinPath(L"QuillmoorControl.exe"));
    ASSERT_NE(EARLIER_VERSION, version);
    // Signing appends a certificate and changes nothing of the version.
    ASSERT_GT(signedToday.size(), today.size());
    ASSERT_EQ(version, ProductVersion(support::BinPath(L"deploy\\QuillmoorControl-signed.exe")));
    // clang-format off
    struct Row { const char* name; const std::string* installed; std::string packaged; std::wstring says; };
    const Row rows[] = {
        {"newer over older", &earlier, today,
         std::wstring(EARLIER_VERSION) + L" 버전을 " + version + L" 버전으로 바꿨습니다.\r\n"},
        {"signed over unsigned", &today, signedToday,
         L"버전은 " + version + L" 그대로이고, 같은 버전의 다른 파일(예: 서명한 파일)로 바꿨습니다.\r\n"},
        {"older over newer", &today, earlier,
         version + L" 버전을 그보다 이전 버전인 " + EARLIER_VERSION + L" 버전으로 바꿨습니다.\r\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(WriteBytes(PackagedExe(), *row.installed));
        ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
        ASSERT_TRUE(WriteBytes(PackagedExe(), row.packaged));

        ScriptResult result = Run(L"install.cmd", Scope::User);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n")) << result.output;
        EXPECT_TRUE(Says(result, row.says.c_str())) << result.output;
        ExpectInstalled(Scope::User);
        CleanScope(Scope::User);
    }
}

// Windows does not rename a file over a read-only one (Wine does: the helper's rename is refused here
// as Windows refuses it). The installed file is made writable first and replaced.
TEST_F(DeployUpgradeTest, ReadOnlyInstalledFileIsReplaced) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    ASSERT_TRUE(SetFileAttributesW(Installed(Scope::User).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_FALSE(DeleteFileW(Installed(Scope::User).c_str())) << "the read-only file can be deleted";
    std::string newer = ReadBytes(PackagedExe()) + std::string(512, '\0');
    ASSERT_TRUE(WriteBytes(PackagedExe(), newer));
    ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(L"read-only"));

    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n")) << result.output;
    EXPECT_TRUE(newer == ReadBytes(Installed(Scope::User))) << "the read-only file was not replaced";
    ExpectInstalled(Scope::User);
}

// The restarted tool runs with the token of the tool that was closed: here the limited half of this
// administrator's token, as the signed-in user's tool runs beside a script started with Run as
// administrator (on Windows another administrator's password gives the script another user too, which
// the replaced token query shows). A tool that cannot be started again so, in another session or with a
// token the script cannot take, is not closed: its file is renamed aside, the new file takes its place
// and starts at that user's next logon; the next run deletes the renamed file once its program has ended.
TEST_F(DeployUpgradeRightsTest, UpgradeKeepsTheClosedToolsUserAndRights) {
    // clang-format off
    struct Row { const wchar_t* fault; bool closed; bool restarted; bool keepsRights; const wchar_t* who; DWORD exitCode; };
    const Row rows[] = {
        {L"",              true,  true,  true,  nullptr,              0},
        {L"other-user",    true,  true,  true,  L"Administrator",     0},
        // The secondary logon: Wine's CreateProcessWithTokenW starts the program with the caller's token.
        {L"no-assign",     true,  true,  false, nullptr,              0},
        // Nothing starts with the tool's token: it is not closed, for it could not be started again.
        {L"start-refused", false, false, false, nullptr,              3},
        // The check passes and the start after the close fails: no tool runs now, exit code 4.
        {L"restart-refused", true, false, false, nullptr,             4},
        {L"other-session", false, false, false, nullptr,              3},
        {L"token-denied",  false, false, false, L"",                  3},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "fault " << std::string(row.fault, row.fault + lstrlenW(row.fault)));
        // With the tool of this session's user in another session, none runs here: the script starts
        // the installed file for this session's desktop.
        const bool startsHere = lstrcmpW(row.fault, L"other-session") == 0;
        ASSERT_TRUE(MakePackage(package_));
        ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
        const std::string earlierBytes = ReadBytes(Installed(Scope::User));
        ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(row.fault));
        InstalledTool earlier(Installed(Scope::User), Rights::Limited);
        ASSERT_TRUE(earlier.Shown());
        ASSERT_EQ(TokenElevationTypeLimited, ElevationOf(earlier.ProcessId()));
        ASSERT_EQ(TokenElevationTypeFull, ElevationOf(GetCurrentProcessId()));

        ScriptResult result = Run(L"install.cmd", Scope::User);
        EXPECT_EQ(row.exitCode, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"Quillmoor Control을 설치했습니다 (현재 사용자).\r\n")) << result.output;
        ExpectInstalled(Scope::User);
        const std::wstring who = row.who == nullptr  ? L"사용자 " + ThisUser()
                                 : *row.who == L'\0' ? std::wstring(L"다른 사용자")
                                                     : L"사용자 " + std::wstring(row.who);
        const std::wstring aside = Installed(Scope::User) + L".1.old";
        if (row.closed) {
            EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
        } else {
            // Under Wine every process shares one session: the tool the script starts for this session's
            // desktop meets the one the fault puts in another session, and takes over from the older
            // version. On Windows the two run side by side until the other session's user logs off.
            if (!startsHere) {
                EXPECT_TRUE(earlier.Running()) << "a tool that could not be started again was closed";
            }
            EXPECT_TRUE(Says(result, (who +
                                      L"의 Quillmoor Control은 닫았다가 그 사용자로 다시 시작할 수 없어 이전 "
                                      L"버전 그대로 두었습니다. 새 버전은 " +
                                      who + L"의 다음 로그온부터 시작됩니다.\r\n")
                                         .c_str()))
                << result.output;
            EXPECT_TRUE(earlierBytes == ReadBytes(aside)) << "the running file was not renamed aside";
        }
        if (row.restarted) {
            EXPECT_TRUE(Says(result, (L"실행 중이던 Quillmoor Control을 닫았다가 새로 설치한 파일로 다시 "
                                      L"시작했습니다 (" +
                                      who + L").\r\n")
                                         .c_str()))
                << result.output;
            OtherToolWindow restarted = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
            ASSERT_NE(nullptr, restarted.window) << "the tool was not started again";
            EXPECT_TRUE(SamePath(Installed(Scope::User), restarted.image));
            if (row.keepsRights) {
                EXPECT_EQ(TokenElevationTypeLimited, ElevationOf(restarted.processId))
                    << "started with the script's rights";
            }
        } else if (startsHere) {
            EXPECT_TRUE(Says(result, STARTED_AFTER_INSTALL)) << result.output;
            OtherToolWindow started = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
            ASSERT_NE(nullptr, started.window) << "no tool was started for this session's desktop";
            EXPECT_TRUE(SamePath(Installed(Scope::User), started.image));
        } else {
            EXPECT_EQ(nullptr, FindToolWindowOtherThan(earlier.ProcessId(), 2000).window)
                << "a tool was started";
        }
        if (row.closed && !row.restarted) {
            EXPECT_TRUE(
                Says(result, (L"실행 중이던 Quillmoor Control을 닫았지만 다시 시작하지 못해, 지금은 실행 "
                              L"중인 Quillmoor Control이 없습니다 (" +
                              who +
                              L"). 새 버전은 다음 로그온부터 시작되고, 지금 시작하려면 설치된 실행 파일을 "
                              L"두 번 클릭하세요.\r\n")
                                 .c_str()))
                << result.output;
        }
        CloseEveryTool();
        if (!row.closed) {
            ScriptResult again = Run(L"install.cmd", Scope::User);
            EXPECT_EQ(0u, again.exitCode) << again.output;
            EXPECT_TRUE(Says(again, L"이미 설치되어 있습니다 (현재 사용자). 바꾼 것이 없습니다.\r\n"))
                << again.output;
            EXPECT_FALSE(Exists(aside)) << "the renamed file was left behind";
        }
        helperFault_.clear();
        CleanScope(Scope::User);
    }
}

// Polls `done` every 50 ms for up to `timeoutMs`.
template <class Done> bool PollUntil(Done done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(50);
    }
    return true;
}

// The environment variable set for the fixtures this test starts, and taken away again.
class FixtureSetting {
  public:
    FixtureSetting(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    ~FixtureSetting() {
        SetEnvironmentVariableW(name_, NULL);
    }
    FixtureSetting(const FixtureSetting&) = delete;
    FixtureSetting& operator=(const FixtureSetting&) = delete;

  private:
    const wchar_t* name_;
};

constexpr wchar_t BUSY_LINE[] =
    L"다른 Quillmoor Control 설치나 제거가 진행 중입니다. 아무것도 바꾸지 않았습니다.\r\n";

// The first run waits for a tool that takes 8 s to close. An install and a removal started meanwhile
// wait a few seconds, then say that another run is going on and change nothing: the first run's
// temporary copy stays, and the first run goes through.
TEST_F(DeployConcurrencyTest, RunsStartedWhileAnotherRunsWaitAndThenChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    ASSERT_TRUE(WriteBytes(PackagedExe(), ReadBytes(PackagedExe()) + std::string(512, '\0')));
    support::FixtureProcess slow;
    {
        FixtureSetting closeTime(L"QC_SLOW_CLOSE_MS", L"8000");
        ASSERT_TRUE(slow.Start(scratch_.Join(L"느린 도구"), L"QuillmoorControl.exe",
                               support::BinPath(L"qc_slow_closer.exe")));
    }
    ASSERT_NE(nullptr, support::WaitForProcessWindow(slow.ProcessId(), InstalledTool::TOOL_CLASS, 15000));
    const std::wstring copies = Installed(Scope::User) + L".*.new";

    ScriptResult first;
    std::thread firstRun([&] { first = Run(L"install.cmd", Scope::User); });
    const bool copied = PollUntil([&] { return !FilesLike(copies).empty(); }, 30000);
    const std::vector<std::wstring> copyOfTheFirst = FilesLike(copies);
    ScriptResult second;
    ScriptResult removal;
    if (copied) {
        std::thread secondRun([&] { second = Run(L"install.cmd", Scope::User); });
        removal = Run(L"remove.cmd", Scope::User);
        secondRun.join();
    }
    const std::vector<std::wstring> copiesAfter = FilesLike(copies);
    firstRun.join();
    ASSERT_TRUE(copied) << "the first run made no temporary copy: " << first.output;

    EXPECT_EQ(1u, second.exitCode) << second.output;
    EXPECT_TRUE(Says(second, BUSY_LINE)) << second.output;
    EXPECT_TRUE(Says(second, L"그 창의 작업이 끝난 다음 install.cmd를 다시 실행하세요.\r\n"))
        << second.output;
    EXPECT_EQ(1u, removal.exitCode) << removal.output;
    EXPECT_TRUE(Says(removal, BUSY_LINE)) << removal.output;
    EXPECT_TRUE(Says(removal, L"그 창의 작업이 끝난 다음 remove.cmd를 다시 실행하세요.\r\n"))
        << removal.output;
    EXPECT_EQ(copyOfTheFirst, copiesAfter) << "the first run's temporary copy was touched";

    EXPECT_EQ(0u, first.exitCode) << first.output;
    EXPECT_TRUE(Says(first, RestartedLine().c_str())) << first.output;
    EXPECT_EQ(0u, slow.ExitCode()) << "ended otherwise than by its own close";
    ExpectInstalled(Scope::User);
    EXPECT_TRUE(FilesLike(copies).empty());
}

// A run whose window was closed half-way leaves its lock behind: a lock that names no running script
// (cut short while written, or naming a cmd that has ended) holds no later run.
TEST_F(DeployConcurrencyTest, ALockLeftByARunCutShortHoldsNoLaterRun) {
    const std::wstring lock = localAppData_ + L"\\QuillmoorControl.setup.lock";
    PROCESS_INFORMATION ended = {};
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    wchar_t line[] = L"cmd.exe /c exit";
    ASSERT_TRUE(CreateProcessW(CmdPath().c_str(), line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                               &startup, &ended));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended.hProcess, 15000));
    struct {
        DWORD processId;
        FILETIME created;
    } owner = {ended.dwProcessId, {}};
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    ASSERT_TRUE(GetProcessTimes(ended.hProcess, &owner.created, &exited, &kernel, &user));
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);
    const std::string endedOwner(reinterpret_cast<const char*>(&owner), sizeof owner);
    for (const std::string& left : {std::string(), endedOwner}) {
        SCOPED_TRACE(left.empty() ? "an empty lock file" : "a lock naming a cmd that has ended");
        ASSERT_TRUE(WriteBytes(lock, left));
        ScriptResult result = Run(L"install.cmd", Scope::User);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        ExpectInstalled(Scope::User);
        EXPECT_FALSE(Exists(lock)) << "the run left its lock";
        CloseEveryTool();
        CleanScope(Scope::User);
    }
}

// remove.cmd stops at a tool that will not close, and says why: a question open in its window (nothing
// was asked of it), or its own question during an uninstall run answered No (it was asked, and stays).
TEST_F(DeployRemoveTest, RemoveSaysWhetherTheToolAsksOrRefusedToClose) {
    const std::wstring asking =
        L"Quillmoor Control 창에 답하지 않은 질문이 열려 있습니다. 그 질문에 답한 다음 remove.cmd를 다시 "
        L"실행하세요.\r\n";
    const std::wstring refused =
        L"Quillmoor Control 창이 닫히지 않았습니다. 프로그램 제거가 진행 중이면 끝난 "
        L"다음 remove.cmd를 다시 실행하세요.\r\n";
    const std::wstring notDeleted = L"시작 항목은 지웠지만 실행 파일을 지우지 못했습니다.\r\n";
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    {
        SCOPED_TRACE("a question open");
        InstalledTool tool(Installed(Scope::User));
        ASSERT_TRUE(tool.Shown());
        HWND window = tool.Window();
        ASSERT_TRUE(PostMessageW(window, WM_COMMAND, MAKEWPARAM(103, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(window, 103))));
        ASSERT_TRUE(support::PumpUntil([&] { return !IsWindowEnabled(window); }, 15000)) << "no box";
        ScriptResult result = Run(L"remove.cmd", Scope::User);
        EXPECT_EQ(1u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, notDeleted.c_str())) << result.output;
        EXPECT_TRUE(Says(result, asking.c_str())) << result.output;
        EXPECT_FALSE(Says(result, refused.c_str())) << result.output;
        EXPECT_TRUE(tool.Running());
        EXPECT_TRUE(Exists(Installed(Scope::User)));
        support::MessageBoxAnswerer answer(window, IDOK, 15000, tool.ProcessId());
        ASSERT_TRUE(answer.Result().seen);
    }
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    {
        SCOPED_TRACE("its own question answered No during an uninstall run");
        std::wstring uninstaller = scratch_.Join(L"GameHub\\unins000.exe");
        ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", uninstaller));
        uninstall_test::UninstallEntries entries;
        ASSERT_TRUE(entries.Add(uninstall_test::UNINSTALL_VIEWS[0],
                                uninstall_test::UninstallEntries::FreshName(L"GH"), L"GameHub",
                                L"\"" + uninstaller + L"\" /sleep=60000"));
        InstalledTool tool(Installed(Scope::User));
        ASSERT_TRUE(tool.Shown());
        HWND window = tool.Window();
        {
            support::MessageBoxAnswerer summary(window, IDYES, 30000, tool.ProcessId());
            ASSERT_TRUE(PostMessageW(window, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED),
                                     reinterpret_cast<LPARAM>(GetDlgItem(window, 102))));
            ASSERT_TRUE(summary.Result().seen) << "no summary box";
        }
        ASSERT_TRUE(support::PumpUntil([&] { return IsWindowEnabled(window) != FALSE; }, 15000));
        LateAnswer question{window, tool.ProcessId(), 0, IDNO, support::SeenMessageBox()};
        HANDLE answering = CreateThread(NULL, 0, LateAnswer::Run, &question, 0, NULL);
        ASSERT_NE(nullptr, answering);
        ScriptResult result = Run(L"remove.cmd", Scope::User);
        WaitForSingleObject(answering, 60000);
        CloseHandle(answering);
        EXPECT_TRUE(question.seen.seen) << "the tool did not ask";
        EXPECT_EQ(1u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, notDeleted.c_str())) << result.output;
        EXPECT_TRUE(Says(result, refused.c_str())) << result.output;
        EXPECT_FALSE(Says(result, asking.c_str())) << result.output;
        EXPECT_TRUE(tool.Running());
        EXPECT_TRUE(Exists(Installed(Scope::User)));
        support::EndProcessesOf(uninstaller);
    }
}

// An upgrade renamed the running file aside for a tool of another session. remove.cmd deletes what it
// can, names the user whose tool still runs the old file and keeps the folder for it; once that tool
// has ended, remove.cmd finds nothing installed and still takes the old file and the folder away.
TEST_F(DeployRemoveTest, RenamedAsideFilesGoOnEveryPathAndWhoStillRunsOneIsNamed) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
    InstalledTool earlier(Installed(Scope::User));
    ASSERT_TRUE(earlier.Shown());
    ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(L"other-session"));
    ScriptResult upgrade = Run(L"install.cmd", Scope::User);
    ASSERT_EQ(3u, upgrade.exitCode) << upgrade.output;
    const std::wstring aside = Installed(Scope::User) + L".1.old";
    ASSERT_TRUE(Exists(aside));
    // The script started the installed file for this session, which under Wine (one session for all)
    // took over from the earlier tool: the other session's tool is stood in for by the renamed-aside
    // file started again, with nothing else running.
    CloseEveryTool();
    InstalledTool otherSession(aside);
    ASSERT_TRUE(otherSession.Shown()) << "the renamed-aside file does not start";

    ScriptResult removal = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, removal.exitCode) << removal.output;
    EXPECT_TRUE(Says(removal, L"Quillmoor Control을 제거했습니다 (현재 사용자).")) << removal.output;
    EXPECT_TRUE(
        Says(removal, (L"사용자 " + ThisUser() +
                       L"의 Quillmoor Control이 다른 세션에서 아직 이전 실행 파일로 실행 중이라 그 파일은 "
                       L"지우지 못했습니다. 그 사용자가 로그오프한 다음 remove.cmd를 다시 실행하세요.\r\n")
                          .c_str()))
        << removal.output;
    EXPECT_TRUE(Says(removal, (L"지우지 못한 이전 실행 파일이 있어 폴더는 남겨 두었습니다: \"" +
                               Folder(Scope::User) + L"\"\r\n")
                                  .c_str()))
        << removal.output;
    EXPECT_FALSE(Exists(Installed(Scope::User)));
    EXPECT_TRUE(Exists(aside));

    OtherToolWindow old{otherSession.Window(), otherSession.ProcessId(), aside};
    ASSERT_TRUE(CloseToolWindow(old));
    ScriptResult again = Run(L"remove.cmd", Scope::User);
    EXPECT_EQ(0u, again.exitCode) << again.output;
    EXPECT_TRUE(
        Says(again, L"Quillmoor Control이 설치되어 있지 않습니다 (현재 사용자). 바꾼 것이 없습니다.\r\n"))
        << again.output;
    EXPECT_FALSE(Says(again, L"남겨 두었습니다")) << again.output;
    ExpectNothingInstalled(Scope::User);
}

// The information box asks nothing: it is closed with the tool, for an upgrade and for a removal.
TEST_F(DeployHandOverTest, TheInformationBoxHoldsNeitherAnUpgradeNorARemoval) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::All));
    InstalledTool earlier(Installed(Scope::All));
    ASSERT_TRUE(earlier.Shown());
    auto showInformation = [](HWND window) {
        return PostMessageW(window, WM_SYSCOMMAND, 0x0010, 0) &&
               support::PumpUntil([&] { return !IsWindowEnabled(window); }, 15000);
    };
    ASSERT_TRUE(showInformation(earlier.Window())) << "no information box";

    ScriptResult upgrade = Run(L"install-all-users.cmd", Scope::User);
    EXPECT_EQ(0u, upgrade.exitCode) << upgrade.output;
    EXPECT_TRUE(Says(upgrade, RestartedLine().c_str())) << upgrade.output;
    EXPECT_FALSE(earlier.Running());
    EXPECT_EQ(0u, earlier.ExitCode()) << "ended otherwise than by its own close";
    ExpectInstalled(Scope::All);

    OtherToolWindow restarted = FindToolWindowOtherThan(earlier.ProcessId(), 15000);
    ASSERT_NE(nullptr, restarted.window) << "the tool was not started again";
    ASSERT_TRUE(showInformation(restarted.window)) << "no information box";
    ScriptResult removal = Run(L"remove-all-users.cmd", Scope::User);
    EXPECT_EQ(0u, removal.exitCode) << removal.output;
    EXPECT_TRUE(Says(removal, L"실행 중이던 Quillmoor Control을 닫았습니다.\r\n")) << removal.output;
    EXPECT_FALSE(Says(removal, L"관리자 권한")) << removal.output;
    ExpectNothingInstalled(Scope::All);
}

// A program that carries the tool's version resource and shows no window of the tool is not the tool:
// it is neither closed nor named as a tool left running.
TEST_F(DeployHandOverTest, AProgramWithTheToolsNameButNotItsWindowIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
    InstalledTool earlier(Installed(Scope::User));
    ASSERT_TRUE(earlier.Shown());
    support::FixtureProcess stranger;
    {
        FixtureSetting windowless(L"QC_SLOW_CLOSER_WINDOWLESS", L"1");
        ASSERT_TRUE(stranger.Start(scratch_.Join(L"남의 프로그램"), L"QuillmoorControl.exe",
                                   support::BinPath(L"qc_slow_closer.exe")));
    }
    ASSERT_EQ(EARLIER_VERSION, ProductVersion(stranger.ImagePath()));

    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result, RestartedLine().c_str())) << result.output;
    EXPECT_FALSE(Says(result, L"이전 버전 그대로 두었습니다")) << result.output;
    EXPECT_TRUE(stranger.IsRunning());
    ExpectInstalled(Scope::User);
}

// Tools left running are each named, not only the last.
TEST_F(DeployHandOverTest, EveryToolLeftRunningIsNamed) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::User));
    InstalledTool earlier(Installed(Scope::User));
    ASSERT_TRUE(earlier.Shown());
    support::FixtureProcess second;
    ASSERT_TRUE(second.Start(scratch_.Join(L"다른 폴더"), L"QuillmoorControl.exe",
                             support::BinPath(L"qc_slow_closer.exe")));
    ASSERT_NE(nullptr, support::WaitForProcessWindow(second.ProcessId(), InstalledTool::TOOL_CLASS, 15000));
    ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(L"token-denied"));

    ScriptResult result = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(3u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(result,
                     L"다른 사용자, 다른 사용자의 Quillmoor Control은 닫았다가 그 사용자로 다시 시작할 수 "
                     L"없어 이전 버전 그대로 두었습니다."))
        << result.output;
    EXPECT_TRUE(earlier.Running());
    EXPECT_TRUE(second.IsRunning());
}

// After the file was replaced, a Run value that cannot be written leaves the new file in place, and
// the lines say so, with an exit code of its own.
TEST_F(DeployUpgradeTest, ARegistrationThatFailsAfterTheReplacementSaysTheNewFileIsInPlace) {
    ASSERT_NO_FATAL_FAILURE(InstallEarlierRelease(Scope::All));
    DeleteRunValue(Scope::All, RUN_VALUE);
    ReadOnlyRunKey readOnly(Scope::All);
    ASSERT_TRUE(readOnly.RefusesWrites());

    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(5u, result.exitCode) << result.output;
    EXPECT_TRUE(Says(
        result, L"시작 항목을 등록하지 못했습니다. 로그온할 때 Quillmoor Control이 시작되지 않습니다.\r\n"))
        << result.output;
    EXPECT_TRUE(Says(result,
                     L"설치된 실행 파일은 새 파일로 바뀌었습니다. install.cmd /all를 다시 실행하면 시작 "
                     L"항목을 등록합니다.\r\n"))
        << result.output;
    EXPECT_FALSE(Says(result, L"다시 지웠습니다")) << result.output;
    EXPECT_EQ(ReadBytes(PackagedExe()), ReadBytes(Installed(Scope::All)));
}

// The current user's scripts run elevated with another administrator's password would work in that
// account's profile: they refuse, and change nothing.
TEST_F(DeployInstallTest, TheCurrentUsersScriptsRunAsAnotherAccountChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(L"other-desktop"));
    for (const wchar_t* script : {L"install.cmd", L"remove.cmd"}) {
        SCOPED_TRACE(std::string(script, script + lstrlenW(script)));
        ScriptResult result = Run(script, Scope::User);
        EXPECT_EQ(1u, result.exitCode) << result.output;
        EXPECT_TRUE(Says(result, L"이 창은 바탕 화면에 로그온한 사용자가 아닌 다른 계정으로 실행되었습니다. "
                                 L"아무것도 바꾸지 않았습니다.\r\n"))
            << result.output;
        ExpectNothingInstalled(Scope::User);
    }
    ScriptResult allUsers = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(0u, allUsers.exitCode) << allUsers.output;
    ExpectInstalled(Scope::All);
}

// Run as SYSTEM by a management program with no desktop of its own to ask, a first install starts no
// tool: one started as SYSTEM would run where no one sees it. It starts at the next logon.
TEST_F(DeployInstallTest, AFirstInstallAsSystemStartsNoTool) {
    ASSERT_NO_FATAL_FAILURE(UsePatchedHelper(L"system"));
    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_TRUE(
        Says(result, L"설치한 Quillmoor Control을 지금 시작하지 못했습니다. 다음 로그온부터 시작됩니다.\r\n"))
        << result.output;
    EXPECT_EQ(nullptr, FindToolWindowOtherThan(0, 2000).window) << "a tool was started";
    ExpectInstalled(Scope::All);
}

// cmd's call expands % once more: the all-users wrappers hand a folder name with % and ^ on as it is.
TEST_F(DeployInstallTest, AllUsersWrappersWorkFromAFolderWithPercentAndCaret) {
    // One % only: a pair would name a variable already in cmd's command line.
    const std::wstring folder = scratch_.Join(L"50% 할인 ^배포");
    ASSERT_TRUE(support::MakeFolders(folder));
    ASSERT_TRUE(MakePackage(folder));
    for (const wchar_t* script : {L"install-all-users.cmd", L"remove-all-users.cmd"}) {
        SCOPED_TRACE(std::string(script, script + lstrlenW(script)));
        Launch launch;
        launch.commandLine = L"cmd.exe /c \"\"" + folder + L"\\" + script + L"\"\"";
        ScriptResult result = Start(script, launch);
        EXPECT_EQ(0u, result.exitCode) << result.output;
        EXPECT_FALSE(Says(result, NOT_FOUND)) << result.output;
        if (script[0] == L'i') {
            ExpectInstalled(Scope::All);
            CloseEveryTool();
        } else {
            ExpectNothingInstalled(Scope::All);
        }
    }
}

// Both scopes hold the same version: whichever starts at logon, that version runs, and nothing is said.
TEST_F(DeployInstallTest, BothScopesWithTheSameVersionSayNothingOfTheOther) {
    ASSERT_NO_FATAL_FAILURE(InstallFor(Scope::User));
    ScriptResult result = Run(L"install.cmd", Scope::All);
    EXPECT_EQ(0u, result.exitCode) << result.output;
    EXPECT_FALSE(Says(result, L"현재 사용자용으로도")) << result.output;
    ScriptResult again = Run(L"install.cmd", Scope::User);
    EXPECT_EQ(0u, again.exitCode) << again.output;
    EXPECT_FALSE(Says(again, L"모든 사용자용으로도")) << again.output;
}

// A Korean Windows' cmd reads a batch file in code page 949 and expects CRLF line ends (with LF alone
// it can miss labels); the commands themselves stay ASCII so that no code page can change them.
TEST(DeployScripts, AreStoredAsCmdReadsThemOnAKoreanWindows) {
    for (const wchar_t* const& script : SCRIPTS) {
        SCOPED_TRACE(testing::Message() << "script " << (&script - SCRIPTS));
        std::string bytes = ReadBytes(support::BinPath((std::wstring(L"deploy\\") + script).c_str()));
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
                // A message, or a text a message shows (the scope, the name of a version not found).
                bool message = line.find("echo ") != std::string::npos ||
                               line.rfind("set \"QC_SCOPE=", 0) == 0 ||
                               line.rfind("set \"QC_UNKNOWN=", 0) == 0 ||
                               line.rfind("set \"QC_SOMEONE=", 0) == 0 || line.rfind("set \"QC_WHO=", 0) == 0;
                EXPECT_TRUE(message) << "non-ASCII outside a message: " << line;
            }
        }
        EXPECT_EQ(bytes.size(), lineStart) << "the last line has no line end";
        EXPECT_GE(koreanLines, 5);
    }
}

} // namespace
