#include "tests/support/shell_fixtures.h"

#include "targets/targets.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

namespace support {

namespace {

const int FOLDER_CSIDLS[4] = {CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PROGRAMS,
                              CSIDL_COMMON_PROGRAMS};

UINT g_driveTypes[128];
std::wstring g_lastRoot;
UINT(WINAPI* g_realGetDriveTypeW)(LPCWSTR) = nullptr;

UINT WINAPI FakeGetDriveTypeW(LPCWSTR root) {
    g_lastRoot = root != nullptr ? root : L"(null)";
    // Stored as type + 1, so that DRIVE_UNKNOWN (0) can be chosen too.
    if (root != nullptr && root[0] > 0 && root[0] < 128 && g_driveTypes[root[0]] != 0) {
        // The real function leaves the last error alone when it answers a drive type.
        return g_driveTypes[root[0]] - 1;
    }
    return g_realGetDriveTypeW(root);
}

// Wine hands every shortcut saved in a shell folder to its menu builder, a process of its own that opens
// the file a second or so later and shares neither writing nor deleting with it: a delete in that moment
// fails with a sharing violation, and the shortcut would stay behind for every later test of the prefix.
const DWORD FILE_RELEASE_TIMEOUT_MS = 10000;

std::string Utf8(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return std::string();
    std::string result(static_cast<size_t>(bytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &result[0], bytes, nullptr, nullptr);
    return result;
}

// Deletes `path` again while another process holds it open, until it is gone; ERROR_SUCCESS or the last
// error. A delete that succeeds while another handle is still open leaves the file visible (delete
// pending) until that handle is closed, so only a file that is no longer found counts as removed.
DWORD RemovePlacedFile(const std::wstring& path) {
    const DWORD start = GetTickCount();
    DWORD error = DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
    for (;;) {
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            const DWORD gone = GetLastError();
            return gone == ERROR_FILE_NOT_FOUND || gone == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : gone;
        }
        // ERROR_ACCESS_DENIED: the delete of an earlier round is still pending.
        if (error != ERROR_SUCCESS && error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            return error;
        if (GetTickCount() - start >= FILE_RELEASE_TIMEOUT_MS)
            return error != ERROR_SUCCESS ? error : ERROR_TIMEOUT;
        Sleep(10);
        error = DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
    }
}

// The folder without creating it: empty when the shell cannot give it.
std::wstring ExistingShellFolder(int folderIndex) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, FOLDER_CSIDLS[folderIndex], nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return std::wstring();
    return path;
}

} // namespace

std::wstring ShellFolder(int folderIndex) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, FOLDER_CSIDLS[folderIndex] | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                         path) != S_OK) {
        return std::wstring();
    }
    return path;
}

bool WriteShortcut(const std::wstring& shortcutPath, const std::wstring& targetPath,
                   const std::wstring& arguments) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return false;
    }
    bool saved = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->SetPath(targetPath.c_str())) &&
        (arguments.empty() || SUCCEEDED(link->SetArguments(arguments.c_str()))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        saved = SUCCEEDED(file->Save(shortcutPath.c_str(), TRUE));
        file->Release();
    }
    link->Release();
    return saved;
}

const wchar_t* const USER_SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void ShellFolderContents::RedirectDesktop(const std::wstring& desktop) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    DWORD bytes = 0;
    hadDesktopValue_ =
        RegQueryValueExW(key, L"Desktop", nullptr, &savedDesktopType_, nullptr, &bytes) == ERROR_SUCCESS;
    if (hadDesktopValue_) {
        savedDesktopValue_.resize(bytes);
        hadDesktopValue_ = RegQueryValueExW(key, L"Desktop", nullptr, &savedDesktopType_,
                                            savedDesktopValue_.data(), &bytes) == ERROR_SUCCESS;
    }
    redirected_ = RegSetValueExW(key, L"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop.c_str()),
                                 static_cast<DWORD>((desktop.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
}

void ShellFolderContents::RestoreDesktop() {
    if (!redirected_)
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, USER_SHELL_FOLDERS, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (hadDesktopValue_) {
        RegSetValueExW(key, L"Desktop", 0, savedDesktopType_, savedDesktopValue_.data(),
                       static_cast<DWORD>(savedDesktopValue_.size()));
    } else {
        RegDeleteValueW(key, L"Desktop");
    }
    RegCloseKey(key);
    // Asking once more lets the shell write the restored path back to its Shell Folders cache.
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path);
}

ShellFolderContents::ShellFolderContents(const std::wstring& desktop) {
    static int instances = 0;
    desktop_ = desktop;
    if (desktop_.empty()) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // Process ids come round again in a prefix: a folder left by an earlier process of the same id
        // is passed over, so the desktop always starts empty.
        do {
            desktop_ = std::wstring(temp) + L"qc-desktop-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++instances);
            ownsDesktop_ = CreateDirectoryW(desktop_.c_str(), nullptr) != FALSE;
        } while (!ownsDesktop_ && GetLastError() == ERROR_ALREADY_EXISTS);
    }
    RedirectDesktop(desktop_);
    // A redirection to a folder that exists must be what the shell now reports.
    wchar_t seen[MAX_PATH] = {};
    ready_ = redirected_ &&
             (GetFileAttributesW(desktop_.c_str()) == INVALID_FILE_ATTRIBUTES ||
              (SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, seen) == S_OK &&
               CompareStringOrdinal(seen, -1, desktop_.c_str(), -1, TRUE) == CSTR_EQUAL));
    ready_ = ready_ && NoLauncherShortcutYet();
    // Wine hands every saved shortcut in these folders to its menu builder, which would copy it into
    // the Linux desktop; children started from here inherit this override and skip it.
    wchar_t saved[512];
    const DWORD savedChars = GetEnvironmentVariableW(L"WINEDLLOVERRIDES", saved, 512);
    savedOverrides_ =
        savedChars > 0 && savedChars < 512 ? std::wstring(saved) : std::wstring(L"mscoree,mshtml=");
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", (savedOverrides_ + L";winemenubuilder.exe=d").c_str());
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comInitialised_ = SUCCEEDED(result);
}

bool ShellFolderContents::NoLauncherShortcutYet() const {
    bool none = true;
    // The user's desktop is this fixture's own folder (or the caller's); the other three are shared by
    // every test that runs in the prefix.
    for (int folderIndex = 1; folderIndex < 4; ++folderIndex) {
        const std::wstring folder = ExistingShellFolder(folderIndex);
        if (folder.empty())
            continue;
        for (TargetIndex target = 0; target < TARGET_COUNT; ++target) {
            for (int slot = 0; slot < NAME_ROW_SLOTS && ShortcutNames[target][slot] != nullptr; ++slot) {
                const std::wstring path = folder + L"\\" + ShortcutNames[target][slot] + L".lnk";
                if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
                    ADD_FAILURE() << "precondition: " << Utf8(path)
                                  << " is there before this test placed anything (left by an earlier one)";
                    none = false;
                }
            }
        }
    }
    return none;
}

ShellFolderContents::~ShellFolderContents() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        const DWORD error = RemovePlacedFile(*it);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error) << "could not remove " << Utf8(*it);
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        RemoveDirectoryW(it->c_str());
    }
    if (comInitialised_) {
        CoUninitialize();
    }
    RestoreDesktop();
    if (ownsDesktop_) {
        RemoveDirectoryW(desktop_.c_str());
    }
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", savedOverrides_.c_str());
}

bool ShellFolderContents::Prepare(const std::wstring& path) {
    // Never overwrite (and later delete) something this fixture did not put there.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const size_t slash = path.find_last_of(L'\\');
    const std::wstring parent = path.substr(0, slash);
    if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!Prepare(parent) || !CreateDirectoryW(parent.c_str(), nullptr)) {
            return false;
        }
        folders_.push_back(parent);
    }
    return true;
}

std::wstring ShellFolderContents::FreePath(int folderIndex, const std::wstring& relativeName) {
    if (!ready_)
        return std::wstring();
    const std::wstring folder = ShellFolder(folderIndex);
    if (folder.empty())
        return std::wstring();
    const std::wstring path = folder + L"\\" + relativeName;
    return Prepare(path) ? path : std::wstring();
}

bool ShellFolderContents::AddShortcut(int folderIndex, const std::wstring& relativeName,
                                      const std::wstring& targetPath, const std::wstring& arguments) {
    const std::wstring path = FreePath(folderIndex, relativeName + L".lnk");
    if (path.empty())
        return false;
    files_.push_back(path);
    return WriteShortcut(path, targetPath, arguments);
}

bool ShellFolderContents::AddFile(int folderIndex, const std::wstring& relativeName,
                                  const std::string& bytes) {
    const std::wstring path = FreePath(folderIndex, relativeName);
    if (path.empty())
        return false;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    files_.push_back(path);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool ShellFolderContents::AddFolder(int folderIndex, const std::wstring& relativeName) {
    const std::wstring path = FreePath(folderIndex, relativeName);
    if (path.empty() || !CreateDirectoryW(path.c_str(), nullptr))
        return false;
    folders_.push_back(path);
    return true;
}

bool CopyFixture(const std::wstring& fixture, const std::wstring& destination) {
    const std::wstring source = support::BinPath(fixture.empty() ? L"qc_waiter.exe" : fixture.c_str());
    const size_t slash = destination.find_last_of(L'\\');
    if (slash != std::wstring::npos && !support::MakeFolders(destination.substr(0, slash))) {
        return false;
    }
    return CopyFileW(source.c_str(), destination.c_str(), TRUE) != FALSE;
}

std::wstring ZDrivePath(const std::wstring& windowsPath) {
    typedef char*(CDECL * UnixNameFunction)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixNameFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return std::wstring();
    char* name = unixName(windowsPath.c_str());
    if (name == nullptr)
        return std::wstring();
    std::wstring result = L"Z:";
    for (const char* p = name; *p != '\0'; ++p) {
        result += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

DriveTypeOverride::DriveTypeOverride() {
    for (UINT& type : g_driveTypes)
        type = 0;
    g_lastRoot.clear();
    patch_.reset(new support::ImportPatch("kernel32.dll", "GetDriveTypeW",
                                          reinterpret_cast<const void*>(&FakeGetDriveTypeW)));
    g_realGetDriveTypeW = patch_->Original<UINT(WINAPI*)(LPCWSTR)>();
}

DriveTypeOverride::~DriveTypeOverride() {
    patch_.reset();
    for (UINT& type : g_driveTypes)
        type = 0;
}

void DriveTypeOverride::Set(wchar_t letter, UINT type) {
    g_driveTypes[letter & 0x7F] = type + 1;
}

std::wstring DriveTypeOverride::LastRoot() {
    return g_lastRoot;
}

void DriveTypeOverride::ClearLastRoot() {
    g_lastRoot.clear();
}

} // namespace support
