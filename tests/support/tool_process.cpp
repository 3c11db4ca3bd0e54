#include "tests/support/tool_process.h"

#include "tests/support/support.h"

#include <tlhelp32.h>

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

static bool LiesIn(const std::wstring& path, const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        const int chars = static_cast<int>(folder.size());
        if (path.size() > folder.size() && path[folder.size()] == L'\\' &&
            CompareStringOrdinal(path.c_str(), chars, folder.c_str(), chars, TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

void EndWhatRunsFrom(const std::vector<std::wstring>& folders) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<PROCESSENTRY32W> found;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        found.push_back(entry);
    }
    CloseHandle(snapshot);
    for (const PROCESSENTRY32W& candidate : found) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                     FALSE, candidate.th32ProcessID);
        if (process == NULL) {
            continue;
        }
        wchar_t image[MAX_PATH];
        DWORD chars = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &chars) && LiesIn(image, folders)) {
            HWND window = WaitForProcessWindow(candidate.th32ProcessID, TOOL_WINDOW_CLASS, 5000);
            if (window != NULL) {
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
            if (WaitForSingleObject(process, TOOL_EXIT_TIMEOUT_MS) != WAIT_OBJECT_0) {
                TerminateProcess(process, 1);
                WaitForSingleObject(process, 5000);
            }
        }
        CloseHandle(process);
    }
}

void EndProcessesOf(const std::wstring& path) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                                     FALSE, entry.th32ProcessID);
        if (process == NULL) {
            continue;
        }
        wchar_t image[MAX_PATH];
        DWORD chars = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &chars) &&
            CompareStringOrdinal(image, -1, path.c_str(), -1, TRUE) == CSTR_EQUAL) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

} // namespace support
