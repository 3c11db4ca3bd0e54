// Benchmark of the window watch (not a test), against a started copy of the tool.
//   bench_window_watch.exe end [tool.exe] [starts]   window to end
//   bench_window_watch.exe cost [tool.exe] [seconds]  CPU of the watch under window traffic
// Window to end: a launcher copy that notes the time just before it creates its window, then shows and
// paints it, started `starts` times (30) at random moments of the 2-second period; the time from its note
// to its end as GetProcessTimes reports it: median, 95th percentile, maximum, and how many painted.
// Cost: over `seconds` (30) idle and again while another process creates and destroys 20 top-level
// windows a second, each with 10 child controls, the CPU of the tool and of a reference process that
// holds the same hook with a callback that does nothing, read from the Linux side (Wine's
// GetProcessTimes of another process has no user time): each one's CPU beyond its idle, and their ratio.
// Run it with the tool of another build (e.g. one without the watch) to compare.
#include "tests/support/support.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const DWORD PERIOD_MS = 2000;
const DWORD END_TIMEOUT_MS = 5000;
const DWORD CHURN_EVENTS_PER_SECOND = 20 * 11;

double FileTimeMs(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 10000.0;
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

class Started {
  public:
    ~Started() {
        Stop();
    }
    bool Start(const std::wstring& path) {
        PROCESS_INFORMATION started;
        if (!support::StartProgram(path, &started)) {
            return false;
        }
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        processId_ = started.dwProcessId;
        return true;
    }
    void Stop() {
        if (process_ == NULL) {
            return;
        }
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
        process_ = NULL;
    }
    HANDLE Handle() const {
        return process_;
    }
    DWORD ProcessId() const {
        return processId_;
    }

  private:
    HANDLE process_ = NULL;
    DWORD processId_ = 0;
};

// The tool: started, its window shown and its message loop waiting.
bool StartTool(Started* tool, const std::wstring& path) {
    if (!tool->Start(path)) {
        return false;
    }
    return support::WaitForProcessWindow(tool->ProcessId(), L"QuillmoorControl.Main.1", 15000) != NULL &&
           WaitForInputIdle(tool->Handle(), 15000) == 0;
}

void CloseTool(Started* tool) {
    HWND window = support::WaitForProcessWindow(tool->ProcessId(), L"QuillmoorControl.Main.1", 0);
    if (window != NULL) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(tool->Handle(), 10000);
    }
    tool->Stop();
}

struct Note {
    FILETIME before;
    DWORD painted;
};

enum class Outcome { Timed, EndedBeforeItsNote, NotEnded };

// One launcher start: timed, ended before it could note the time (by a tick that came first), or not
// ended within END_TIMEOUT_MS.
Outcome TimeOneStart(const std::wstring& folder, const std::wstring& notePath, double* toEndMs,
                     bool* painted) {
    DeleteFileW(notePath.c_str());
    SetEnvironmentVariableW(L"QC_LAUNCHER_NOTE", notePath.c_str());
    support::FixtureProcess launcher;
    const bool started = launcher.Start(folder, L"GameHub.exe", support::BinPath(L"qc_window_launcher.exe"));
    SetEnvironmentVariableW(L"QC_LAUNCHER_NOTE", NULL);
    if (!started || !launcher.WaitForExit(END_TIMEOUT_MS)) {
        return Outcome::NotEnded;
    }
    FILETIME created, exited, kernel, user;
    Note note = {};
    DWORD read = 0;
    HANDLE file = CreateFileW(notePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        ReadFile(file, &note, sizeof note, &read, NULL);
        CloseHandle(file);
    }
    if (read < sizeof note.before || !GetProcessTimes(launcher.Handle(), &created, &exited, &kernel, &user)) {
        return Outcome::EndedBeforeItsNote;
    }
    *toEndMs = FileTimeMs(exited) - FileTimeMs(note.before);
    *painted = read == sizeof note && note.painted == 1;
    return Outcome::Timed;
}

int RunWindowToEnd(const std::wstring& toolPath, int starts) {
    support::TempFolder scratch(L"C:");
    Started tool;
    if (!scratch.Created() || !StartTool(&tool, toolPath)) {
        std::printf("could not start the tool\n");
        return 1;
    }
    std::srand(GetTickCount());
    std::vector<double> times;
    int painted = 0;
    int notEnded = 0;
    int beforeNote = 0;
    const std::wstring notePath = scratch.Join(L"note.bin");
    for (int start = 0; start < starts; ++start) {
        Sleep(static_cast<DWORD>(std::rand()) % PERIOD_MS);
        double toEndMs = 0;
        bool wasPainted = false;
        const Outcome outcome = TimeOneStart(scratch.Join(L"GameHub"), notePath, &toEndMs, &wasPainted);
        if (outcome != Outcome::Timed) {
            notEnded += outcome == Outcome::NotEnded ? 1 : 0;
            beforeNote += outcome == Outcome::EndedBeforeItsNote ? 1 : 0;
            continue;
        }
        times.push_back(toEndMs);
        painted += wasPainted ? 1 : 0;
    }
    CloseTool(&tool);
    if (times.empty()) {
        std::printf("no start ended in time\n");
        return 1;
    }
    std::printf("window to end over %d starts: median %.1f ms, p95 %.1f ms, max %.1f ms; painted %d of %u; "
                "ended before its note: %d; not ended within %lu ms: %d\n",
                starts, Percentile(times, 0.5), Percentile(times, 0.95), Percentile(times, 1.0), painted,
                static_cast<unsigned>(times.size()), beforeNote, static_cast<unsigned long>(END_TIMEOUT_MS),
                notEnded);
    return 0;
}

std::string ReadWholeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, NULL) && read > 0) {
        text.append(buffer, read);
    }
    CloseHandle(file);
    return text;
}

// The Linux /proc folder of the Wine process whose command line holds `needle`; empty when none.
std::wstring FindLinuxProcess(const std::string& needle) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::wstring();
    }
    std::wstring result;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') {
            continue;
        }
        const std::wstring folder = std::wstring(L"Z:\\proc\\") + found.cFileName;
        if (ReadWholeFile(folder + L"\\cmdline").find(needle) != std::string::npos) {
            result = folder;
        }
    } while (result.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return result;
}

// se.sum_exec_runtime of every thread of the process, in milliseconds; -1 when unreadable.
double LinuxCpuMs(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\task\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return -1;
    }
    double total = 0;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') {
            continue;
        }
        const std::string sched = ReadWholeFile(folder + L"\\task\\" + found.cFileName + L"\\sched");
        const size_t at = sched.find("se.sum_exec_runtime");
        const size_t colon = at == std::string::npos ? std::string::npos : sched.find(':', at);
        if (colon != std::string::npos) {
            total += std::atof(sched.c_str() + colon + 1);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return total;
}

// An own copy of a program under a name that no other process of the machine carries.
std::wstring UniqueCopy(const support::TempFolder& scratch, const std::wstring& source, const wchar_t* stem) {
    const std::wstring path =
        scratch.Join(std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
    return CopyFileW(source.c_str(), path.c_str(), FALSE) ? path : std::wstring();
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += static_cast<char>(c);
    }
    return narrow;
}

std::string FileStem(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    return Narrow(path.substr(slash == std::wstring::npos ? 0 : slash + 1));
}

struct CpuPair {
    double tool;
    double reference;
};

CpuPair MeasureCpu(const std::wstring& toolFolder, const std::wstring& referenceFolder, DWORD seconds) {
    const double toolBefore = LinuxCpuMs(toolFolder);
    const double referenceBefore = LinuxCpuMs(referenceFolder);
    Sleep(seconds * 1000);
    return {LinuxCpuMs(toolFolder) - toolBefore, LinuxCpuMs(referenceFolder) - referenceBefore};
}

int RunCost(const std::wstring& toolSource, DWORD seconds) {
    if (!support::RunsUnderWine()) {
        std::printf("the cost is read from the Linux side and needs Wine\n");
        return 1;
    }
    support::TempFolder scratch(L"C:");
    if (!scratch.Created()) {
        return 1;
    }
    const std::wstring toolPath = UniqueCopy(scratch, toolSource, L"QuillmoorControl");
    const std::wstring referencePath =
        UniqueCopy(scratch, support::BinPath(L"qc_hook_reference.exe"), L"HookReference");
    Started tool, reference, churn;
    if (toolPath.empty() || referencePath.empty() || !StartTool(&tool, toolPath) ||
        !reference.Start(referencePath)) {
        std::printf("could not start the tool and the reference\n");
        return 1;
    }
    Sleep(1000);
    const std::wstring toolFolder = FindLinuxProcess(FileStem(toolPath));
    const std::wstring referenceFolder = FindLinuxProcess(FileStem(referencePath));
    if (toolFolder.empty() || referenceFolder.empty()) {
        std::printf("the Linux processes were not found\n");
        return 1;
    }
    const CpuPair idle = MeasureCpu(toolFolder, referenceFolder, seconds);
    if (!churn.Start(support::BinPath(L"qc_window_churn.exe"))) {
        std::printf("could not start the window traffic\n");
        return 1;
    }
    Sleep(500);
    const CpuPair busy = MeasureCpu(toolFolder, referenceFolder, seconds);
    churn.Stop();
    const bool referenceRan = WaitForSingleObject(reference.Handle(), 0) == WAIT_TIMEOUT;
    CloseTool(&tool);
    const double toolBeyond = busy.tool - idle.tool;
    const double referenceBeyond = busy.reference - idle.reference;
    std::printf("CPU over %lu s (ms): tool idle %.1f, with %lu window events/s %.1f, beyond idle %.1f; "
                "reference idle %.1f, busy %.1f, beyond idle %.1f%s; ratio %.2f\n",
                static_cast<unsigned long>(seconds), idle.tool,
                static_cast<unsigned long>(CHURN_EVENTS_PER_SECOND), busy.tool, toolBeyond, idle.reference,
                busy.reference, referenceBeyond, referenceRan ? "" : " (the reference had ended)",
                referenceBeyond > 0 ? toolBeyond / referenceBeyond : 0.0);
    return 0;
}

std::wstring Widen(const char* text) {
    wchar_t wide[MAX_PATH];
    const int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, MAX_PATH);
    return chars > 0 ? std::wstring(wide) : std::wstring();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "end";
    const std::wstring tool =
        argc > 2 && argv[2][0] != '\0' ? Widen(argv[2]) : support::BinPath(L"QuillmoorControl.exe");
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 0;
    if (mode == "end") {
        return RunWindowToEnd(tool, count > 0 ? count : 30);
    }
    if (mode == "cost") {
        return RunCost(tool, count > 0 ? static_cast<DWORD>(count) : 30);
    }
    std::printf("usage: bench_window_watch.exe end|cost [tool.exe] [starts|seconds]\n");
    return 2;
}
