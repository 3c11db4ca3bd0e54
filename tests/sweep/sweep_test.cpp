// The process sweep against real processes: copies of the waiting fixture started under the launchers'
// file names, terminated by a real SweepTargets() of this test process. What Wine cannot produce
// (another user, another session, denied opens, processes ending between two calls) comes from
// import patches, one fault per row.
//
// Seen only under Wine 8: every process runs in session 1 as one user; QueryFullProcessImageNameW gives
// the path a process was started with; the snapshot lists a process as soon as CreateProcessW returns.
#include "sweep/sweep.h"
#include "archive/archive.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// These two texts hold for a target whose total was 0 before the sweep. Once a total exists, the
// idle line carries it too, as the second sweep of the first test shows.
const wchar_t NOTHING_RUNNING[] = L"실행 중인 대상 없음";
const wchar_t ONE_TERMINATED[] = L"종료 요청 1개 · 종료 요청 누적 1회";
const DWORD EXIT_TIMEOUT_MS = 5000;

// GetWindowsDirectoryW returns the length without the terminator, so the string gets exactly the
// characters of the path.
std::wstring WindowsDirectoryText() {
    wchar_t text[MAX_PATH];
    const UINT chars = GetWindowsDirectoryW(text, MAX_PATH);
    return std::wstring(text, chars);
}

// Puts the sweep's global state into a known start: no totals, an empty register and nothing
// discovered, but garbage in the tallies and lines. The Windows directory is set here too, because
// the sweep spares processes inside it and these tests call SweepTargets() directly.
void ResetSweepState() {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        // Garbage that a sweep must clear before it counts.
        SweepTally[target] = {901, 902, 903};
        TerminationTotals[target] = 0;
        std::wmemset(StatusLines[target], L'#', STATUS_LINE_CAPACITY - 1);
        StatusLines[target][STATUS_LINE_CAPACITY - 1] = L'\0';
    }
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
    MoveInProgress = 0;
    std::memset(&DiscoveredExecutables, 0, sizeof DiscoveredExecutables);
    const std::wstring windows = WindowsDirectoryText();
    // The copy below writes no terminator; the zeros written here supply it.
    std::wmemset(WindowsDir.text, 0, WINDOWS_DIR_CAPACITY);
    windows.copy(WindowsDir.text, windows.size());
    WindowsDir.length = static_cast<DWORD>(windows.size());
}

// Adds a path as if discovery had found it for the target. It appends at the current count without
// a bounds check, so a test calls it after ResetSweepState(), which empties the list, and with few
// entries.
void Discover(const std::wstring& path, TargetIndex target) {
    DiscoveredExecutable& entry = DiscoveredExecutables.entries[DiscoveredExecutables.count++];
    std::wmemset(entry.path, 0, MAX_PATH);
    // At most MAX_PATH - 1 characters are copied, so the last zero of the fill stays as the
    // terminator.
    path.copy(entry.path, MAX_PATH - 1);
    entry.target = target;
}

// Compares ordinally and without regard to case, as Windows treats file names, so a path reported
// in another letter case still matches.
bool SamePath(const std::wstring& a, const wchar_t* b) {
    return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Until the snapshot lists the process, a sweep could not see it. A loaded machine can take seconds to
// list a new process, so the limit is generous; a listed process returns at once.
__attribute__((noinline)) bool WaitUntilListed(DWORD processId) {
    // The elapsed time is an unsigned difference, which stays right when the tick count wraps:
    // from 0xFFFFFF00 to 0x00000100 it gives 0x200, or 512 ms. The loop tests its limit at the
    // end, so at least one snapshot is taken.
    const DWORD start = GetTickCount();
    do {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return false;
        }
        PROCESSENTRY32W entry;
        // Process32FirstW fails unless the structure's size is set beforehand.
        entry.dwSize = sizeof entry;
        bool listed = false;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && !listed;
             more = Process32NextW(snapshot, &entry)) {
            listed = entry.th32ProcessID == processId;
        }
        CloseHandle(snapshot);
        if (listed) {
            return true;
        }
        Sleep(10);
    } while (GetTickCount() - start < 20000);
    return false;
}

// Says which step failed, so that a failure under load can be told from a fault of the fixture.
__attribute__((noinline)) testing::AssertionResult StartListed(support::FixtureProcess& process,
                                                               const std::wstring& folder,
                                                               const std::wstring& name) {
    // Cleared so that a code left by an earlier call cannot be printed as the reason when the
    // start fails without setting one.
    SetLastError(0);
    if (!process.Start(folder, name)) {
        return testing::AssertionFailure() << "the fixture did not start, error " << GetLastError();
    }
    if (!WaitUntilListed(process.ProcessId())) {
        return testing::AssertionFailure() << "process " << process.ProcessId() << " not listed within 20 s"
                                           << (process.IsRunning() ? ", still running" : ", already ended")
                                           << " (exit code " << process.ExitCode() << ")";
    }
    return testing::AssertionSuccess();
}

// Returns a pointer into the global register, not a copy, so it is good only until the next
// ResetSweepState(). Callers also use nullptr as the proof that a process was not recorded.
const TerminatedExecutable* FindRecorded(const std::wstring& path) {
    for (LONG i = 0; i < TerminatedExecutables.count; ++i) {
        if (SamePath(path, TerminatedExecutables.entries[i].imagePath)) {
            return &TerminatedExecutables.entries[i];
        }
    }
    return nullptr;
}

// Checks that the register holds this path under the right target, not yet archived, and with the
// identity of the file on disk. A failed ASSERT leaves this helper only, so the calling test goes
// on with its remaining checks.
void ExpectRecorded(const std::wstring& path, TargetIndex target) {
    const TerminatedExecutable* entry = FindRecorded(path);
    ASSERT_NE(nullptr, entry) << "not in the register";
    EXPECT_EQ(target, entry->target);
    EXPECT_EQ(0u, entry->archived);
    BY_HANDLE_FILE_INFORMATION real;
    ASSERT_TRUE(support::ReadFileIdentity(path, &real));
    // The volume serial number and the two halves of the file index together identify a file,
    // whatever path led to it; the size is compared on top of that.
    EXPECT_EQ(real.dwVolumeSerialNumber, entry->fileInfo.dwVolumeSerialNumber);
    EXPECT_EQ(real.nFileIndexHigh, entry->fileInfo.nFileIndexHigh);
    EXPECT_EQ(real.nFileIndexLow, entry->fileInfo.nFileIndexLow);
    EXPECT_EQ(real.nFileSizeLow, entry->fileInfo.nFileSizeLow);
    // The recorded link count must be 1, meaning that the image has no second hard link.
    EXPECT_EQ(1u, entry->fileInfo.nNumberOfLinks);
}

// The position is the target index: first, second and third belong to targets 0, 1 and 2.
void ExpectLines(const std::wstring& first, const std::wstring& second, const std::wstring& third) {
    EXPECT_EQ(first, std::wstring(StatusLines[0]));
    EXPECT_EQ(second, std::wstring(StatusLines[1]));
    EXPECT_EQ(third, std::wstring(StatusLines[2]));
}

void ExpectEndedWithZero(const support::FixtureProcess& process) {
    // An ASSERT, so that the exit code is not read from a process that is still running. The wait
    // is needed because TerminateProcess returns before the process has fully ended.
    ASSERT_TRUE(process.WaitForExit(EXIT_TIMEOUT_MS)) << "still running";
    EXPECT_EQ(0u, process.ExitCode());
}

// Common ground for the sweep tests. The state is global to the test program, so it is reset
// before a test and again after it, and nothing one test recorded or discovered reaches the next.
class SweepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSweepState();
        // A fatal failure here keeps the test body from running, so no test starts processes in a
        // folder that was not created.
        ASSERT_TRUE(scratch_.Created());
    }
    void TearDown() override {
        ResetSweepState();
    }

    // Directly under C:\, so that no folder on the way is one of the prefix's Unix links (which the
    // register refuses).
    support::TempFolder scratch_{L"C:"};
};

// One sweep over five live processes, of which two must end. The other three differ from a
// launcher in one respect each: a longer name, an ordinary name, and a launcher's name inside the
// Windows directory. The names are not discovered first, so the fixed names alone decide here.
TEST_F(SweepTest, TerminatesLaunchersAndLeavesEveryOtherProcessRunning) {
    support::FixtureProcess gameHub, netplay, helper, ordinary, inWindows;
    support::TempFolder windowsFolder(WindowsDirectoryText());
    ASSERT_TRUE(windowsFolder.Created());
    ASSERT_TRUE(StartListed(gameHub, scratch_.Join(L"GameHub"), L"GameHub.exe"));
    ASSERT_TRUE(StartListed(netplay, scratch_.Join(L"Flix"), L"AutoNetFlixLauncher.exe"));
    ASSERT_TRUE(StartListed(helper, scratch_.Join(L"GameHub"), L"GameHubHelper.exe"));
    ASSERT_TRUE(StartListed(ordinary, scratch_.Join(L"Tools"), L"notepad.exe"));
    ASSERT_TRUE(StartListed(inWindows, windowsFolder.Join(L"GH"), L"GameHub.exe"));

    SweepTargets();

    ExpectEndedWithZero(gameHub);
    ExpectEndedWithZero(netplay);
    EXPECT_TRUE(helper.IsRunning()) << "another name";
    EXPECT_TRUE(ordinary.IsRunning()) << "an ordinary process";
    EXPECT_TRUE(inWindows.IsRunning()) << "a launcher's name inside the Windows directory";
    // Targets 0 and 2 each lost one process. Target 1 had none running, so its line stays idle
    // although the sweep did work for the others.
    ExpectLines(ONE_TERMINATED, NOTHING_RUNNING, ONE_TERMINATED);
    EXPECT_EQ(2, TerminatedExecutables.count);
    {
        SCOPED_TRACE("GameHub");
        ExpectRecorded(gameHub.ImagePath(), 0);
    }
    {
        SCOPED_TRACE("Netplay");
        ExpectRecorded(netplay.ImagePath(), 2);
    }

    // The next sweep counts afresh and keeps the totals; the register gains nothing twice.
    gameHub.Stop();
    // The same folder and name give the same image path as before. Target 0 therefore goes from a
    // total of 1 to 2 while the register stays at two entries. Target 2 has nothing running any
    // more, so its count returns to 0 and its total of 1 remains.
    ASSERT_TRUE(StartListed(gameHub, scratch_.Join(L"GameHub"), L"GameHub.exe"));
    SweepTargets();
    ExpectEndedWithZero(gameHub);
    ExpectLines(L"종료 요청 1개 · 종료 요청 누적 2회", NOTHING_RUNNING,
                L"실행 중인 대상 없음 · 종료 요청 누적 1회");
    EXPECT_EQ(2, TerminatedExecutables.count);
    EXPECT_TRUE(inWindows.IsRunning());

    inWindows.Stop();
    helper.Stop();
    ordinary.Stop();
}

// Shows how discovered paths override or withhold the decision a file name alone would give. A
// name found for one target counts there, even against its fixed target; a name found for two
// targets is left alone; and a fixed name discovered at one path is not accepted at another.
TEST_F(SweepTest, TheImagePathDecidesTheTargetUnderWhichAProcessCounts) {
    struct Row {
        const wchar_t* folder;
        const wchar_t* name;
        TargetIndex discoveredAs; // TARGET_NONE: not discovered at this path
        bool terminated;
        TargetIndex countedAs;
        const char* comment;
    };
    const Row rows[] = {
        {L"Promo", L"GameHub.exe", 1, true, 1, "a fixed GameHub name at a path discovered for PromotionHub"},
        {L"Launcher", L"GHLauncher.exe", 0, true, 0, "a name known only from a shortcut"},
        {L"SharedA", L"Shared.exe", 0, false, TARGET_NONE, "a name that shortcuts give to two targets"},
        {L"SharedB", L"Shared.exe", 2, false, TARGET_NONE, "the second of the two"},
        {L"Elsewhere", L"Netplay.exe", TARGET_NONE, false, TARGET_NONE,
         "a fixed name away from the path where discovery found it"},
    };
    // This entry ties the fixed name to one path. Without it the last row would be the plain
    // fixed-name case of the first test and would be terminated.
    Discover(scratch_.Join(L"Installed\\Netplay.exe"), 2); // the real Netplay, not running
    support::FixtureProcess processes[std::size(rows)];
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::wstring folder = scratch_.Join(rows[i].folder);
        // The index TARGET_NONE marks a row that is started but not discovered. The whole list is
        // built before the sweep, so both entries of the shared name are known when it runs.
        if (rows[i].discoveredAs != TARGET_NONE) {
            Discover(folder + L"\\" + rows[i].name, rows[i].discoveredAs);
        }
        ASSERT_TRUE(StartListed(processes[i], folder, rows[i].name)) << rows[i].comment;
    }

    SweepTargets();

    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].comment);
        if (rows[i].terminated) {
            ExpectEndedWithZero(processes[i]);
            ExpectRecorded(processes[i].ImagePath(), rows[i].countedAs);
        } else {
            // A spared process must also be missing from the register, since an entry there would
            // name an executable that the sweep did not terminate.
            EXPECT_TRUE(processes[i].IsRunning());
            EXPECT_EQ(nullptr, FindRecorded(processes[i].ImagePath()));
        }
    }
    // The first row counts for target 1 and the second for target 0. The row discovered for target
    // 2 was spared for its ambiguous name, so the third line stays idle.
    ExpectLines(ONE_TERMINATED, ONE_TERMINATED, NOTHING_RUNNING);
    for (int target = 0; target < TARGET_COUNT; ++target) {
        // Sparing a process is not a failure: the three rows left running must not appear as
        // restricted or failed.
        EXPECT_EQ(0u, SweepTally[target].restricted + SweepTally[target].failed) << "target " << target;
    }
    for (auto& process : processes) {
        process.Stop();
    }
}

// ---- Import patches -------------------------------------------------------------------------------

enum class Fault {
    None,
    ForeignUserFirst,  // the token read through the query handle names another user
    ForeignUserSecond, // ... through the terminating handle
    OtherSession,
    SessionChangesLater, // the session read after the second open differs
    OwnSessionZero,
    OwnSessionFails,
    OwnTokenFails,
    // In these names First means the query handle and Second the terminating one. The fakes tell
    // them apart by the access they were opened with, not by counting calls; the session change
    // and the failing re-check are the ones that count.
    OpenFirstFails,
    OpenSecondFails,
    TokenFirstFails,
    TokenSecondFails,
    PathFirstFails,
    PathFirstEmpty, // the call succeeds but reports no characters
    PathSecondFails,
    PathChangesSecond,
    PathCaseChangesSecond,
    ExitedBeforeTerminate,
    ExitCodeFails,
    TerminateFailsAfterExit,
    TerminateFails,
    TerminateAndRecheckFail,
    NoSnapshot,
    WalkBroken,
};

enum class EventKind { OpenProcess, OpenToken, OpenSnapshot, Close };

// One entry of the log the fakes keep, in call order. A failed OpenProcess is logged with a NULL
// handle, while failed token and snapshot opens are not logged. For a snapshot, access holds the
// flags of the call; for a close, only kind and handle carry meaning.
struct Event {
    EventKind kind;
    HANDLE handle;
    DWORD processId;
    DWORD access;
    BOOL inherit;
};

struct OpenedProcess {
    DWORD processId;
    DWORD access;
};

// What the fakes share during one sweep: the chosen fault, the launcher it applies to, and what
// was opened. Closing takes a handle out of live but leaves its entry in processes or tokens; when
// the system hands the value out again, the new open overwrites that entry.
struct FakeState {
    Fault fault = Fault::None;
    DWORD error = 0;
    DWORD launcherId = 0;
    HANDLE launcherHandle = NULL; // the test's own full-access handle
    int launcherSessionCalls = 0;
    int exitCodeCalls = 0;
    std::map<HANDLE, OpenedProcess> processes; // handles the sweep opened
    std::map<HANDLE, HANDLE> tokens;           // token -> process handle it was opened from
    std::set<HANDLE> live;                     // handles the sweep opened and has not closed yet
    std::vector<Event> events;
};

// Global because the fakes must have the exact signatures of the Windows functions and so get no
// context of their own.
FakeState g;

// The fakes reach the system through these pointers, because a plain call by name could go through
// the patched import and come back to the fake. The Fakes constructor fills them.
decltype(&OpenProcess) RealOpenProcess;
decltype(&OpenProcessToken) RealOpenProcessToken;
decltype(&GetTokenInformation) RealGetTokenInformation;
decltype(&ProcessIdToSessionId) RealProcessIdToSessionId;
decltype(&QueryFullProcessImageNameW) RealQueryFullProcessImageNameW;
decltype(&GetExitCodeProcess) RealGetExitCodeProcess;
decltype(&TerminateProcess) RealTerminateProcess;
decltype(&CreateToolhelp32Snapshot) RealCreateToolhelp32Snapshot;
decltype(&Process32NextW) RealProcess32NextW;
decltype(&CloseHandle) RealCloseHandle;

// A handle that the sweep opened for the launcher: its query handle, or its terminating one.
bool IsLauncherHandle(HANDLE process, bool terminating) {
    auto found = g.processes.find(process);
    if (found == g.processes.end() || found->second.processId != g.launcherId) {
        return false;
    }
    // The sweep opens the launcher twice under one process id, so the id cannot tell the handles
    // apart; the PROCESS_TERMINATE bit in the requested access can.
    return ((found->second.access & PROCESS_TERMINATE) != 0) == terminating;
}

// Follows a token back to the process handle it was opened from, and so to the first or second
// round of checks.
bool IsLauncherToken(HANDLE token, bool terminating) {
    auto found = g.tokens.find(token);
    return found != g.tokens.end() && IsLauncherHandle(found->second, terminating);
}

// Builds the SID S-1-5-21-111-222-333-1001 to stand for another user. The storage is static
// because the caller puts this pointer into a TOKEN_USER that is read after the function has
// returned. A SID with five parts takes 8 + 5 * 4 = 28 bytes of the 64.
PSID ForeignSid() {
    static DWORD storage[16];
    static bool made = false;
    if (!made) {
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        PSID sid = storage;
        InitializeSid(sid, &nt, 5);
        const DWORD parts[] = {21, 111, 222, 333, 1001};
        for (DWORD i = 0; i < 5; ++i) {
            *GetSidSubAuthority(sid, i) = parts[i];
        }
        made = true;
    }
    return storage;
}

// Fails the launcher's first or second open on request and logs the call either way, so a row can
// count attempts as well as successes. Other processes pass through even while an open fault is
// chosen.
HANDLE WINAPI FakeOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    const bool terminating = (access & PROCESS_TERMINATE) != 0;
    HANDLE process = NULL;
    if (processId == g.launcherId && ((g.fault == Fault::OpenFirstFails && !terminating) ||
                                      (g.fault == Fault::OpenSecondFails && terminating))) {
        SetLastError(g.error);
    } else {
        process = RealOpenProcess(access, inherit, processId);
    }
    // The bookkeeping below may allocate memory and change the last error, which the sweep uses to
    // classify a failure. It is saved here and put back before the return.
    const DWORD error = GetLastError();
    g.events.push_back({EventKind::OpenProcess, process, processId, access, inherit});
    if (process != NULL) {
        g.processes[process] = {processId, access};
        g.live.insert(process);
    }
    SetLastError(error);
    return process;
}

BOOL WINAPI FakeOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    // GetCurrentProcess() returns a constant pseudo handle, so the sweep's request for its own
    // token can be recognised by comparing values.
    if ((g.fault == Fault::OwnTokenFails && process == GetCurrentProcess()) ||
        (g.fault == Fault::TokenFirstFails && IsLauncherHandle(process, false)) ||
        (g.fault == Fault::TokenSecondFails && IsLauncherHandle(process, true))) {
        // The row for the tool's own token gives no error of its own, so a fixed code is used
        // there; the launcher rows choose theirs.
        SetLastError(g.fault == Fault::OwnTokenFails ? ERROR_ACCESS_DENIED : g.error);
        return FALSE;
    }
    const BOOL opened = RealOpenProcessToken(process, access, token);
    const DWORD error = GetLastError();
    if (opened) {
        // Remembering the source process is what later lets FakeGetTokenInformation change the
        // user for one of the two handles only.
        g.tokens[*token] = process;
        g.live.insert(*token);
        g.events.push_back({EventKind::OpenToken, *token, 0, access, FALSE});
    }
    SetLastError(error);
    return opened;
}

BOOL WINAPI FakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information,
                                    DWORD bytes, PDWORD returnedBytes) {
    const BOOL read = RealGetTokenInformation(token, kind, information, bytes, returnedBytes);
    if (read && kind == TokenUser &&
        ((g.fault == Fault::ForeignUserFirst && IsLauncherToken(token, false)) ||
         (g.fault == Fault::ForeignUserSecond && IsLauncherToken(token, true)))) {
        // Only the pointer is redirected; the real SID stays in the caller's buffer. This comes
        // after a successful real read, so the rest of the structure is valid.
        static_cast<TOKEN_USER*>(information)->User.Sid = ForeignSid();
    }
    return read;
}

BOOL WINAPI FakeProcessIdToSessionId(DWORD processId, DWORD* session) {
    // The tool's own session is answered before the real call. In both of these cases the sweep
    // must stop without opening the launcher, which their rows check with 0 opens.
    if (processId == GetCurrentProcessId() && g.fault == Fault::OwnSessionZero) {
        *session = 0;
        return TRUE;
    }
    if (processId == GetCurrentProcessId() && g.fault == Fault::OwnSessionFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const BOOL read = RealProcessIdToSessionId(processId, session);
    if (read && processId == g.launcherId) {
        // Counts only successful reads for the launcher. With SessionChangesLater the first read
        // gives the real session, say 1, and the second gives 2, so the process passes the first
        // check and must be dropped at the next.
        ++g.launcherSessionCalls;
        if (g.fault == Fault::OtherSession ||
            (g.fault == Fault::SessionChangesLater && g.launcherSessionCalls >= 2)) {
            *session += 1;
        }
    }
    return read;
}

BOOL WINAPI FakeQueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR buffer, PDWORD chars) {
    const bool first = IsLauncherHandle(process, false);
    const bool second = IsLauncherHandle(process, true);
    if ((g.fault == Fault::PathFirstFails && first) || (g.fault == Fault::PathSecondFails && second)) {
        SetLastError(g.error);
        return FALSE;
    }
    const BOOL read = RealQueryFullProcessImageNameW(process, flags, buffer, chars);
    if (!read) {
        return read;
    }
    // The call still reports success, so the sweep has to look at the length too. The stale
    // access-denied code would count as restricted if it were used, but the row expects one
    // failure.
    if (g.fault == Fault::PathFirstEmpty && first) {
        buffer[0] = L'\0';
        *chars = 0;
        // A stale code from earlier that must not decide the count.
        SetLastError(ERROR_ACCESS_DENIED);
    } else if (g.fault == Fault::PathChangesSecond && second) {
        // The length excludes the terminator. For C:\a\GameHub.exe it is 16, so index 11 is the
        // last letter before .exe and the path becomes C:\a\GameHu2.exe.
        buffer[*chars - 5] = L'2'; // ...\GameHub2exe: another file in the same folder
    } else if (g.fault == Fault::PathCaseChangesSecond && second) {
        // Every letter of the path is raised, and the row still expects a termination: the second
        // path must be compared with the first without regard to case.
        CharUpperBuffW(buffer, *chars);
    }
    return read;
}

BOOL WINAPI FakeGetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    // Exit codes are faked through the terminating handle only, so a test that asks through its
    // own handle gets the real state of the process.
    if (IsLauncherHandle(process, true)) {
        ++g.exitCodeCalls;
        // An exit code of 0 differs from STILL_ACTIVE (259), so the sweep takes the process as
        // ended although it is running. Its row therefore expects no count and a live launcher.
        if (g.fault == Fault::ExitedBeforeTerminate) {
            *exitCode = 0;
            return TRUE;
        }
        // For the re-check fault the first call passes through and the second fails with
        // ERROR_GEN_FAILURE, unlike the row's access denied. A result of one restricted then
        // proves that the termination's own error was counted.
        if (g.fault == Fault::ExitCodeFails ||
            (g.fault == Fault::TerminateAndRecheckFail && g.exitCodeCalls == 2)) {
            SetLastError(g.fault == Fault::ExitCodeFails ? g.error : ERROR_GEN_FAILURE);
            return FALSE;
        }
    }
    return RealGetExitCodeProcess(process, exitCode);
}

BOOL WINAPI FakeTerminateProcess(HANDLE process, UINT exitCode) {
    // Ending this process with exit code 0 would pass the test run; refuse, and let the checks fail.
    if (GetProcessId(process) == GetCurrentProcessId()) {
        ADD_FAILURE() << "the sweep tried to terminate its own process";
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (IsLauncherHandle(process, true)) {
        // The process really ends here, yet the call reports access denied, as when a process
        // exits just before it is terminated. The wait goes through the test's own handle, since
        // the sweep's has no SYNCHRONIZE right, and makes sure the re-check finds an ended
        // process.
        if (g.fault == Fault::TerminateFailsAfterExit) {
            RealTerminateProcess(process, exitCode);
            WaitForSingleObject(g.launcherHandle, EXIT_TIMEOUT_MS);
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The launcher is left running in both cases, so the sweep's re-check decides between a
        // process that has gone and a real failure.
        if (g.fault == Fault::TerminateFails || g.fault == Fault::TerminateAndRecheckFail) {
            SetLastError(g.error);
            return FALSE;
        }
    }
    return RealTerminateProcess(process, exitCode);
}

// With NoSnapshot the sweep gets INVALID_HANDLE_VALUE, which is not NULL, and there is no handle
// to close. A real snapshot is logged like the other handles.
HANDLE WINAPI FakeCreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    if (g.fault == Fault::NoSnapshot) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE snapshot = RealCreateToolhelp32Snapshot(flags, processId);
    if (snapshot != INVALID_HANDLE_VALUE) {
        g.live.insert(snapshot);
        g.events.push_back({EventKind::OpenSnapshot, snapshot, 0, flags, FALSE});
    }
    return snapshot;
}

BOOL WINAPI FakeProcess32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    const BOOL more = RealProcess32NextW(snapshot, entry);
    // The fault takes effect only at the end of the real list, where it replaces
    // ERROR_NO_MORE_FILES. By then the launcher has been visited, so its termination and total
    // must stand although the lines report an incomplete walk.
    if (!more && g.fault == Fault::WalkBroken) {
        SetLastError(g.error);
    }
    return more;
}

// The entry leaves live before the real close, because from then on the system may give the same
// value to another open.
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    // Other handles (the register's file handle) may take a value that one of ours had before.
    if (g.live.erase(handle) != 0) {
        g.events.push_back({EventKind::Close, handle, 0, 0, FALSE});
    }
    return RealCloseHandle(handle);
}

// Every fake in place for one scope; each passes through unless its fault is chosen.
class Fakes {
  public:
    // The patches are members and so are installed before this body runs. The body must therefore
    // set up g and the Real pointers before a patched function is called. Passing nullptr as the
    // launcher leaves its id at 0.
    explicit Fakes(Fault fault, DWORD error, const support::FixtureProcess* launcher) {
        g = FakeState();
        g.fault = fault;
        g.error = error;
        if (launcher != nullptr) {
            g.launcherId = launcher->ProcessId();
            g.launcherHandle = launcher->Handle();
        }
        RealOpenProcess = openProcess_.Original<decltype(RealOpenProcess)>();
        RealOpenProcessToken = openProcessToken_.Original<decltype(RealOpenProcessToken)>();
        RealGetTokenInformation = getTokenInformation_.Original<decltype(RealGetTokenInformation)>();
        RealProcessIdToSessionId = processIdToSessionId_.Original<decltype(RealProcessIdToSessionId)>();
        RealQueryFullProcessImageNameW = queryImageName_.Original<decltype(RealQueryFullProcessImageNameW)>();
        RealGetExitCodeProcess = getExitCodeProcess_.Original<decltype(RealGetExitCodeProcess)>();
        RealTerminateProcess = terminateProcess_.Original<decltype(RealTerminateProcess)>();
        RealCreateToolhelp32Snapshot = createSnapshot_.Original<decltype(RealCreateToolhelp32Snapshot)>();
        RealProcess32NextW = process32Next_.Original<decltype(RealProcess32NextW)>();
        RealCloseHandle = closeHandle_.Original<decltype(RealCloseHandle)>();
    }
    // This clears the log before the members below take their patches out. A test that needs the
    // events afterwards has to copy them inside the scope.
    ~Fakes() {
        g = FakeState();
    }

    // Tests assert this before they sweep: with one import left unpatched, a fault could silently
    // not happen, and a row that expects a plain termination would still pass.
    bool Applied() const {
        return openProcess_.Applied() && openProcessToken_.Applied() && getTokenInformation_.Applied() &&
               processIdToSessionId_.Applied() && queryImageName_.Applied() &&
               getExitCodeProcess_.Applied() && terminateProcess_.Applied() && createSnapshot_.Applied() &&
               process32Next_.Applied() && closeHandle_.Applied();
    }

  private:
    support::ImportPatch openProcess_{nullptr, "OpenProcess",
                                      reinterpret_cast<const void*>(&FakeOpenProcess)};
    support::ImportPatch openProcessToken_{nullptr, "OpenProcessToken",
                                           reinterpret_cast<const void*>(&FakeOpenProcessToken)};
    support::ImportPatch getTokenInformation_{nullptr, "GetTokenInformation",
                                              reinterpret_cast<const void*>(&FakeGetTokenInformation)};
    support::ImportPatch processIdToSessionId_{nullptr, "ProcessIdToSessionId",
                                               reinterpret_cast<const void*>(&FakeProcessIdToSessionId)};
    support::ImportPatch queryImageName_{nullptr, "QueryFullProcessImageNameW",
                                         reinterpret_cast<const void*>(&FakeQueryFullProcessImageNameW)};
    support::ImportPatch getExitCodeProcess_{nullptr, "GetExitCodeProcess",
                                             reinterpret_cast<const void*>(&FakeGetExitCodeProcess)};
    support::ImportPatch terminateProcess_{nullptr, "TerminateProcess",
                                           reinterpret_cast<const void*>(&FakeTerminateProcess)};
    support::ImportPatch createSnapshot_{nullptr, "CreateToolhelp32Snapshot",
                                         reinterpret_cast<const void*>(&FakeCreateToolhelp32Snapshot)};
    support::ImportPatch process32Next_{nullptr, "Process32NextW",
                                        reinterpret_cast<const void*>(&FakeProcess32NextW)};
    support::ImportPatch closeHandle_{nullptr, "CloseHandle",
                                      reinterpret_cast<const void*>(&FakeCloseHandle)};
};

// The positions of the closes of `handle` after the event `after`, up to the next open that hands the
// same value out again.
std::vector<size_t> ClosesOf(const std::vector<Event>& events, HANDLE handle, size_t after) {
    // For example, an open at index 2, a close at 5 and a new open with the same value at 7 give
    // just {5}; a close at 9 belongs to the second open.
    std::vector<size_t> closes;
    for (size_t i = after + 1; i < events.size(); ++i) {
        if (events[i].kind == EventKind::Close && events[i].handle == handle) {
            closes.push_back(i);
        }
        if (events[i].kind != EventKind::Close && events[i].handle == handle) {
            break; // the value was handed out again
        }
    }
    return closes;
}

// What an open event opened, for the failure messages.
std::string OpenedHandleName(const Event& event) {
    if (event.kind == EventKind::OpenToken) {
        return "a token handle";
    }
    if (event.kind == EventKind::OpenSnapshot) {
        return "the snapshot handle";
    }
    if (event.processId != g.launcherId) {
        return "a process handle of pid " + std::to_string(event.processId);
    }
    return (event.access & PROCESS_TERMINATE) != 0 ? "the launcher's terminating handle"
                                                   : "the launcher's query handle";
}

// Every process, token and snapshot handle the sweep opened is closed exactly once after its open.
void ExpectEveryHandleClosedOnce(const std::vector<Event>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
        // Failed opens carry NULL and need no close. Each open is checked from its own position in
        // the log, so a value handed out several times is judged once per open.
        if (events[i].kind != EventKind::Close && events[i].handle != NULL) {
            EXPECT_EQ(1u, ClosesOf(events, events[i].handle, i).size())
                << "closes of " << OpenedHandleName(events[i]) << " (event " << i << ")";
        }
    }
}

// Checks the discipline of one sweep from the log: which processes are opened, with which rights,
// and in what order the handles are closed. The ordinary process shares the launcher's folder, so
// its name alone keeps it from being opened.
TEST_F(SweepTest, OpensOnlyTargetsAndClosesTheTerminatingHandleBeforeTheQueryHandle) {
    support::FixtureProcess launcher, ordinary, inWindows;
    support::TempFolder windowsFolder(WindowsDirectoryText());
    ASSERT_TRUE(windowsFolder.Created());
    ASSERT_TRUE(StartListed(launcher, scratch_.Join(L"PH"), L"PromotionHub.exe"));
    ASSERT_TRUE(StartListed(ordinary, scratch_.Join(L"PH"), L"explorer.exe"));
    ASSERT_TRUE(StartListed(inWindows, windowsFolder.Join(L"PH"), L"PromotionHub.exe"));
    // This test process itself, named like a discovered launcher.
    wchar_t ownPath[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, ownPath, MAX_PATH));
    // Makes the test's own executable look like a launcher of target 0. Its name and path would
    // now match, so only the check for the sweep's own process id keeps it from being opened.
    Discover(ownPath, 0);

    std::vector<Event> events;
    {
        Fakes fakes(Fault::None, 0, &launcher);
        ASSERT_TRUE(fakes.Applied());
        SweepTargets();
        // Taken inside the scope, because the log is cleared when fakes is destroyed.
        events = g.events;
        EXPECT_TRUE(g.live.empty()) << g.live.size() << " handles left open";
    }
    ExpectEndedWithZero(launcher);
    EXPECT_TRUE(ordinary.IsRunning());
    EXPECT_TRUE(inWindows.IsRunning());
    ExpectLines(NOTHING_RUNNING, ONE_TERMINATED, NOTHING_RUNNING);

    std::vector<size_t> launcherOpens;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        if (event.kind != EventKind::OpenProcess) {
            continue;
        }
        EXPECT_NE(GetCurrentProcessId(), event.processId) << "the tool's own process was opened";
        EXPECT_NE(ordinary.ProcessId(), event.processId) << "a process with an ordinary name was opened";
        EXPECT_FALSE(event.inherit);
        // A launcher's name leads to a query open, since the path is unknown until then. The path
        // then shows the Windows directory, so no open with terminate rights may follow.
        if (event.processId == inWindows.ProcessId()) {
            EXPECT_EQ(static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION), event.access)
                << "a process in the Windows directory is only ever queried";
        }
        if (event.processId == launcher.ProcessId()) {
            launcherOpens.push_back(i);
        }
    }
    // An ASSERT, because the next lines index both entries. The first open must ask for query
    // rights alone, and the second adds the right to terminate.
    ASSERT_EQ(2u, launcherOpens.size());
    const Event& query = events[launcherOpens[0]];
    const Event& terminate = events[launcherOpens[1]];
    EXPECT_EQ(static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION), query.access);
    EXPECT_EQ(static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE), terminate.access);

    // Every process, token and snapshot handle opened is closed once, after its open; the terminating
    // handle before the query handle.
    ExpectEveryHandleClosedOnce(events);
    int tokens = 0;
    int snapshots = 0;
    for (const Event& event : events) {
        // The comparison adds 1 or 0. The process in the Windows directory adds no token, which
        // shows that its path is judged before its user is read.
        tokens += event.kind == EventKind::OpenToken;
        snapshots += event.kind == EventKind::OpenSnapshot;
    }
    EXPECT_EQ(3, tokens) << "own user, then the launcher through each of its two handles";
    EXPECT_EQ(1, snapshots);
    const std::vector<size_t> queryClosed = ClosesOf(events, query.handle, launcherOpens[0]);
    const std::vector<size_t> terminateClosed = ClosesOf(events, terminate.handle, launcherOpens[1]);
    ASSERT_EQ(1u, queryClosed.size());
    ASSERT_EQ(1u, terminateClosed.size());
    // Windows does not give a process id to a new process while a handle to the old one is open.
    // Holding the query handle across the second open therefore keeps the id on the process that
    // was checked.
    EXPECT_LT(launcherOpens[1], queryClosed[0]) << "the query handle was closed before the second open";
    EXPECT_LT(terminateClosed[0], queryClosed[0]) << "the query handle was closed before the terminating one";

    ordinary.Stop();
    inWindows.Stop();
}

// One fault and the full expected outcome for target 0. The error is used by the faults that fail
// with the row's code; others set their own code or need none, and those rows leave it at 0.
struct FaultRow {
    const char* comment;
    Fault fault;
    DWORD error;
    DWORD startTotal;
    SweepCount tally;    // SweepTally[0] afterwards
    const wchar_t* line; // StatusLines[0]; the others read NOTHING_RUNNING unless this is an early text
    bool ended;          // the launcher process has ended
    LONG recorded;       // entries in the register
    DWORD total;         // TerminationTotals[0] afterwards
    int opens;           // OpenProcess calls naming the launcher, failed ones included
};

const wchar_t RESTRICTED[] = L"권한 제한 1개";
const wchar_t FAILED[] = L"확인·종료 실패 1개";

// The last column shows how far the sweep got: 0 means it stopped before opening the launcher, 1
// that it gave up on the query handle, 2 that it reached the terminating one. Token and
// second-path failures count as restricted whatever their code. Totals stop at the limit:
// 4294967294 becomes 4294967295, and 4294967295 stays.
const FaultRow FAULT_ROWS[] = {
    // clang-format off
    {"a launcher of this user and session", Fault::None, 0, 0, {1, 0, 0}, ONE_TERMINATED, true, 1, 1, 2},
    {"a total at the limit stays there", Fault::None, 0, 4294967295u, {1, 0, 0}, L"종료 요청 1개 · 종료 요청 누적 4294967295회", true, 1, 4294967295u, 2},
    {"a total one below the limit reaches it", Fault::None, 0, 4294967294u, {1, 0, 0}, L"종료 요청 1개 · 종료 요청 누적 4294967295회", true, 1, 4294967295u, 2},
    {"another user's process", Fault::ForeignUserFirst, 0, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 1},
    {"the user changes between the two opens", Fault::ForeignUserSecond, 0, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 2},
    {"another session", Fault::OtherSession, 0, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 0},
    {"the session changes between the two opens", Fault::SessionChangesLater, 0, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 2},
    {"the tool runs in session 0", Fault::OwnSessionZero, 0, 0, {0, 0, 0}, L"현재 사용자·세션 확인 실패", false, 0, 0, 0},
    {"the tool's session cannot be read", Fault::OwnSessionFails, 0, 0, {0, 0, 0}, L"현재 사용자·세션 확인 실패", false, 0, 0, 0},
    {"the tool's own token cannot be read", Fault::OwnTokenFails, 0, 0, {0, 0, 0}, L"현재 사용자·세션 확인 실패", false, 0, 0, 0},
    {"query open denied", Fault::OpenFirstFails, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 1},
    {"query open: the id names no process any more", Fault::OpenFirstFails, ERROR_INVALID_PARAMETER, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 1},
    {"query open fails otherwise", Fault::OpenFirstFails, ERROR_NOT_ENOUGH_MEMORY, 0, {0, 0, 1}, FAILED, false, 0, 0, 1},
    {"terminating open denied", Fault::OpenSecondFails, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"terminating open without the privilege", Fault::OpenSecondFails, ERROR_PRIVILEGE_NOT_HELD, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"token unreadable through the query handle", Fault::TokenFirstFails, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 1},
    {"token unreadable for another reason is restricted too", Fault::TokenFirstFails, ERROR_GEN_FAILURE, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 1},
    {"token unreadable through the terminating handle", Fault::TokenSecondFails, ERROR_GEN_FAILURE, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"first path unreadable, counted by its error", Fault::PathFirstFails, ERROR_GEN_FAILURE, 0, {0, 0, 1}, FAILED, false, 0, 0, 1},
    {"first path denied", Fault::PathFirstFails, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 1},
    {"first path reported with no characters", Fault::PathFirstEmpty, 0, 0, {0, 0, 1}, FAILED, false, 0, 0, 1},
    {"second path unreadable is restricted whatever the error", Fault::PathSecondFails, ERROR_GEN_FAILURE, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"the path changes between the two opens", Fault::PathChangesSecond, 0, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 2},
    {"the path differs only in letter case", Fault::PathCaseChangesSecond, 0, 0, {1, 0, 0}, ONE_TERMINATED, true, 1, 1, 2},
    {"the process ended between the checks", Fault::ExitedBeforeTerminate, 0, 0, {0, 0, 0}, NOTHING_RUNNING, false, 0, 0, 2},
    {"exit code denied", Fault::ExitCodeFails, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"exit code unreadable otherwise", Fault::ExitCodeFails, ERROR_GEN_FAILURE, 0, {0, 0, 1}, FAILED, false, 0, 0, 2},
    {"termination fails after the process has ended", Fault::TerminateFailsAfterExit, 0, 3, {0, 0, 0}, L"실행 중인 대상 없음 · 종료 요청 누적 3회", true, 0, 3, 2},
    {"termination denied while it runs", Fault::TerminateFails, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"termination fails otherwise while it runs", Fault::TerminateFails, ERROR_GEN_FAILURE, 2, {0, 0, 1}, L"확인·종료 실패 1개 · 종료 요청 누적 2회", false, 0, 2, 2},
    {"termination denied and the re-check fails: the termination's error counts", Fault::TerminateAndRecheckFail, ERROR_ACCESS_DENIED, 0, {0, 1, 0}, RESTRICTED, false, 0, 0, 2},
    {"no snapshot", Fault::NoSnapshot, 0, 0, {0, 0, 0}, L"프로세스 목록 확인 실패", false, 0, 0, 0},
    {"the walk ends with another error: terminations stay done and counted in the total", Fault::WalkBroken, ERROR_BAD_LENGTH, 0, {1, 0, 0}, L"프로세스 목록 확인 미완료", true, 1, 1, 2},
    // clang-format on
};

// Recognises the texts that replace all three lines when a sweep cannot start or finish its walk.
// The caller then expects the same text on the other two lines rather than the idle one.
bool IsEarlyText(const wchar_t* line) {
    return std::wcscmp(line, SWEEP_IDENTITY_FAILED_TEXT) == 0 ||
           std::wcscmp(line, SWEEP_SNAPSHOT_FAILED_TEXT) == 0 ||
           std::wcscmp(line, SWEEP_WALK_INCOMPLETE_TEXT) == 0;
}

TEST_F(SweepTest, FaultsWineCannotProduceAreCountedOrSkipped) {
    int rowNumber = 0;
    for (const FaultRow& row : FAULT_ROWS) {
        SCOPED_TRACE(row.comment);
        ResetSweepState();
        // Has to follow ResetSweepState(), which sets the totals to 0.
        TerminationTotals[0] = row.startTotal;
        support::FixtureProcess launcher;
        // Every row gets its own launcher in its own folder, since some rows end it and the
        // register is checked by path.
        ASSERT_TRUE(
            StartListed(launcher, scratch_.Join(L"row" + std::to_wstring(++rowNumber)), L"GameHub.exe"));
        {
            Fakes fakes(row.fault, row.error, &launcher);
            ASSERT_TRUE(fakes.Applied());
            SweepTargets();
            int opens = 0;
            for (const Event& event : g.events) {
                // Failed opens are in the log as well, so a denied query open counts as 1.
                opens += event.kind == EventKind::OpenProcess && event.processId == g.launcherId;
            }
            EXPECT_EQ(row.opens, opens) << "OpenProcess calls for the launcher";
            // On every row, not only where the launcher ends: a handle left open here would be left open
            // on every sweep, every two seconds, for as long as the process runs.
            EXPECT_TRUE(g.live.empty()) << g.live.size() << " handles left open";
            ExpectEveryHandleClosedOnce(g.events);
        }
        // The tally is checked apart from the line, because an early text hides it. After the
        // broken walk the line names the incomplete list while the tally still holds one
        // termination.
        EXPECT_EQ(row.tally.terminated, SweepTally[0].terminated);
        EXPECT_EQ(row.tally.restricted, SweepTally[0].restricted);
        EXPECT_EQ(row.tally.failed, SweepTally[0].failed);
        const wchar_t* others = IsEarlyText(row.line) ? row.line : NOTHING_RUNNING;
        ExpectLines(row.line, others, others);
        EXPECT_EQ(row.total, TerminationTotals[0]);
        EXPECT_EQ(0u, TerminationTotals[1] + TerminationTotals[2]);
        EXPECT_EQ(row.recorded, TerminatedExecutables.count);
        if (row.ended) {
            ExpectEndedWithZero(launcher);
        } else {
            // This also catches a process that was ended although the sweep reported a restriction
            // or a failure.
            EXPECT_TRUE(launcher.IsRunning());
        }
        if (row.recorded > 0) {
            ExpectRecorded(launcher.ImagePath(), 0);
        }
        launcher.Stop();
    }
}

// A GameHub file name at a path that shortcuts gave to PromotionHub: before the path is read, counts go
// to the name's target; afterwards to the path's.
TEST_F(SweepTest, CountsGoToTheNameTargetUntilThePathIsKnown) {
    struct Row {
        Fault fault;
        DWORD error;
        TargetIndex countedAs;
        const char* comment;
    };
    const Row rows[] = {
        {Fault::OpenFirstFails, ERROR_ACCESS_DENIED, 0, "the query open, by the name"},
        {Fault::PathFirstFails, ERROR_ACCESS_DENIED, 0, "the first path, by the name"},
        {Fault::TokenFirstFails, ERROR_ACCESS_DENIED, 1, "the token, by the path"},
        {Fault::OpenSecondFails, ERROR_ACCESS_DENIED, 1, "the terminating open, by the path"},
        {Fault::TerminateFails, ERROR_ACCESS_DENIED, 1, "the termination, by the path"},
    };
    // One launcher serves all rows, because none of these faults lets it be terminated; the check
    // at the end of each row confirms that.
    support::FixtureProcess launcher;
    const std::wstring folder = scratch_.Join(L"Promo");
    ASSERT_TRUE(StartListed(launcher, folder, L"GameHub.exe"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        ResetSweepState();
        // Needed in every row, since the reset above empties the list. It gives target 1 a path
        // whose file name belongs to target 0, so the target that receives the count reveals
        // whether name or path decided.
        Discover(folder + L"\\GameHub.exe", 1);
        {
            Fakes fakes(row.fault, row.error, &launcher);
            ASSERT_TRUE(fakes.Applied());
            SweepTargets();
        }
        for (TargetIndex target = 0; target < TARGET_COUNT; ++target) {
            SCOPED_TRACE(target);
            // Exactly one target may show the restriction. Checking the other two as well catches
            // a count that was made for both the name's and the path's target.
            EXPECT_EQ(target == row.countedAs ? 1u : 0u, SweepTally[target].restricted);
            EXPECT_EQ(std::wstring(target == row.countedAs ? RESTRICTED : NOTHING_RUNNING),
                      StatusLines[target]);
        }
        EXPECT_TRUE(launcher.IsRunning());
    }
    launcher.Stop();
}

// Calls the two query helpers directly, first on live processes and then with a NULL handle. A
// return of 1 means success and 0 failure.
TEST_F(SweepTest, QueryImagePathReportsTheWin32PathAndWritesIt) {
    support::FixtureProcess launcher;
    ASSERT_TRUE(StartListed(launcher, scratch_.Join(L"Path"), L"Netplay.exe"));
    std::wmemset(ProbeImagePath, L'#', IMAGE_PATH_CAPACITY);
    ASSERT_EQ(1, QueryImagePath(launcher.Handle(), ProbeImagePath));
    EXPECT_TRUE(SamePath(launcher.ImagePath(), ProbeImagePath)) << std::wstring(ProbeImagePath, 80).c_str();

    TokenUserBuffer own, theirs;
    // Both buffers start with the same nonzero filler, so the comparison depends on what
    // QueryProcessUser wrote into each. The launcher was started by this test and must have the
    // same user.
    std::memset(&own, 0x5a, sizeof own);
    std::memset(&theirs, 0x5a, sizeof theirs);
    ASSERT_EQ(1, QueryProcessUser(GetCurrentProcess(), &own));
    ASSERT_EQ(1, QueryProcessUser(launcher.Handle(), &theirs));
    EXPECT_TRUE(EqualSid(own.user.User.Sid, theirs.user.User.Sid));

    launcher.Stop();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0, QueryProcessUser(NULL, &own));
    // A marker that Windows itself would not set. If it is still there after the failure,
    // QueryImagePath left no error code, and the sweep would classify the failure by a stale one.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0, QueryImagePath(NULL, ProbeImagePath));
    EXPECT_NE(0xdeadbeefu, GetLastError());
}

} // namespace
