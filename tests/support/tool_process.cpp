/*
 * Runs the tool as a separate process and owns its handle until Close. Start first closes an
 * earlier copy, WaitForWindow stores the window that Close later posts WM_CLOSE to, and Close
 * clears the fields, so one object can start copies one after another.
 */
#include "tests/support/tool_process.h"

#include "tests/support/support.h"

namespace support {

RunningTool::~RunningTool() {
    Close();
}

bool RunningTool::Start(const std::wstring& path) {
    Close();
    PROCESS_INFORMATION started;
    if (!StartProgram(path.empty() ? BinPath(L"QuillmoorControl.exe") : path, &started)) {
        return false;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    processId_ = started.dwProcessId;
    return true;
}

bool RunningTool::StartAndWaitForInput(const std::wstring& path) {
    return Start(path) && WaitForWindow() != NULL && WaitForInputIdle(process_, TOOL_START_TIMEOUT_MS) == 0;
}

HWND RunningTool::WaitForWindow(DWORD timeoutMs) {
    window_ = WaitForProcessWindow(processId_, TOOL_WINDOW_CLASS, timeoutMs);
    return window_;
}

bool RunningTool::WaitForExit(DWORD timeoutMs) const {
    return process_ != NULL && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
}

DWORD RunningTool::ExitCode() const {
    DWORD code = 0xFFFFFFFF;
    if (process_ == NULL || !GetExitCodeProcess(process_, &code)) {
        return 0xFFFFFFFF;
    }
    return code;
}

void RunningTool::Close() {
    if (process_ == NULL) {
        return;
    }
    if (!WaitForExit(0)) {
        // Without a stored window no request is posted: a copy begun with Start alone gets the
        // full timeout to end by itself before it is terminated.
        if (window_ != NULL) {
            PostMessageW(window_, WM_CLOSE, 0, 0);
        }
        if (!WaitForExit(TOOL_EXIT_TIMEOUT_MS)) {
            TerminateProcess(process_, 0xDEAD);
            WaitForExit(TOOL_EXIT_TIMEOUT_MS);
        }
    }
    CloseHandle(process_);
    process_ = NULL;
    processId_ = 0;
    window_ = NULL;
}

} // namespace support
