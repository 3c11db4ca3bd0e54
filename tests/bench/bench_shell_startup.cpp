// Start-up time of the built QuillmoorControl.exe: from CreateProcessW to its shown main window, and to
// its message loop waiting for input (after the first refresh and sweep). Median of several starts.
#include "tests/support/support.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Each round launches the program, polls the top-level windows until the main one is visible,
// waits for input idle and then closes the process. Both figures count from the same start
// reading, so the time to the message loop includes the time to the window. A round whose window
// did not show adds to neither list, which keeps both medians over the same rounds.
const int RUNS = 7;

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

// The parameter works both ways: it brings in the process id to look for and is set to 0 on a
// match, which the polling loop in main reads as found.
BOOL CALLBACK FindShown(HWND window, LPARAM parameter) {
    DWORD* processId = reinterpret_cast<DWORD*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64];
    if (owner == *processId && IsWindowVisible(window) && GetClassNameW(window, name, 64) != 0 &&
        lstrcmpW(name, L"QuillmoorControl.Main.1") == 0) {
        *processId = 0;
        return FALSE;
    }
    return TRUE;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // The list must not be empty. Seven values give index 3, the middle one; six also give index
    // 3, the upper of the two middle ones.
    return values[values.size() / 2];
}

} // namespace

int main() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> toWindow;
    std::vector<double> toIdle;
    for (int run = 0; run < RUNS; ++run) {
        LARGE_INTEGER start, shown, idle;
        QueryPerformanceCounter(&start);
        PROCESS_INFORMATION started;
        if (!support::StartProgram(support::BinPath(L"QuillmoorControl.exe"), &started)) {
            std::printf("could not start QuillmoorControl.exe\n");
            return 1;
        }
        DWORD searching = started.dwProcessId;
        for (DWORD waited = 0; searching != 0 && waited < 15000; waited += 1) {
            EnumWindows(FindShown, reinterpret_cast<LPARAM>(&searching));
            if (searching != 0) {
                Sleep(1);
            }
        }
        QueryPerformanceCounter(&shown);
        WaitForInputIdle(started.hProcess, 15000);
        QueryPerformanceCounter(&idle);
        if (searching == 0) {
            toWindow.push_back(Milliseconds(start, shown, frequency));
            toIdle.push_back(Milliseconds(start, idle, frequency));
        }
        HWND window = FindWindowW(L"QuillmoorControl.Main.1", NULL);
        if (window != NULL) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        // The process has to be gone before the next round, because FindWindowW looks by class
        // name alone and could return a window left over from this one.
        if (WaitForSingleObject(started.hProcess, 10000) != WAIT_OBJECT_0) {
            TerminateProcess(started.hProcess, 1);
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    if (toWindow.empty()) {
        std::printf("the window never showed\n");
        return 1;
    }
    std::printf(
        "start-up of QuillmoorControl.exe, median of %u runs: %.1f ms to a shown window, %.1f ms to the "
        "message loop\n",
        static_cast<unsigned>(toWindow.size()), Median(toWindow), Median(toIdle));
    return 0;
}
