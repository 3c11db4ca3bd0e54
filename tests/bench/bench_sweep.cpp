// Benchmark of the process sweep (not a test): with 300 ordinary processes and the three launchers
// running, one SweepTargets() against a bare snapshot walk and against taskkill, then the built tool's
// CPU time over 60 s of auto-termination with nothing to terminate, and its peak working set.
//   bench_sweep.exe [ordinary process count] [idle seconds]
#include "sweep/sweep.h"
#include "archive/archive.h"

#include "tests/support/linux_side.h"
#include "tests/support/measure.h"
#include "tests/support/support.h"

#include <windows.h>
// Version 2 maps GetProcessMemoryInfo to kernel32's K32GetProcessMemoryInfo: no psapi.dll to link.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using support::FileTimeMs;
using support::ListedProcesses;
using support::NowMs;

// Times a plain snapshot walk and a sweep under the same process load, so that their ratio shows
// what the sweep adds. The ordinary processes start first and stay through all phases, and
// RefreshLocations runs once before the first sweep. Launchers are short-lived: each busy run
// starts its own set, times what ends them and requires them to be gone. The last phase leaves the
// built program running and reads its CPU time and memory from outside.
const int RUNS = 10;
const wchar_t* const LAUNCHER_NAMES[] = {L"GameHub.exe", L"PromotionHub.exe", L"Netplay.exe"};

// The list must not be empty. An even count averages the two middle values, so 10 samples use
// indexes 4 and 5, while the 5 taskkill samples use index 2 alone.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Owns one process handle per successful start. The destructor calls StopAll, so an early return
// from main also ends the processes. Pass it by reference: a copy would hold the same handles and
// close them a second time.
class Processes {
  public:
    ~Processes() {
        StopAll();
    }

    bool Start(const std::wstring& path) {
        PROCESS_INFORMATION started;
        if (!support::StartProgram(path, &started)) {
            return false;
        }
        // Waiting and terminating need the process handle only; closing the thread handle does not
        // end the thread.
        CloseHandle(started.hThread);
        handles_.push_back(started.hProcess);
        return true;
    }
    // Waits until every one has ended (terminated by whatever the benchmark timed).
    bool WaitAll(DWORD timeoutMs) {
        // The timeout applies to each process in turn, not to the whole list, so three launchers
        // with 5000 ms can take up to about 15 s.
        for (HANDLE process : handles_) {
            if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
                return false;
            }
        }
        return true;
    }
    void StopAll() {
        for (HANDLE process : handles_) {
            // A wait of 0 ms only asks whether the process still runs, so one that has already
            // ended is not terminated again.
            if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                TerminateProcess(process, 0xDEAD);
            }
        }
        // TerminateProcess returns before the process is gone. Waiting in a second loop lets them
        // all end side by side, and their executables can be deleted afterwards.
        for (HANDLE process : handles_) {
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
        // An empty list makes a further call harmless: main calls StopAll itself and the
        // destructor calls it again.
        handles_.clear();
    }
    size_t Count() const {
        return handles_.size();
    }

  private:
    std::vector<HANDLE> handles_;
};

bool StartLaunchers(Processes& launchers, const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) {
        if (!launchers.Start(path)) {
            return false;
        }
    }
    Sleep(100); // let them reach their wait, as launchers long started would have
    return true;
}

// Returns the milliseconds from just before CreateProcessW until taskkill has ended, so its own
// process start-up is part of the figure. Returns -1 when the system directory cannot be read or
// the process does not start.
double RunTaskkill() {
    wchar_t system[MAX_PATH];
    const UINT systemChars = GetSystemDirectoryW(system, MAX_PATH);
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the size needed, so a value of MAX_PATH or more means nothing usable was written.
    if (systemChars == 0 || systemChars >= MAX_PATH) {
        return -1;
    }
    const std::wstring taskkill = std::wstring(system, systemChars) + L"\\taskkill.exe";
    std::wstring command = L"\"" + taskkill + L"\"";
    for (const wchar_t* name : LAUNCHER_NAMES) {
        command += std::wstring(L" /F /IM ") + name;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    const double start = NowMs();
    // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
    // constant one.
    if (!CreateProcessW(taskkill.c_str(), &command[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL,
                        &startup, &started)) {
        return -1;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    const double elapsed = NowMs() - start;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return elapsed;
}

// Wine reports no CPU times for another process, so the Linux side is read through drive Z: as well:
// utime + stime of /proc/<pid>/stat of this prefix's process whose command line holds `needle`. -1 when
// none is found.
double LinuxCpuMs(const std::string& needle) {
    if (!support::RunsUnderWine()) {
        return -1;
    }
    return support::LinuxStatCpuMs(support::FindLinuxProcess(needle));
}

// Clears the totals and the list of terminated executables, so that each busy run starts from the
// same state instead of carrying over the terminations of the runs before it.
void ResetSweepState() {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        TerminationTotals[target] = 0;
    }
    TerminatedExecutables.count = 0;
}

} // namespace

int main(int argc, char** argv) {
    const int ordinaryCount = argc > 1 ? std::atoi(argv[1]) : 300;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::wstring root = L"C:\\qc-bench-sweep-" + std::to_wstring(GetCurrentProcessId());
    support::DeleteTree(root);
    const std::wstring waiter = support::BinPath(L"qc_waiter.exe");
    const std::wstring ordinaryPath = root + L"\\Tools\\ordinary.exe";
    std::vector<std::wstring> launcherPaths;
    if (!support::MakeFolders(root + L"\\Tools") || !CopyFileW(waiter.c_str(), ordinaryPath.c_str(), FALSE)) {
        std::printf("cannot prepare %ls\n", root.c_str());
        return 1;
    }
    for (const wchar_t* name : LAUNCHER_NAMES) {
        // Dropping the last four characters removes ".exe", so GameHub.exe goes into a folder
        // named GameHub.
        const std::wstring folder =
            root + L"\\" + std::wstring(name).substr(0, std::wstring(name).size() - 4);
        const std::wstring path = folder + L"\\" + name;
        if (!support::MakeFolders(folder) || !CopyFileW(waiter.c_str(), path.c_str(), FALSE)) {
            std::printf("cannot copy %ls\n", path.c_str());
            return 1;
        }
        launcherPaths.push_back(path);
    }

    Processes ordinary;
    for (int i = 0; i < ordinaryCount; ++i) {
        if (!ordinary.Start(ordinaryPath)) {
            std::printf("started only %d ordinary processes (error %lu)\n", i, GetLastError());
            return 1;
        }
    }
    // Lets the new processes get through their start-up, so that their work does not fall into the
    // timings.
    Sleep(2000);
    RefreshLocations();
    std::printf("processes in the snapshot: %d (%zu ordinary, 3 launchers while they run)\n",
                ListedProcesses(), ordinary.Count());

    // Idle: nothing to terminate, which is what almost every 2-second tick does.
    std::vector<double> walks, idleSweeps, sweeps, taskkills;
    // Walk and sweep are timed back to back in each run, so both meet the same processes and a
    // similar machine load.
    for (int run = 0; run < RUNS; ++run) {
        double start = NowMs();
        ListedProcesses();
        walks.push_back(NowMs() - start);
        start = NowMs();
        SweepTargets();
        idleSweeps.push_back(NowMs() - start);
    }

    // Three launchers to terminate; started afresh before each run.
    std::vector<double> busyWalks;
    for (int run = 0; run < RUNS; ++run) {
        ResetSweepState();
        Processes launchers;
        if (!StartLaunchers(launchers, launcherPaths)) {
            std::printf("cannot start the launchers\n");
            return 1;
        }
        double start = NowMs();
        // The walk has to come before the sweep, while the three launchers still run; afterwards
        // it would cover a shorter process list.
        ListedProcesses();
        busyWalks.push_back(NowMs() - start);
        start = NowMs();
        SweepTargets();
        // The time is taken before WaitAll, so it covers the SweepTargets call and not the wait
        // for the launchers to disappear.
        sweeps.push_back(NowMs() - start);
        // ResetSweepState does not clear SweepTally, so a sum of exactly 3 in each run relies on
        // the tally covering the latest sweep alone.
        if (SweepTally[0].terminated + SweepTally[1].terminated + SweepTally[2].terminated != 3 ||
            !launchers.WaitAll(5000)) {
            std::printf("run %d: the sweep did not terminate the three launchers (%ls)\n", run,
                        StatusLines[0]);
            return 1;
        }
    }
    for (int run = 0; run < RUNS / 2; ++run) {
        Processes launchers;
        if (!StartLaunchers(launchers, launcherPaths)) {
            return 1;
        }
        // A failed start yields -1 but also leaves the launchers running, so the WaitAll check
        // below ends the benchmark before that value can reach Median.
        taskkills.push_back(RunTaskkill());
        if (!launchers.WaitAll(5000)) {
            std::printf("taskkill left a launcher running\n");
            return 1;
        }
    }
    const double walk = Median(busyWalks);
    const double sweep = Median(sweeps);
    const double taskkill = Median(taskkills);
    std::printf("bare snapshot walk, nothing running:   %8.2f ms (median of %d)\n", Median(walks), RUNS);
    std::printf("SweepTargets, nothing to terminate:    %8.2f ms  ratio to the walk %.2f\n",
                Median(idleSweeps), Median(idleSweeps) / Median(walks));
    std::printf("bare snapshot walk, 3 launchers:       %8.2f ms (median of %d)\n", walk, RUNS);
    std::printf("SweepTargets, terminating 3 launchers: %8.2f ms  ratio to the walk %.2f\n", sweep,
                sweep / walk);
    std::printf("taskkill /F /IM x3:                    %8.2f ms (median of %d)  ratio sweep/taskkill %.3f\n",
                taskkill, RUNS / 2, sweep / taskkill);

    // The built tool left alone with auto-termination on and nothing to terminate.
    PROCESS_INFORMATION tool;
    if (!support::StartProgram(support::BinPath(L"QuillmoorControl.exe"), &tool)) {
        std::printf("cannot start the tool\n");
        return 1;
    }
    CloseHandle(tool.hThread);
    // The window is NULL after a timeout, and the measurement goes on without it. Waiting for
    // input idle next keeps most of the start-up work out of the first CPU reading.
    HWND window = support::WaitForProcessWindow(tool.dwProcessId, L"QuillmoorControl.Main.1", 15000);
    WaitForInputIdle(tool.hProcess, 15000);
    FILETIME created, exited, kernelStart, userStart, kernelEnd, userEnd;
    GetProcessTimes(tool.hProcess, &created, &exited, &kernelStart, &userStart);
    const double linuxToolStart = LinuxCpuMs("QuillmoorControl.exe");
    const double linuxServerStart = LinuxCpuMs("wineserver");
    Sleep(static_cast<DWORD>(idleSeconds) * 1000);
    GetProcessTimes(tool.hProcess, &created, &exited, &kernelEnd, &userEnd);
    const double linuxToolEnd = LinuxCpuMs("QuillmoorControl.exe");
    const double linuxServerEnd = LinuxCpuMs("wineserver");
    const double cpuMs =
        FileTimeMs(kernelEnd) - FileTimeMs(kernelStart) + FileTimeMs(userEnd) - FileTimeMs(userStart);
    // The percentage is of one core: 60 s are 60000 ms, so 100 * cpuMs / 60000 equals cpuMs / (60
    // * 10). With 30 ms of CPU time that gives 0.050%.
    std::printf("tool CPU over %d s of auto-termination (after start-up): %.1f ms (user %.1f, kernel %.1f) = "
                "%.3f%%\n",
                idleSeconds, cpuMs, FileTimeMs(userEnd) - FileTimeMs(userStart),
                FileTimeMs(kernelEnd) - FileTimeMs(kernelStart), cpuMs / (idleSeconds * 10.0));
    if (linuxToolStart >= 0 && linuxToolEnd >= 0) {
        std::printf("  the same seen from Linux (/proc, 10 ms ticks): tool %.0f ms = %.3f%%, wineserver %.0f "
                    "ms = %.3f%%\n",
                    linuxToolEnd - linuxToolStart, (linuxToolEnd - linuxToolStart) / (idleSeconds * 10.0),
                    linuxServerEnd - linuxServerStart,
                    (linuxServerEnd - linuxServerStart) / (idleSeconds * 10.0));
    } else {
        std::printf(support::RunsUnderWine() ? "  the tool's Linux process was not found under /proc\n"
                                             : "  not under Wine: no Linux view through Z:\\proc\n");
    }
    HANDLE query = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, tool.dwProcessId);
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    if (query != NULL && GetProcessMemoryInfo(query, &memory, sizeof memory)) {
        // The peaks cover the whole life of the process, start-up included, unlike the CPU
        // figures, which span the idle interval only.
        std::printf("tool peak working set: %.1f KiB (working set now %.1f KiB, peak pagefile %.1f KiB)\n",
                    memory.PeakWorkingSetSize / 1024.0, memory.WorkingSetSize / 1024.0,
                    memory.PeakPagefileUsage / 1024.0);
    } else {
        std::printf("tool memory counters unavailable (%lu)\n", GetLastError());
    }
    if (query != NULL) {
        CloseHandle(query);
    }
    if (window != NULL) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    // Covers both a window that was not found, so that no WM_CLOSE was posted, and a program that
    // does not close within 10 s.
    if (WaitForSingleObject(tool.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(tool.hProcess, 0xDEAD);
    }
    CloseHandle(tool.hProcess);
    // The destructor would run only after main returns, but the executable of a running process
    // cannot be deleted, so the processes have to end before DeleteTree.
    ordinary.StopAll();
    support::DeleteTree(root);
    return 0;
}
