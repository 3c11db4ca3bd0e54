// The built QuillmoorControl.exe (in the bin folder beside the tests), started as a user starts it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace support {

constexpr wchar_t TOOL_WINDOW_CLASS[] = L"QuillmoorControl.Main.1";
constexpr DWORD TOOL_START_TIMEOUT_MS = 15000;
constexpr DWORD TOOL_EXIT_TIMEOUT_MS = 10000;

// One started copy of the tool. At the end of the scope it is closed with WM_CLOSE (terminated when it
// does not end in time), so that the next start is a first instance again.
class RunningTool {
  public:
    RunningTool() = default;
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Starts the process only: a second copy ends without a window of its own. `path` names another
    // build or copy of the tool; the built one when empty.
    bool Start(const std::wstring& path = std::wstring());
    // Starts it, finds its window and waits until its message loop waits for input.
    bool StartAndWaitForInput(const std::wstring& path = std::wstring());
    // The tool's visible main window, or NULL after the timeout.
    HWND WaitForWindow(DWORD timeoutMs = TOOL_START_TIMEOUT_MS);
    bool WaitForExit(DWORD timeoutMs) const;
    // 0xFFFFFFFF when the exit code cannot be read.
    DWORD ExitCode() const;
    void Close();

    HANDLE Process() const {
        return process_;
    }
    DWORD ProcessId() const {
        return processId_;
    }
    HWND Window() const {
        return window_;
    }

  private:
    HANDLE process_ = NULL;
    DWORD processId_ = 0;
    HWND window_ = NULL;
};

// Ends every program whose file lies inside one of `folders`: a tool by its own close (terminated when
// it does not end in time), anything else at once. A tool a script started is no process of the test
// that ran the script, and must not outlive it in the Wine environment the next test uses.
void EndWhatRunsFrom(const std::vector<std::wstring>& folders);
// Ends every process whose image is `path` at once: an uninstaller a closed tool had started runs on by
// itself.
void EndProcessesOf(const std::wstring& path);

// A plain window of this process that takes the foreground while it exists, so that a tool brought
// forward shows.
class ForegroundWindow {
  public:
    ForegroundWindow() {
        window_ = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  NULL, NULL, GetModuleHandleW(NULL), NULL);
        SetForegroundWindow(window_);
    }
    ~ForegroundWindow() {
        DestroyWindow(window_);
    }
    ForegroundWindow(const ForegroundWindow&) = delete;
    ForegroundWindow& operator=(const ForegroundWindow&) = delete;
    HWND Handle() const {
        return window_;
    }

  private:
    HWND window_;
};

} // namespace support
