// Benchmark of the uninstall run's wait (not a test): a real NSIS uninstaller is started as the run
// starts it and hands over to its copy, which shows its confirmation page; while the run waits on that
// copy for a minute (looking at the process list as the run does), the CPU time of this process
// (whose only busy thread is the waiting worker) and of the wineserver is read from Linux, in
// nanoseconds: se.sum_exec_runtime of /proc/<pid>/task/*/sched, read through drive Z:. Then Cancel ends
// the copy and the run's outcome is printed.
//   bench_hand_over_wait.exe [ordinary process count] [wait seconds]
#include "uninstall/uninstall.h"

#include "tests/support/support.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t PAGE_TITLE[] = L"QcNsisGameHub Uninstall: Confirmation";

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

// The Linux process folder (Z:\proc\<pid>) whose command line holds `needle` and whose environment has
// this prefix's WINEPREFIX; empty when there is none.
std::wstring FindLinuxProcess(const std::string& needle) {
    char prefix[1024];
    const DWORD prefixChars = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    if (prefixChars == 0 || prefixChars >= sizeof prefix) {
        return L"";
    }
    const std::string prefixEntry = std::string("WINEPREFIX=") + prefix + '\0';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return L"";
    }
    std::wstring result;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') {
            continue;
        }
        const std::wstring folder = std::wstring(L"Z:\\proc\\") + found.cFileName;
        if (ReadWholeFile(folder + L"\\cmdline").find(needle) != std::string::npos &&
            ReadWholeFile(folder + L"\\environ").find(prefixEntry) != std::string::npos) {
            result = folder;
            break;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return result;
}

// The CPU time of every thread of the Linux process in `folder`, in milliseconds; -1 when unreadable.
double ThreadsCpuMs(const std::wstring& folder) {
    if (folder.empty()) {
        return -1;
    }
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
            total += std::atof(sched.c_str() + colon + 1); // milliseconds with six decimals
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return total;
}

double NowMs() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int ListedProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

UninstallCandidate Candidate;
const wchar_t* Outcome;

DWORD WINAPI RunThread(LPVOID) {
    Outcome = RunUninstallCommand(NULL, &Candidate);
    return 0;
}

HWND WaitForPage(DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    HWND page = NULL;
    while ((page = FindWindowW(NULL, PAGE_TITLE)) == NULL && GetTickCount() - start < timeoutMs) {
        Sleep(50);
    }
    return page;
}

DWORD RunToEnd(const std::wstring& commandLine) {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started;
    if (!CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
        return 0xFFFFFFFF;
    }
    DWORD exitCode = 0xFFFFFFFF;
    WaitForSingleObject(started.hProcess, 60000);
    GetExitCodeProcess(started.hProcess, &exitCode);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    const int ordinaryCount = argc > 1 ? std::atoi(argv[1]) : 0;
    const int waitSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::wstring root = L"C:\\qc-bench-wait-" + std::to_wstring(GetCurrentProcessId());
    support::DeleteTree(root);
    if (!support::MakeFolders(root + L"\\Tools")) {
        std::printf("cannot prepare the scratch folder\n");
        return 1;
    }
    const std::wstring package = root + L"\\Package";
    if (RunToEnd(L"\"" + support::BinPath(L"qc_nsis_setup.exe") + L"\" /D=" + package) != 0) {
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
    std::printf(
        "processes in the snapshot: %d (%zu ordinary); a look every %lu ms for %lu ms after a change, "
        "then every %lu ms\n",
        ListedProcesses(), ordinary.size(), FOLLOW_POLL_MS, FOLLOW_BURST_MS, FOLLOW_CALM_POLL_MS);

    const double walkStart = NowMs();
    for (int i = 0; i < 20; ++i) {
        ListedProcesses();
    }
    std::printf("one snapshot walk: %.2f ms\n", (NowMs() - walkStart) / 20.0);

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
    const std::wstring self = FindLinuxProcess("bench_hand_over_wait.exe");
    const std::wstring server = FindLinuxProcess("wineserver");
    const double selfBefore = ThreadsCpuMs(self);
    const double serverBefore = ThreadsCpuMs(server);
    const double wallBefore = NowMs();
    Sleep(static_cast<DWORD>(waitSeconds) * 1000);
    const double wall = NowMs() - wallBefore;
    const double selfCpu = ThreadsCpuMs(self) - selfBefore;
    const double serverCpu = ThreadsCpuMs(server) - serverBefore;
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
