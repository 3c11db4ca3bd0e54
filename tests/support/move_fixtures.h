// Fixtures of the archive tests: a conversation of several message boxes answered in turn, the state of
// a scratch folder tree, and other processes that hold a file open or rename a folder.
#pragma once

#include "tests/support/support.h"

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace support {

// A thread that answers, one after the other, the message boxes owned by `owner` in this process: box i
// gets answers[i]; boxes beyond the list are answered with No (OK where there is no No) and recorded as
// well, so that an unexpected box shows in the result and cannot hang the test. `onBox`, when given,
// runs on the answering thread with the box's index while the box is still open.
class BoxConversation {
  public:
    BoxConversation(HWND owner, std::vector<int> answers,
                    std::function<void(size_t, const SeenMessageBox&)> onBox = nullptr);
    ~BoxConversation();
    BoxConversation(const BoxConversation&) = delete;
    BoxConversation& operator=(const BoxConversation&) = delete;

    // Stops the thread once the boxes shown so far are answered and returns every box seen, in order.
    const std::vector<SeenMessageBox>& Finish();

  private:
    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Run();

    HWND owner_;
    std::vector<int> answers_;
    std::function<void(size_t, const SeenMessageBox&)> onBox_;
    std::vector<SeenMessageBox> seen_;
    volatile LONG stop_ = 0;
    HANDLE thread_ = NULL;
};

// Every file and folder below `root`, by path relative to it (folders end in '\'), with each file's bytes.
std::map<std::wstring, std::string> TreeState(const std::wstring& root);
// The bytes of a file; false when it cannot be read.
bool ReadBytes(const std::wstring& path, std::string* bytes);
bool WriteBytes(const std::wstring& path, const std::string& bytes);

// Another process (the waiting fixture) that holds `path` open with the access and share mode given,
// through an inherited handle, until Stop or the end of the scope.
class FileHolder {
  public:
    FileHolder() = default;
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Start(const std::wstring& path, DWORD access, DWORD share, DWORD flags = 0);
    void Stop();
    bool Running() const {
        return process_ != NULL;
    }

  private:
    HANDLE process_ = NULL;
};

// Renames `from` to `to` with MoveFileExW (no replacing) in another process, the rename fixture, and
// returns the Windows error it met (0 on success, 0xFFFFFFFF when the process did not run to its end).
DWORD RenameInOtherProcess(const std::wstring& from, const std::wstring& to);

// For the programs named `exeName` started within the scope, Wine's X11 driver makes top-level windows
// unmanaged (HKCU\Software\Wine\AppDefaults\<exeName>\X11 Driver, Managed = N). Without a window
// manager Wine otherwise waits two seconds for every hidden managed window, that is every answered
// message box, to be reported withdrawn. Windows ignores the key. What was made is removed at the end.
class UnmanagedWindows {
  public:
    explicit UnmanagedWindows(const std::wstring& exeName);
    ~UnmanagedWindows();
    UnmanagedWindows(const UnmanagedWindows&) = delete;
    UnmanagedWindows& operator=(const UnmanagedWindows&) = delete;

    bool Applied() const {
        return applied_;
    }

  private:
    std::wstring programKey_;
    std::wstring driverKey_;
    bool madeProgramKey_ = false;
    bool madeDriverKey_ = false;
    bool applied_ = false;
};

} // namespace support
