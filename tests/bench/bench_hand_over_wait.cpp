// Benchmark of the uninstall run's wait (not a test): a real NSIS uninstaller is started as the run
// starts it (in a job of its own; with "follow", the job is refused and the run follows the process list
// instead, as for an elevated uninstaller) and hands over to its copy, which shows its confirmation page;
// while the run waits on that copy for a minute, the CPU time of this process
// (whose only busy thread is the waiting worker) and of the wineserver is read from Linux, to the
// nanosecond: se.sum_exec_runtime (milliseconds with six decimals) of /proc/<pid>/task/*/sched, read
// through drive Z:. Then Cancel ends the copy; the run's outcome is printed with the time from the copy's
// end (its exit time, as Windows records it) to the run's return.
//   bench_hand_over_wait.exe [ordinary process count] [wait seconds] [follow]
#include "uninstall/uninstall.h"

#include "tests/support/linux_side.h"
#include "tests/support/measure.h"
#include "tests/support/support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t PAGE_TITLE[] = L"QcNsisGameHub Uninstall: Confirmation";

UninstallCandidate Candidate;
const wchar_t* Outcome;
FILETIME RunEndedAt;

DWORD WINAPI RunThread(LPVOID) {
    Outcome = RunUninstallCommand(NULL, &Candidate);
    GetSystemTimeAsFileTime(&RunEndedAt);
    return 0;
}

// The process that shows `page`, opened to read its exit time once it has ended.
HANDLE OpenPageProcess(HWND page) {
    DWORD processId = 0;
    GetWindowThreadProcessId(page, &processId);
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
}

// Milliseconds from the exit of `process` to the end of the run; -1 when its exit time cannot be read.
double CopyEndToRunEndMs(HANDLE process) {
    FILETIME creation, exit, kernel, user;
    if (process == NULL || WaitForSingleObject(process, 0) != WAIT_OBJECT_0 ||
        !GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        return -1;
    }
    return support::FileTimeMs(RunEndedAt) - support::FileTimeMs(exit);
}

HWND WaitForPage(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    HWND page = NULL;
    while ((page = FindWindowW(NULL, PAGE_TITLE)) == NULL && GetTickCount() - start < timeoutMs) {
        Sleep(50);
    }
    return page;
}

// This executable's file name, as its Linux command line holds it.
std::string OwnFileName() {
    char path[MAX_PATH];
    const DWORD chars = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string name(path, chars < MAX_PATH ? chars : 0);
    const size_t slash = name.find_last_of('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

HANDLE WINAPI RefusedJob(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

} // namespace

int main(int argc, char** argv) {
    const int ordinaryCount = argc > 1 ? std::atoi(argv[1]) : 0;
    const int waitSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const bool follow = argc > 3 && std::string(argv[3]) == "follow";
    std::unique_ptr<support::ImportPatch> noJob;
    if (follow) {
        noJob.reset(new support::ImportPatch(nullptr, "CreateJobObjectW", reinterpret_cast<void*>(RefusedJob)));
        if (!noJob->Applied()) {
            std::printf("cannot refuse the job\n");
            return 1;
        }
    }
    const std::wstring root = L"C:\\qc-bench-wait-" + std::to_wstring(GetCurrentProcessId());
    support::DeleteTree(root);
    if (!support::MakeFolders(root + L"\\Tools")) {
        std::printf("cannot prepare the scratch folder\n");
        return 1;
    }
    const std::wstring package = root + L"\\Package";
    if (support::RunToEnd(L"\"" + support::BinPath(L"qc_nsis_setup.exe") + L"\" /D=" + package) != 0) {
        std::printf("the NSIS package did not install (build qc_real_packages first)\n");
        return 1;
    }
    std::vector<support::FixtureProcess*> ordinary;
    for (int i = 0; i < ordinaryCount; ++i) {
        support::FixtureProcess* process = new support::FixtureProcess();
        if (!process->Start(root + L"\\Tools", L"ordinary" + std::to_wstring(i) + L".exe")) {
            delete process;
            break;
        }
        ordinary.push_back(process);
    }
    std::printf("processes in the snapshot: %d (%zu ordinary)\n", support::ListedProcesses(), ordinary.size());
    if (follow) {
        std::printf("no job: a look every %lu ms for %lu ms after a change, then every %lu ms\n", FOLLOW_POLL_MS,
                    FOLLOW_BURST_MS, FOLLOW_CALM_POLL_MS);
    } else {
        std::printf("in the run's job: its port reports the processes, nothing is polled\n");
    }

    const double walkStart = support::NowMs();
    for (int i = 0; i < 20; ++i) {
        support::ListedProcesses();
    }
    std::printf("one snapshot walk: %.2f ms\n", (support::NowMs() - walkStart) / 20.0);

    ClearUninstallCandidate(&Candidate);
    Candidate.found = 1;
    Candidate.runnable = 1;
    const std::wstring program = package + L"\\uninstall.exe";
    program.copy(Candidate.programPath, UNINSTALL_COMMAND_CHARS - 1);
    HANDLE run = CreateThread(NULL, 0, RunThread, NULL, 0, NULL);
    HWND page = WaitForPage(30000);
    if (page == NULL) {
        std::printf("the copy showed no page\n");
        return 1;
    }
    Sleep(2000);
    HANDLE copy = OpenPageProcess(page);
    const std::wstring self = support::FindLinuxProcess(OwnFileName());
    const std::wstring server = support::FindLinuxProcess("wineserver");
    const double selfBefore = support::LinuxThreadsCpuMs(self);
    const double serverBefore = support::LinuxThreadsCpuMs(server);
    const double wallBefore = support::NowMs();
    Sleep(static_cast<DWORD>(waitSeconds) * 1000);
    const double wall = support::NowMs() - wallBefore;
    const double selfCpu = support::LinuxThreadsCpuMs(self) - selfBefore;
    const double serverCpu = support::LinuxThreadsCpuMs(server) - serverBefore;
    std::printf("waiting on the copy's page for %.1f s:\n", wall / 1000.0);
    if (selfBefore < 0) {
        std::printf("  no Linux view of this process through Z:\\proc\n");
    } else {
        std::printf("  this process (the waiting worker): %.1f ms CPU = %.3f%% of one core\n", selfCpu,
                    100.0 * selfCpu / wall);
    }
    if (serverBefore >= 0) {
        std::printf("  wineserver (answers the snapshots): %.1f ms CPU = %.3f%% of one core\n", serverCpu,
                    100.0 * serverCpu / wall);
    }
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, IDCANCEL)));
    const DWORD ended = WaitForSingleObject(run, 30000);
    CloseHandle(run);
    char outcome[256] = "(none)";
    if (Outcome != nullptr) {
        WideCharToMultiByte(CP_UTF8, 0, Outcome, -1, outcome, sizeof outcome, NULL, NULL);
    }
    std::printf("after Cancel the run %s: %s\n", ended == WAIT_OBJECT_0 ? "ended" : "did not end", outcome);
    std::printf("from the copy's end to the run's end: %.1f ms\n", CopyEndToRunEndMs(copy));
    if (copy != NULL) {
        CloseHandle(copy);
    }
    for (support::FixtureProcess* process : ordinary) {
        process->Stop();
        delete process;
    }
    RegDeleteKeyW(HKEY_CURRENT_USER,
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QcNsisGameHub");
    Sleep(500);
    support::DeleteTree(root);
    return 0;
}
