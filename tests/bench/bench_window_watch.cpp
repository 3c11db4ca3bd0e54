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
#include "tests/support/linux_side.h"
#include "tests/support/measure.h"
#include "tests/support/support.h"
#include "tests/support/tool_process.h"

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

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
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
    *toEndMs = support::FileTimeMs(exited) - support::FileTimeMs(note.before);
    *painted = read == sizeof note && note.painted == 1;
    return Outcome::Timed;
}

int RunWindowToEnd(const std::wstring& toolPath, int starts) {
    support::TempFolder scratch(L"C:");
    support::RunningTool tool;
    if (!scratch.Created() || !tool.StartAndWaitForInput(toolPath)) {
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
    tool.Close();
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

// A file name for a program that no other process of the machine carries.
std::wstring UniqueName(const wchar_t* stem) {
    return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
}

// An own copy of a program under a unique name.
std::wstring UniqueCopy(const support::TempFolder& scratch, const std::wstring& source, const wchar_t* stem) {
    const std::wstring path = scratch.Join(UniqueName(stem));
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
    const double toolBefore = support::LinuxThreadsCpuMs(toolFolder);
    const double referenceBefore = support::LinuxThreadsCpuMs(referenceFolder);
    Sleep(seconds * 1000);
    return {support::LinuxThreadsCpuMs(toolFolder) - toolBefore,
            support::LinuxThreadsCpuMs(referenceFolder) - referenceBefore};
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
    support::RunningTool tool;
    support::FixtureProcess reference, churn;
    if (toolPath.empty() || !tool.StartAndWaitForInput(toolPath) ||
        !reference.Start(scratch.Path(), UniqueName(L"HookReference"),
                         support::BinPath(L"qc_hook_reference.exe"))) {
        std::printf("could not start the tool and the reference\n");
        return 1;
    }
    Sleep(1000);
    const std::wstring toolFolder = support::FindLinuxProcess(FileStem(toolPath));
    const std::wstring referenceFolder = support::FindLinuxProcess(FileStem(reference.ImagePath()));
    if (toolFolder.empty() || referenceFolder.empty()) {
        std::printf("the Linux processes were not found\n");
        return 1;
    }
    const CpuPair idle = MeasureCpu(toolFolder, referenceFolder, seconds);
    if (!churn.Start(scratch.Path(), L"qc_window_churn.exe", support::BinPath(L"qc_window_churn.exe"))) {
        std::printf("could not start the window traffic\n");
        return 1;
    }
    Sleep(500);
    const CpuPair busy = MeasureCpu(toolFolder, referenceFolder, seconds);
    churn.Stop();
    const bool referenceRan = reference.IsRunning();
    tool.Close();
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
