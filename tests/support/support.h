// Test harness: real Windows objects in scratch places, and a way to swap one import for one scope.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace support {

// The folder of the running test executable, where the fixtures and the tool are built too.
std::wstring BinDirectory();
std::wstring BinPath(const wchar_t* fileName);

// True when this process runs under Wine (ntdll exports wine_get_version), whatever the environment.
// Guards the checks of what Windows itself does differently, which must never run under Wine.
bool RealWine();
// RealWine(), except that the environment variable QC_ASSUME_WINDOWS=1 makes it false: the tests that
// need what only the Wine test prefix arranges (its drive links and drive types, its user folders, the
// Linux root on Z:, behaviour seen only under Wine) skip then, as they do on Windows.
bool RunsUnderWine();

// Runs the calling thread's message loop until the predicate holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
void PumpFor(DWORD milliseconds);

// Swaps every import slot of the test executable that names `functionName` (of `dllName`, or of any
// DLL when it is null) for `replacement`, for the life of the object. Only calls from code linked into
// the test executable are redirected.
class ImportPatch {
public:
    ImportPatch(const char* dllName, const char* functionName, const void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool Applied() const { return !slots_.empty(); }
    template <class Function> Function Original() const { return reinterpret_cast<Function>(original_); }

private:
    std::vector<void**> slots_;
    void* original_ = nullptr;
};

// A fresh folder under `base` (the temporary folder when empty), removed with everything in it at the
// end of the scope. A base of L"C:" keeps every folder on the way real: in a Wine prefix the temporary
// folder lies below the user's profile, some of whose folders are Unix links.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& base = L"");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // True when the folder was made (and so will be removed).
    bool Created() const { return created_; }
    const std::wstring& Path() const { return path_; }
    std::wstring Join(const std::wstring& relative) const;
    // Creates the folder and its missing parents; true when it exists afterwards.
    bool MakeFolder(const std::wstring& relative) const;
    bool WriteFile(const std::wstring& relative, const std::string& bytes = std::string()) const;

private:
    std::wstring path_;
    bool created_ = false;
};

bool MakeFolders(const std::wstring& path);
bool DeleteTree(const std::wstring& path);
bool FileExists(const std::wstring& path);
// The whole content of the file at `path`, opened sharing everything; empty when it cannot be opened.
std::string ReadWholeFile(const std::wstring& path);
// The identity (volume, file index, links, size ...) of the file at `path`, following links, read from
// a handle opened for attributes only that shares everything; `info` is filled with 0x5a first.
bool ReadFileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info);

// The ProductVersion of the Korean UTF-16 string table of the file's version resource, read with the
// version API as Explorer reads it; empty when there is none.
std::wstring ProductVersionOf(const std::wstring& path);

// A copy of the waiting fixture executable, started under any file name in any folder.
class FixtureProcess {
public:
    FixtureProcess() = default;
    ~FixtureProcess();
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    // Copies `sourceExe` (the waiting fixture unless given) to folder\fileName and starts it.
    bool Start(const std::wstring& folder, const std::wstring& fileName, const std::wstring& sourceExe = L"");
    bool IsRunning() const;
    bool WaitForExit(DWORD timeoutMs) const;
    DWORD ExitCode() const;
    DWORD ProcessId() const { return processId_; }
    HANDLE Handle() const { return process_; }
    const std::wstring& ImagePath() const { return imagePath_; }
    // Terminates the process if it still runs and releases it.
    void Stop();

private:
    HANDLE process_ = NULL;
    DWORD processId_ = 0;
    std::wstring imagePath_;
};

enum class BoxIcon { None, Error, Warning, Question, Information, Unknown };

struct SeenMessageBox {
    bool seen = false;
    HWND owner = NULL;
    std::wstring caption;
    std::wstring text;
    BoxIcon icon = BoxIcon::Unknown;
    std::vector<int> buttons; // IDOK, IDCANCEL, IDYES, IDNO ... as present
    int defaultButton = 0;
    int defIdAnswer = 0; // what DM_GETDEFID answers (its low word)
};

// A thread that waits for a message box owned by `owner` (a box without owner when it is null) in the
// process `processId` (this process when 0), records what it shows and presses `button`.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer(HWND owner, int button, DWORD timeoutMs = 15000, DWORD processId = 0);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    // Waits for the thread to finish (after an answer, until the box is gone) and returns what it saw;
    // `seen` is false after a timeout.
    const SeenMessageBox& Result();

private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Run();

    HWND owner_;
    int button_;
    DWORD timeoutMs_;
    DWORD processId_;
    HANDLE thread_ = NULL;
    SeenMessageBox result_;
};

// The first visible top-level window of `processId` with the class name (and, with `matchOwner`, owned
// by `owner`); NULL when there is none.
HWND FindVisibleWindow(DWORD processId, const wchar_t* className, bool matchOwner, HWND owner);

// What a message box shows: owner, caption, text, icon, buttons and the default one.
SeenMessageBox ReadMessageBox(HWND box);

// Starts an executable with no arguments; the caller closes both handles of the result.
bool StartProgram(const std::wstring& path, PROCESS_INFORMATION* started);
// Runs a command line to its end; its exit code, or 0xFFFFFFFF when it did not start or end in time.
DWORD RunToEnd(const std::wstring& commandLine, DWORD timeoutMs = 60000);
// The first visible top-level window of `processId` with the class name, or NULL after the timeout.
HWND WaitForProcessWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs);

std::wstring WindowText(HWND window);

} // namespace support
