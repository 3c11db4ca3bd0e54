/*
 * Supports tests that move files: a thread answers message boxes while the test's own thread is
 * blocked in them, a folder tree is read into a map that can be compared with another, and child
 * processes hold or rename files from outside. BoxConversation, FileHolder and UnmanagedWindows
 * clean up in their destructors, so a test that leaves early still stops the thread, ends the
 * child and removes the registry keys that were made.
 */
#include "tests/support/move_fixtures.h"

#include <cwchar>

namespace support {

namespace {

bool HasButton(const SeenMessageBox& box, int id) {
    for (int button : box.buttons) {
        if (button == id) {
            return true;
        }
    }
    return false;
}

} // namespace

BoxConversation::BoxConversation(HWND owner, std::vector<int> answers,
                                 std::function<void(size_t, const SeenMessageBox&)> onBox)
    : owner_(owner), answers_(std::move(answers)), onBox_(std::move(onBox)) {
    // Started in the body, when the members are initialised, because Run may use them at once.
    thread_ = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
}

BoxConversation::~BoxConversation() {
    Finish();
}

// The wait for the thread comes before seen_ is handed out, so the list is complete and needs no
// lock. A second call finds thread_ NULL and returns the same list, which lives as long as this
// object. Calling this from onBox would hang, as the thread would wait for itself.
const std::vector<SeenMessageBox>& BoxConversation::Finish() {
    if (thread_ != NULL) {
        InterlockedExchange(&stop_, 1);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    return seen_;
}

DWORD WINAPI BoxConversation::ThreadProc(LPVOID parameter) {
    static_cast<BoxConversation*>(parameter)->Run();
    return 0;
}

void BoxConversation::Run() {
    HWND previous = NULL;
    for (;;) {
        HWND box = FindVisibleWindow(GetCurrentProcessId(), L"#32770", true, owner_);
        // An answered box can stay visible for a moment; it is never answered twice.
        if (box == NULL || box == previous) {
            // The stop flag is looked at only when no new box is found, so a box already showing
            // is still answered. The exchange of 0 for 0 changes nothing and serves as an atomic
            // read.
            if (InterlockedCompareExchange(&stop_, 0, 0) != 0) {
                return;
            }
            Sleep(15);
            continue;
        }
        previous = box;
        const SeenMessageBox seen = ReadMessageBox(box);
        const size_t index = seen_.size();
        // Recorded before onBox and the answer, so index is the box's place in seen_ and also
        // picks its answer.
        seen_.push_back(seen);
        if (onBox_) {
            onBox_(index, seen);
        }
        // With two answers given, the third box has index 2 and gets No if it has that button,
        // otherwise OK.
        int button = index < answers_.size() ? answers_[index] : (HasButton(seen, IDNO) ? IDNO : IDOK);
        // The same message a click on the button sends to its dialog. It is posted, so this thread
        // does not wait for the dialog to handle it.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    }
}

// Sharing everything lets a file be read while others have it open, as far as their own share
// modes allow. On a failed read the bytes read until then stay in the output.
bool ReadBytes(const std::wstring& path, std::string* bytes) {
    bytes->clear();
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char buffer[4096];
    DWORD read = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file; ok is false only when a read failed.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &read, NULL) != 0) && read > 0) {
        bytes->append(buffer, read);
    }
    CloseHandle(file);
    return ok;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // An empty string needs no write: CREATE_ALWAYS has already emptied the file, and written
    // stays 0, equal to the size.
    const BOOL ok =
        bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    return ok && written == bytes.size();
}

namespace {

// Walks depth first, with relative growing from "" to "a" to "a\b", so the keys do not depend on
// where root lies. A folder that cannot be listed adds no entries below it, and a missing root
// gives an empty map.
void CollectTree(const std::wstring& root, const std::wstring& relative,
                 std::map<std::wstring, std::string>* state) {
    WIN32_FIND_DATAW found;
    const std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        // Following these two entries would make the recursion endless.
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
            continue;
        }
        const std::wstring name = relative.empty() ? found.cFileName : relative + L"\\" + found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            (*state)[name + L"\\"] = std::string();
            CollectTree(root, name, state);
        } else {
            std::string bytes;
            // An unreadable file keeps its entry, so it is not mistaken for a missing one.
            if (!ReadBytes(root + L"\\" + name, &bytes)) {
                bytes = "(unreadable)";
            }
            (*state)[name] = bytes;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

std::map<std::wstring, std::string> TreeState(const std::wstring& root) {
    std::map<std::wstring, std::string> state;
    CollectTree(root, L"", &state);
    return state;
}

FileHolder::~FileHolder() {
    Stop();
}

// Stopping first means one object holds at most one file. The file is opened here, not in the
// child, so a sharing conflict shows at once as false.
bool FileHolder::Start(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    Stop();
    // TRUE makes the handle inheritable; the child receives it because CreateProcessW is also told
    // to inherit handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE file = CreateFileW(path.c_str(), access, share, &inherit, OPEN_EXISTING, flags, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring waiter = BinPath(L"qc_waiter.exe");
    // CreateProcessW may write into its command line, so it needs a modifiable string.
    std::wstring commandLine = L"\"" + waiter + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    const BOOL ok =
        CreateProcessW(waiter.c_str(), &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started);
    // The child has its own copy of the handle now; this process keeps none.
    CloseHandle(file);
    if (!ok) {
        return false;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    return true;
}

void FileHolder::Stop() {
    if (process_ == NULL) {
        return;
    }
    TerminateProcess(process_, 0xDEAD);
    // Termination only begins with the call above; the file is let go once the process has ended,
    // so this waits up to five seconds.
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
    process_ = NULL;
}

// The paths reach the child through this process's environment, so they are set before the start
// and removed right after it. Calls must not overlap, or they would overwrite each other's paths.
DWORD RenameInOtherProcess(const std::wstring& from, const std::wstring& to) {
    SetEnvironmentVariableW(L"QC_RENAME_FROM", from.c_str());
    SetEnvironmentVariableW(L"QC_RENAME_TO", to.c_str());
    PROCESS_INFORMATION started;
    const bool ok = StartProgram(BinPath(L"qc_rename.exe"), &started);
    SetEnvironmentVariableW(L"QC_RENAME_FROM", NULL);
    SetEnvironmentVariableW(L"QC_RENAME_TO", NULL);
    if (!ok) {
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    // A child still running after ten seconds is ended, so it cannot rename anything later.
    if (WaitForSingleObject(started.hProcess, 10000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(started.hProcess, &code)) {
        TerminateProcess(started.hProcess, 0xDEAD);
        code = 0xFFFFFFFF;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return code;
}

namespace {

// Opens or makes HKCU\path for setting values; `made` tells whether it was made now.
HKEY CreateUserKey(const std::wstring& path, bool* made) {
    HKEY key = NULL;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &key,
                        &disposition) != ERROR_SUCCESS) {
        return NULL;
    }
    *made = disposition == REG_CREATED_NEW_KEY;
    return key;
}

} // namespace

UnmanagedWindows::UnmanagedWindows(const std::wstring& exeName)
    : programKey_(L"Software\\Wine\\AppDefaults\\" + exeName), driverKey_(programKey_ + L"\\X11 Driver") {
    // The outer key is created by itself first: creating the inner one directly would also make a
    // missing parent, but report only on the inner key, and the destructor could not tell what to
    // remove.
    HKEY program = CreateUserKey(programKey_, &madeProgramKey_);
    if (program == NULL) {
        return;
    }
    RegCloseKey(program);
    HKEY driver = CreateUserKey(driverKey_, &madeDriverKey_);
    if (driver == NULL) {
        return;
    }
    const wchar_t value[] = L"N";
    applied_ = RegSetValueExW(driver, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              sizeof value) == ERROR_SUCCESS;
    RegCloseKey(driver);
}

UnmanagedWindows::~UnmanagedWindows() {
    // The inner key goes first, since RegDeleteKeyW refuses a key that has subkeys. A driver key
    // that was there before stays and loses only the value.
    if (madeDriverKey_) {
        RegDeleteKeyW(HKEY_CURRENT_USER, driverKey_.c_str());
    } else if (applied_) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, driverKey_.c_str(), L"Managed");
    }
    if (madeProgramKey_) {
        RegDeleteKeyW(HKEY_CURRENT_USER, programKey_.c_str());
    }
}

} // namespace support
