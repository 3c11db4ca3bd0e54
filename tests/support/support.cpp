/*
 * Gives the tests their common tools: paths beside the test program, scratch folders and files,
 * helper processes, message pumping, patched imports, and reading and answering message boxes. The
 * scope-bound types undo in their destructors what they did: ImportPatch puts the old function
 * pointers back, TempFolder deletes its tree, FixtureProcess stops its process and
 * MessageBoxAnswerer joins its thread. Window lookups go through FindVisibleWindow, which
 * MessageBoxAnswerer polls on its own thread before ReadMessageBox records the box and a posted
 * click closes it. Waits measure elapsed time as an unsigned GetTickCount difference, which stays
 * right when the counter wraps.
 */
#include "tests/support/support.h"

#include <cstring>

namespace support {

// Takes the folder from the path of the running executable, not from the current directory, so the
// result does not depend on where the tests were started. C:\b\t.exe gives C:\b, without a
// trailing backslash.
std::wstring BinDirectory() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring full(path, length);
    size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash);
}

std::wstring BinPath(const wchar_t* fileName) {
    return BinDirectory() + L"\\" + fileName;
}

// Recognises Wine by an export that its ntdll has and the Windows one lacks. The environment plays
// no part here, unlike in RunsUnderWine.
bool RealWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// QC_ASSUME_WINDOWS set to exactly "1" makes this answer false even under Wine. With any other
// value, or none, RealWine decides. A value too long for the buffer returns the size needed, which
// is never 1, so it does not count as set.
bool RunsUnderWine() {
    wchar_t value[4];
    const DWORD chars = GetEnvironmentVariableW(L"QC_ASSUME_WINDOWS", value, 4);
    if (chars == 1 && value[0] == L'1') {
        return false;
    }
    return RealWine();
}

// Runs the calling thread's message loop until done() holds. The queue is emptied before each
// check, so done() sees the effect of messages already posted, and it is asked at least once even
// with a timeout of 0.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) {
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        // Wakes early for new messages, but after 10 ms at the latest, because done() may depend
        // on something that sends this thread no message, such as another thread or a file.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

void PumpFor(DWORD milliseconds) {
    PumpUntil([] { return false; }, milliseconds);
}

// Walks the import table of the process's main executable and overwrites the matching address
// slots with the replacement. Calls from other modules, and addresses got through GetProcAddress,
// still reach the real function. A null dllName matches the function in every imported DLL.
ImportPatch::ImportPatch(const char* dllName, const char* functionName, const void* replacement) {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(NULL));
    IMAGE_DOS_HEADER* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    IMAGE_NT_HEADERS* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return;
    }
    IMAGE_IMPORT_DESCRIPTOR* descriptor =
        reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; descriptor->Name != 0; ++descriptor) {
        const char* importedDll = reinterpret_cast<const char*>(base + descriptor->Name);
        if (dllName != nullptr && lstrcmpiA(importedDll, dllName) != 0) {
            continue;
        }
        // The loader overwrites FirstThunk with addresses, so the names are read from
        // OriginalFirstThunk when there is one. The two arrays run in parallel: entry i of the
        // names belongs to slot i.
        DWORD namesRva = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        IMAGE_THUNK_DATA* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesRva);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            IMAGE_IMPORT_BY_NAME* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), functionName) != 0) {
                continue;
            }
            void** slot = reinterpret_cast<void**>(&slots->u1.Function);
            DWORD oldProtection;
            if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &oldProtection)) {
                continue;
            }
            // Must be read before the slot is overwritten. Only the first match is kept, and the
            // destructor writes this value back to every patched slot.
            if (original_ == nullptr) {
                original_ = *slot;
            }
            *slot = const_cast<void*>(replacement);
            VirtualProtect(slot, sizeof(void*), oldProtection, &oldProtection);
            slots_.push_back(slot);
        }
    }
}

ImportPatch::~ImportPatch() {
    for (void** slot : slots_) {
        DWORD oldProtection;
        if (VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &oldProtection)) {
            *slot = original_;
            VirtualProtect(slot, sizeof(void*), oldProtection, &oldProtection);
        }
    }
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Shares reading, writing and deleting, so a file that another process still has open for writing
// can be read. A file that cannot be opened gives the same empty string as an empty file.
std::string ReadWholeFile(const std::wstring& path) {
    std::string text;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return text;
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, NULL) && read > 0) {
        text.append(buffer, read);
    }
    CloseHandle(file);
    return text;
}

// Asks for attribute access only, which does not conflict with the share mode of other open
// handles. The structure is filled with 0x5a bytes first, so after a failed open it holds that
// pattern and neither zeros nor the result of an earlier call.
bool ReadFileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
    std::memset(info, 0x5a, sizeof *info);
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BOOL ok = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return ok != FALSE;
}

// Looks only in the string table 041204B0; a file that keeps its product version under another
// language or code page gives an empty string, as does one without version data.
std::wstring ProductVersionOf(const std::wstring& path) {
    DWORD handle = 0;
    const DWORD bytes = GetFileVersionInfoSizeW(path.c_str(), &handle);
    std::vector<BYTE> block(bytes);
    void* value = nullptr;
    UINT chars = 0;
    if (bytes == 0 || !GetFileVersionInfoW(path.c_str(), 0, bytes, block.data()) ||
        !VerQueryValueW(block.data(), L"\\StringFileInfo\\041204B0\\ProductVersion", &value, &chars) ||
        value == nullptr) {
        return std::wstring();
    }
    std::wstring text(static_cast<const wchar_t*>(value), chars);
    // The count includes the terminating zero when there is one.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

// Creates each level in turn, starting behind the drive prefix "C:\". For C:\a\b the loop stops at
// i = 4 and makes C:\a, then at i = 6, the end, and makes C:\a\b. Expects an absolute path with a
// drive letter.
bool MakeFolders(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            std::wstring prefix = path.substr(0, i);
            if (!CreateDirectoryW(prefix.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
                return false;
            }
        }
    }
    // ERROR_ALREADY_EXISTS is also reported when a file has that name, so the end result is
    // checked to be a folder.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Deletes depth first, since a folder can only be removed once it is empty. A path that does not
// exist counts as success.
bool DeleteTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // A link to a folder is removed itself; what it points to is left alone.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Clears the read-only attribute, which would make the delete fail.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return RemoveDirectoryW(path.c_str()) != 0;
        }
        return DeleteFileW(path.c_str()) != 0;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
                continue;
            }
            // The result is not needed here: a child that stays behind makes the RemoveDirectoryW
            // of this folder fail, and that is what the caller gets.
            DeleteTree(path + L"\\" + found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryW(path.c_str()) != 0;
}

// Makes a folder named after the process id and a counter shared by all instances, for example
// \qc-1234-1 and then \qc-1234-2. The base folder must exist already. A name that is taken moves
// on to the next number; any other error ends the search with created_ still false.
TempFolder::TempFolder(const std::wstring& base) {
    static LONG counter;
    std::wstring parent = base;
    if (parent.empty()) {
        wchar_t temp[MAX_PATH];
        DWORD length = GetTempPathW(MAX_PATH, temp);
        parent.assign(temp, length);
    }
    if (!parent.empty() && parent.back() == L'\\') {
        parent.pop_back();
    }
    for (;;) {
        wchar_t name[64];
        wsprintfW(name, L"\\qc-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        path_ = parent + name;
        if (CreateDirectoryW(path_.c_str(), NULL)) {
            created_ = true;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return;
        }
    }
}

TempFolder::~TempFolder() {
    // A folder of that name that this object did not make is not its to remove.
    if (created_) {
        DeleteTree(path_);
    }
}

std::wstring TempFolder::Join(const std::wstring& relative) const {
    return relative.empty() ? path_ : path_ + L"\\" + relative;
}

bool TempFolder::MakeFolder(const std::wstring& relative) const {
    return MakeFolders(Join(relative));
}

// Replaces an existing file, but does not create missing parent folders. For empty content the
// write is skipped and written stays 0, which equals the size and so counts as success.
bool TempFolder::WriteFile(const std::wstring& relative, const std::string& bytes) const {
    HANDLE file = CreateFileW(Join(relative).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL ok = bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(file);
    return ok && written == bytes.size();
}

FixtureProcess::~FixtureProcess() {
    Stop();
}

// Runs a copy of the source program under the chosen folder and name, so that the process shows
// that image path. An earlier process is stopped first; while it ran, its image could not be
// overwritten by the copy.
bool FixtureProcess::Start(const std::wstring& folder, const std::wstring& fileName, const std::wstring& sourceExe) {
    Stop();
    std::wstring source = sourceExe.empty() ? BinPath(L"qc_waiter.exe") : sourceExe;
    if (!MakeFolders(folder)) {
        return false;
    }
    imagePath_ = folder + L"\\" + fileName;
    if (!CopyFileW(source.c_str(), imagePath_.c_str(), FALSE)) {
        return false;
    }
    PROCESS_INFORMATION started;
    if (!StartProgram(imagePath_, &started)) {
        return false;
    }
    // The thread handle is not needed. The process handle is kept until Stop, which also keeps the
    // process id from being reused meanwhile.
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    processId_ = started.dwProcessId;
    return true;
}

bool FixtureProcess::IsRunning() const {
    return process_ != NULL && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool FixtureProcess::WaitForExit(DWORD timeoutMs) const {
    return process_ != NULL && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

// Returns 0xFFFFFFFF without a process, thus also after Stop. While the process still runs,
// Windows answers STILL_ACTIVE (259), so call WaitForExit first.
DWORD FixtureProcess::ExitCode() const {
    DWORD code = 0xFFFFFFFF;
    if (process_ == NULL || !GetExitCodeProcess(process_, &code)) {
        return 0xFFFFFFFF;
    }
    return code;
}

// Can be called repeatedly. The wait after TerminateProcess matters because termination is
// asynchronous, and the image file stays locked until the process is gone.
void FixtureProcess::Stop() {
    if (process_ == NULL) {
        return;
    }
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 0xDEAD);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    process_ = NULL;
    processId_ = 0;
}

// Starts the program in its own folder. On success the caller owns both handles in `started` and
// must close them.
bool StartProgram(const std::wstring& path, PROCESS_INFORMATION* started) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // Quoted so that a path with spaces stays one argument. CreateProcessW may write to this
    // buffer, so it has to be a modifiable string.
    std::wstring commandLine = L"\"" + path + L"\"";
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    return CreateProcessW(path.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, folder.c_str(), &startup,
                          started) != 0;
}

// With no separate application name, the program is taken from the start of the command line, so a
// path with spaces needs quotes. 0xFFFFFFFF stands for a failed start or a timeout; after a
// timeout the process is left running.
DWORD RunToEnd(const std::wstring& commandLine, DWORD timeoutMs) {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    if (!CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
        return 0xFFFFFFFF;
    }
    DWORD exitCode = 0xFFFFFFFF;
    if (WaitForSingleObject(started.hProcess, timeoutMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(started.hProcess, &exitCode)) {
        exitCode = 0xFFFFFFFF;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return exitCode;
}

namespace {

// What FindVisibleWindow hands to MatchWindow through the LPARAM. matchOwner is a field of its own
// because a NULL owner is a valid thing to look for: a window without an owner.
struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    HWND owner;
    bool matchOwner;
    HWND found;
};

// Returning TRUE goes on to the next window; FALSE ends the enumeration at the first match.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId || !IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t className[64];
    if (GetClassNameW(window, className, 64) == 0 || std::wcscmp(className, search->className) != 0) {
        return TRUE;
    }
    if (search->matchOwner && GetWindow(window, GW_OWNER) != search->owner) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}


BOOL CALLBACK FindIconChild(HWND child, LPARAM parameter) {
    LONG style = GetWindowLongW(child, GWL_STYLE);
    wchar_t className[16];
    // The type is a number in the low style bits, not a flag, so it is masked and compared as a
    // whole.
    if (GetClassNameW(child, className, 16) != 0 && lstrcmpiW(className, L"Static") == 0 &&
        (style & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HWND*>(parameter) = child;
        return FALSE;
    }
    return TRUE;
}

// Tells the icon by its handle: LoadIconW returns the same shared handle each time for a system
// icon, so equal handles mean the same icon. An icon outside the table gives Unknown, while a
// missing or hidden one gives None.
BoxIcon ReadBoxIcon(HWND box) {
    HWND iconControl = NULL;
    EnumChildWindows(box, FindIconChild, reinterpret_cast<LPARAM>(&iconControl));
    if (iconControl == NULL || !IsWindowVisible(iconControl)) {
        return BoxIcon::None;
    }
    HICON shown = reinterpret_cast<HICON>(SendMessageW(iconControl, STM_GETICON, 0, 0));
    if (shown == NULL) {
        return BoxIcon::None;
    }
    struct {
        LPCWSTR id;
        BoxIcon icon;
    } const known[] = {{IDI_HAND, BoxIcon::Error},
                       {IDI_EXCLAMATION, BoxIcon::Warning},
                       {IDI_QUESTION, BoxIcon::Question},
                       {IDI_ASTERISK, BoxIcon::Information}};
    for (const auto& candidate : known) {
        if (LoadIconW(NULL, candidate.id) == shown) {
            return candidate.icon;
        }
    }
    return BoxIcon::Unknown;
}

} // namespace

HWND FindVisibleWindow(DWORD processId, const wchar_t* className, bool matchOwner, HWND owner) {
    WindowSearch search = {processId, className, owner, matchOwner, NULL};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Sends messages to the box, so when it belongs to another thread, that thread must be processing
// messages or this call blocks. Buttons are listed in the order of the candidates, not as they
// stand on screen, and hidden ones are left out.
SeenMessageBox ReadMessageBox(HWND box) {
    SeenMessageBox seen;
    seen.seen = true;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.caption = WindowText(box);
    wchar_t text[4096];
    UINT length = GetDlgItemTextW(box, 0xFFFF, text, 4096);
    seen.text.assign(text, length);
    seen.icon = ReadBoxIcon(box);
    const int candidates[] = {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO};
    for (int id : candidates) {
        HWND control = GetDlgItem(box, id);
        if (control != NULL && IsWindowVisible(control)) {
            seen.buttons.push_back(id);
        }
    }
    // The default button is the one drawn as default; Wine's DM_GETDEFID keeps answering IDOK.
    for (int id : seen.buttons) {
        LONG style = GetWindowLongW(GetDlgItem(box, id), GWL_STYLE);
        if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            seen.defaultButton = id;
        }
    }
    seen.defIdAnswer = LOWORD(SendMessageW(box, DM_GETDEFID, 0, 0));
    return seen;
}

std::wstring WindowText(HWND window) {
    wchar_t text[2048];
    int length = GetWindowTextW(window, text, 2048);
    return std::wstring(text, length > 0 ? length : 0);
}

// Searches at least once, even with a timeout of 0, and returns NULL when time runs out. It sleeps
// without pumping messages, so it suits windows of other processes or threads.
HWND WaitForProcessWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND window = FindVisibleWindow(processId, className, false, NULL);
        if (window != NULL || GetTickCount() - start >= timeoutMs) {
            return window;
        }
        Sleep(20);
    }
}

// A processId of 0 means this process. The thread starts in the constructor body, after the values
// it reads have been set, so create the object before the call that opens the box.
MessageBoxAnswerer::MessageBoxAnswerer(HWND owner, int button, DWORD timeoutMs, DWORD processId)
    : owner_(owner), button_(button), timeoutMs_(timeoutMs),
      processId_(processId != 0 ? processId : GetCurrentProcessId()) {
    thread_ = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
}

// Waits for the thread, which still uses this object's members.
MessageBoxAnswerer::~MessageBoxAnswerer() {
    Result();
}

// The first call joins the thread, so result_ is no longer being written when the reference is
// handed out; later calls return at once. When no box came within the timeout, result_ is as it
// was constructed.
const SeenMessageBox& MessageBoxAnswerer::Result() {
    if (thread_ != NULL) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = NULL;
    }
    return result_;
}

DWORD WINAPI MessageBoxAnswerer::ThreadProc(LPVOID parameter) {
    static_cast<MessageBoxAnswerer*>(parameter)->Run();
    return 0;
}

void MessageBoxAnswerer::Run() {
    DWORD start = GetTickCount();
    HWND box = NULL;
    while (box == NULL) {
        // #32770 is the window class of dialogs, message boxes included. Matching the owner keeps
        // other dialogs of the process out.
        box = FindVisibleWindow(processId_, L"#32770", true, owner_);
        if (box != NULL) {
            break;
        }
        if (GetTickCount() - start >= timeoutMs_) {
            return;
        }
        Sleep(15);
    }
    // Read before the click, since the box is destroyed once it is answered.
    result_ = ReadMessageBox(box);
    // Posted rather than sent, so this thread does not wait for the box to handle the click. The
    // message is the one a real button press sends to the dialog.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, button_)));
    // Until the answered box is gone: an answerer started next for the same owner must not find it.
    const DWORD answered = GetTickCount();
    while (IsWindow(box) && IsWindowVisible(box) && GetTickCount() - answered < 5000) {
        Sleep(10);
    }
}

} // namespace support
