// The window watch, in this process's main window, against real windows of other processes: a launcher
// that shows a window is ended by one sweep of the watch, with the 2-second tick held off so that nothing
// else can have ended it, also while the archive question is open; windows arriving together give one
// sweep; a decoy of another session or user is judged and swept, and left running; an ordinary process's
// windows bring no sweep; with auto-termination off, or without the hook, nothing is ended; only the creation
// of a top-level window is judged; and a process id that passes to a new process is judged afresh.
//
// Sweeps are counted where RefreshStatus writes the first status label.
#include "app/app.h"
#include "archive/archive.h"
#include "sweep/sweep.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Long enough that no tick comes during a test.
const UINT HELD_OFF_PERIOD_MS = 3600 * 1000;
// Generous bounds for a loaded machine; with the tick held off they do not decide what ended a launcher.
const DWORD END_TIMEOUT_MS = 10000;
const DWORD IDLE_TIMEOUT_MS = 10000;
// How long the events of windows already shown are given to arrive when nothing is to happen.
const DWORD SETTLE_MS = 400;

int Sweeps;
DWORD DecoyProcessId;

decltype(&SetTimer) RealSetTimer;
decltype(&SetWindowTextW) RealSetWindowText;
decltype(&ProcessIdToSessionId) RealProcessIdToSessionId;

UINT_PTR WINAPI HoldingOffSetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure) {
    return RealSetTimer(window, id, id == ID_SWEEP_TIMER ? HELD_OFF_PERIOD_MS : elapseMs, procedure);
}

BOOL WINAPI CountingSetWindowText(HWND window, LPCWSTR text) {
    if (window == StatusLabels[0]) {
        ++Sweeps;
    }
    return RealSetWindowText(window, text);
}

// The decoy runs in another session; every other process in its real one.
BOOL WINAPI DecoySessionId(DWORD processId, DWORD* sessionId) {
    if (!RealProcessIdToSessionId(processId, sessionId)) {
        return FALSE;
    }
    if (processId == DecoyProcessId) {
        *sessionId += 1;
    }
    return TRUE;
}

// The decoy runs as another user (LocalSystem): its token is the one opened last for it.
SID LocalSystemSid = {SID_REVISION, 1, {SECURITY_NT_AUTHORITY}, {SECURITY_LOCAL_SYSTEM_RID}};
HANDLE DecoyToken;
decltype(&OpenProcessToken) RealOpenProcessToken;
decltype(&GetTokenInformation) RealGetTokenInformation;

BOOL WINAPI DecoyOpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    if (!RealOpenProcessToken(process, access, token)) {
        return FALSE;
    }
    DecoyToken = GetProcessId(process) == DecoyProcessId ? *token : NULL;
    return TRUE;
}

BOOL WINAPI DecoyGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID information,
                                     DWORD informationBytes, DWORD* returnedBytes) {
    if (!RealGetTokenInformation(token, type, information, informationBytes, returnedBytes)) {
        return FALSE;
    }
    if (token == DecoyToken && type == TokenUser) {
        static_cast<TOKEN_USER*>(information)->User.Sid = &LocalSystemSid;
    }
    return TRUE;
}

HWINEVENTHOOK WINAPI FailingSetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) {
    SetLastError(ERROR_HOOK_TYPE_NOT_ALLOWED);
    return NULL;
}

// A hook that is held but delivers nothing, so that the test alone calls the watch's callback.
HWINEVENTHOOK WINAPI SilentSetWinEventHook(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD) {
    return reinterpret_cast<HWINEVENTHOOK>(static_cast<INT_PTR>(0x5157));
}

BOOL WINAPI SilentUnhookWinEvent(HWINEVENTHOOK hook) {
    return hook == reinterpret_cast<HWINEVENTHOOK>(static_cast<INT_PTR>(0x5157));
}

bool TakeQuitMessage() {
    MSG message;
    bool found = false;
    while (PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        found = true;
    }
    return found;
}

bool ReadCreationTime(HANDLE process, FILETIME* created) {
    FILETIME exited, kernel, user;
    // Wine can report 0x5555555555555555 for a process read just after its start.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!GetProcessTimes(process, created, &exited, &kernel, &user)) {
            return false;
        }
        if (created->dwLowDateTime != 0x55555555 || created->dwHighDateTime != 0x55555555) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

FILETIME SecondsEarlier(const FILETIME& time, int seconds) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    value.QuadPart -= static_cast<ULONGLONG>(seconds) * 10000000ULL;
    FILETIME earlier;
    earlier.dwLowDateTime = value.LowPart;
    earlier.dwHighDateTime = value.HighPart;
    return earlier;
}

// A copy of the window-showing launcher fixture, started suspended so that the test can arrange the
// watch's memory of its id before its first window; Resume lets it show the window.
class SuspendedLauncher {
  public:
    ~SuspendedLauncher() {
        if (process_ != NULL) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, 5000);
            CloseHandle(process_);
        }
        if (thread_ != NULL) {
            CloseHandle(thread_);
        }
    }

    bool Start(const std::wstring& folder, const std::wstring& fileName) {
        if (!support::MakeFolders(folder)) {
            return false;
        }
        std::wstring path = folder + L"\\" + fileName;
        if (!CopyFileW(support::BinPath(L"qc_window_launcher.exe").c_str(), path.c_str(), FALSE)) {
            return false;
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started;
        std::vector<wchar_t> commandLine(path.begin(), path.end());
        commandLine.push_back(L'\0');
        if (!CreateProcessW(path.c_str(), commandLine.data(), NULL, NULL, FALSE, CREATE_SUSPENDED, NULL,
                            folder.c_str(), &startup, &started)) {
            return false;
        }
        process_ = started.hProcess;
        thread_ = started.hThread;
        processId_ = started.dwProcessId;
        return true;
    }

    bool Resume() const {
        return ResumeThread(thread_) != static_cast<DWORD>(-1);
    }

    HANDLE Handle() const {
        return process_;
    }
    DWORD ProcessId() const {
        return processId_;
    }

  private:
    HANDLE process_ = NULL;
    HANDLE thread_ = NULL;
    DWORD processId_ = 0;
};

class WindowWatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        AppInstance = GetModuleHandleW(NULL);
        CreateFonts();
        ASSERT_NE(0, RegisterMainWindowClass());
        // The Windows directory and the discovered list, as at start-up.
        RefreshLocations();
    }

    static void TearDownTestSuite() {
        UnregisterClassW(MAIN_WINDOW_CLASS, AppInstance);
        DeleteFonts();
    }

    WindowWatchTest()
        : setTimer_("user32.dll", "SetTimer", reinterpret_cast<const void*>(&HoldingOffSetTimer)),
          setWindowText_("user32.dll", "SetWindowTextW",
                         reinterpret_cast<const void*>(&CountingSetWindowText)) {
        RealSetTimer = setTimer_.Original<decltype(&SetTimer)>();
        RealSetWindowText = setWindowText_.Original<decltype(&SetWindowTextW)>();
    }

    void SetUp() override {
        ASSERT_TRUE(setTimer_.Applied());
        ASSERT_TRUE(setWindowText_.Applied());
        ASSERT_TRUE(scratch_.Created());
        std::memset(&JudgedProcesses, 0, sizeof JudgedProcesses);
        std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
        MoveInProgress = 0;
        window_ = CreateMainWindow();
        ASSERT_NE(nullptr, window_);
        MainWindow = window_;
        SetAutoTerminate(window_, 1);
        ASSERT_EQ(1, AutoTerminateOn);
        Sweeps = 0;
    }

    void TearDown() override {
        if (IsWindow(window_)) {
            DestroyWindow(window_);
        }
        TakeQuitMessage();
        MainWindow = NULL;
        EXPECT_EQ(nullptr, WindowWatchHook) << "the hook outlived the window";
        std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
    }

    // Starts a copy of the window-showing launcher as folder\fileName, with `windows` top-level windows.
    static bool StartLauncher(support::FixtureProcess* process, const std::wstring& folder,
                              const std::wstring& fileName, int windows = 1) {
        SetEnvironmentVariableW(L"QC_LAUNCHER_WINDOWS", std::to_wstring(windows).c_str());
        bool started = process->Start(folder, fileName, support::BinPath(L"qc_window_launcher.exe"));
        SetEnvironmentVariableW(L"QC_LAUNCHER_WINDOWS", NULL);
        return started;
    }

    // Without dispatching this thread's messages: the launcher has created and shown its windows.
    static bool WaitUntilShown(HANDLE process) {
        return WaitForInputIdle(process, IDLE_TIMEOUT_MS) == 0;
    }

    static bool PumpUntilEnded(HANDLE process) {
        return support::PumpUntil([process] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; },
                                  END_TIMEOUT_MS);
    }

    // Lets any sweep the watch may still have armed come due.
    static void PumpPastTheWatchInterval() {
        support::PumpFor(3 * WATCH_INTERVAL_MS);
    }

    support::ImportPatch setTimer_;
    support::ImportPatch setWindowText_;
    support::TempFolder scratch_{L"C:"};
    HWND window_ = NULL;
};

TEST_F(WindowWatchTest, ALauncherShowingAWindowIsEndedByOneSweepOfTheWatch) {
    const DWORD totalBefore = TerminationTotals[0];
    support::FixtureProcess launcher;
    ASSERT_TRUE(StartLauncher(&launcher, scratch_.Join(L"GameHub"), L"GameHub.exe"));
    ASSERT_TRUE(PumpUntilEnded(launcher.Handle())) << "the launcher's window did not end it";
    EXPECT_EQ(0u, launcher.ExitCode());
    PumpPastTheWatchInterval();
    EXPECT_EQ(1, Sweeps);
    // The sweep is the timer's: counted, shown and registered.
    EXPECT_EQ(totalBefore + 1, TerminationTotals[0]);
    EXPECT_EQ(std::wstring(StatusLines[0]), support::WindowText(StatusLabels[0]));
    EXPECT_NE(std::wstring::npos, support::WindowText(StatusLabels[0]).find(L"종료 요청 1개"));
    ASSERT_EQ(1, TerminatedExecutables.count);
    EXPECT_EQ(launcher.ImagePath(), TerminatedExecutables.entries[0].imagePath);
}

// Three launchers whose windows appeared while this thread dispatched no messages: their events are in
// before the watch's timer can come due, and all three end in one sweep.
TEST_F(WindowWatchTest, WindowsOfSeveralLaunchersArrivingTogetherGiveOneSweep) {
    const wchar_t* const names[] = {L"GameHub.exe", L"PromotionHub.exe", L"Netplay.exe"};
    support::FixtureProcess launchers[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(StartLauncher(&launchers[i], scratch_.Join(L"L" + std::to_wstring(i)), names[i]));
    }
    // Wine's WaitForInputIdle takes the events (sent messages) but dispatches no timer; one that has
    // ended already returns at once.
    for (support::FixtureProcess& launcher : launchers) {
        WaitUntilShown(launcher.Handle());
    }
    for (support::FixtureProcess& launcher : launchers) {
        SCOPED_TRACE(testing::PrintToString(launcher.ImagePath()));
        EXPECT_TRUE(PumpUntilEnded(launcher.Handle()));
    }
    PumpPastTheWatchInterval();
    EXPECT_EQ(1, Sweeps);
}

enum class Decoy { OtherSession, OtherUser };

struct DecoyRow {
    const char* comment;
    Decoy decoy;
    const wchar_t* fileName;
    TargetIndex target;
};

// The watch judges by name and path alone, so the decoy's window brings a sweep; the sweep's own rules
// leave a process of another session or another user alone.
TEST_F(WindowWatchTest, ADecoyOfAnotherSessionOrUserShowingAWindowIsSweptAndLeftRunning) {
    const DecoyRow rows[] = {
        {"another session", Decoy::OtherSession, L"PromotionHub.exe", 1},
        {"another user", Decoy::OtherUser, L"Netplay.exe", 2},
    };
    for (const DecoyRow& row : rows) {
        SCOPED_TRACE(row.comment);
        std::unique_ptr<support::ImportPatch> sessions, tokens, tokenInformation;
        if (row.decoy == Decoy::OtherSession) {
            sessions.reset(new support::ImportPatch("kernel32.dll", "ProcessIdToSessionId",
                                                    reinterpret_cast<const void*>(&DecoySessionId)));
            ASSERT_TRUE(sessions->Applied());
            RealProcessIdToSessionId = sessions->Original<decltype(&ProcessIdToSessionId)>();
        } else {
            tokens.reset(new support::ImportPatch(nullptr, "OpenProcessToken",
                                                  reinterpret_cast<const void*>(&DecoyOpenProcessToken)));
            tokenInformation.reset(new support::ImportPatch(
                nullptr, "GetTokenInformation", reinterpret_cast<const void*>(&DecoyGetTokenInformation)));
            ASSERT_TRUE(tokens->Applied());
            ASSERT_TRUE(tokenInformation->Applied());
            RealOpenProcessToken = tokens->Original<decltype(&OpenProcessToken)>();
            RealGetTokenInformation = tokenInformation->Original<decltype(&GetTokenInformation)>();
        }
        Sweeps = 0;
        const DWORD totalBefore = TerminationTotals[row.target];
        SuspendedLauncher decoy;
        ASSERT_TRUE(decoy.Start(scratch_.Join(L"Decoy"), row.fileName));
        DecoyProcessId = decoy.ProcessId();
        ASSERT_TRUE(decoy.Resume());
        ASSERT_TRUE(WaitUntilShown(decoy.Handle()));
        ASSERT_TRUE(support::PumpUntil([] { return Sweeps > 0; }, END_TIMEOUT_MS))
            << "the decoy's window was not judged";
        PumpPastTheWatchInterval();
        DecoyProcessId = 0;
        EXPECT_EQ(1, Sweeps);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(decoy.Handle(), 0)) << "the decoy was terminated";
        EXPECT_EQ(totalBefore, TerminationTotals[row.target]);
        EXPECT_EQ(0, TerminatedExecutables.count);
    }
}

// The ordinary process's forty windows come before the launcher's one, and events arrive in order: once
// the launcher has ended, every one of them has been seen.
TEST_F(WindowWatchTest, AnOrdinaryProcessShowingManyWindowsBringsNoSweep) {
    support::FixtureProcess ordinary, launcher;
    ASSERT_TRUE(StartLauncher(&ordinary, scratch_.Join(L"Tools"), L"NetplayChat.exe", 40));
    ASSERT_TRUE(WaitUntilShown(ordinary.Handle()));
    PumpPastTheWatchInterval();
    EXPECT_EQ(0, Sweeps) << "the ordinary process's windows swept";
    ASSERT_TRUE(StartLauncher(&launcher, scratch_.Join(L"Netplay"), L"Netplay.exe"));
    ASSERT_TRUE(PumpUntilEnded(launcher.Handle()));
    PumpPastTheWatchInterval();
    EXPECT_EQ(1, Sweeps) << "only the launcher's window sweeps";
    EXPECT_TRUE(ordinary.IsRunning());
    FILETIME created;
    ASSERT_TRUE(ReadCreationTime(ordinary.Handle(), &created));
    EXPECT_TRUE(IsJudgedProcess(ordinary.ProcessId(), &created)) << "the ordinary process was never judged";
}

struct OffRow {
    const char* comment;
    bool byCheckBox; // unticking the box, or the state an uninstall or a restore sets
};

// Off, the watch ends nothing; switched on again, the next launcher's window ends both.
TEST_F(WindowWatchTest, WithAutoTerminationOffAWindowEndsNothing) {
    const OffRow rows[] = {
        {"the box unticked", true},
        {"switched off as for an uninstall or a restore", false},
    };
    for (const OffRow& row : rows) {
        SCOPED_TRACE(row.comment);
        if (row.byCheckBox) {
            SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
        } else {
            SetAutoTerminate(window_, 0);
        }
        ASSERT_EQ(0, AutoTerminateOn);
        Sweeps = 0;
        support::FixtureProcess first, second;
        ASSERT_TRUE(StartLauncher(&first, scratch_.Join(L"First"), L"GameHub.exe"));
        ASSERT_TRUE(WaitUntilShown(first.Handle()));
        support::PumpFor(SETTLE_MS);
        EXPECT_TRUE(first.IsRunning()) << "ended while auto-termination is off";
        EXPECT_EQ(0, Sweeps);

        SetAutoTerminate(window_, 1);
        ASSERT_TRUE(StartLauncher(&second, scratch_.Join(L"Second"), L"GameHub.exe"));
        EXPECT_TRUE(PumpUntilEnded(second.Handle())) << "the watch did not come back on";
        EXPECT_TRUE(first.WaitForExit(0)) << "the watch's sweep is a whole sweep";
        PumpPastTheWatchInterval();
        EXPECT_EQ(1, Sweeps);
    }
}

// Without the hook the tool is what it was: the box ticked, the timer running, no warning, and a
// launcher's window ends nothing before the tick.
TEST_F(WindowWatchTest, WithoutTheHookTheTimerAloneWorksAndNothingIsSaid) {
    SetAutoTerminate(window_, 0);
    support::ImportPatch hook("user32.dll", "SetWinEventHook",
                              reinterpret_cast<const void*>(&FailingSetWinEventHook));
    ASSERT_TRUE(hook.Applied());
    support::MessageBoxAnswerer answerer(window_, IDOK, SETTLE_MS);
    SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
    EXPECT_FALSE(answerer.Result().seen) << "a box was shown";
    EXPECT_EQ(1, AutoTerminateOn);
    EXPECT_EQ(BST_CHECKED, SendMessageW(AutoTerminateCheck, BM_GETCHECK, 0, 0));
    EXPECT_EQ(nullptr, WindowWatchHook);
    EXPECT_EQ(1, Sweeps) << "ticking the box sweeps once, as it always did";

    support::FixtureProcess launcher;
    ASSERT_TRUE(StartLauncher(&launcher, scratch_.Join(L"GameHub"), L"GameHub.exe"));
    ASSERT_TRUE(WaitUntilShown(launcher.Handle()));
    support::PumpFor(SETTLE_MS);
    EXPECT_TRUE(launcher.IsRunning());
    EXPECT_EQ(1, Sweeps);
    // The timer is the one that runs: its tick, sent here, ends the launcher.
    SendMessageW(window_, WM_TIMER, ID_SWEEP_TIMER, 0);
    EXPECT_TRUE(launcher.WaitForExit(END_TIMEOUT_MS));
}

// While the archive question is open, the box's modal loop takes the watch's events and its timer: a
// launcher that shows a window then is ended at once, and, as with the tick, the sweep leaves the
// register the dialog is walking as it is.
TEST_F(WindowWatchTest, ALauncherShowingAWindowWhileTheArchiveQuestionIsOpenIsEnded) {
    support::FixtureProcess earlier;
    ASSERT_TRUE(earlier.Start(scratch_.Join(L"Earlier"), L"GameHub.exe"));
    RefreshStatus();
    ASSERT_TRUE(earlier.WaitForExit(END_TIMEOUT_MS));
    ASSERT_EQ(1, TerminatedExecutables.count);
    Sweeps = 0;

    struct Conversation {
        std::wstring folder;
        bool startedWhileOpen = false;
        bool endedWhileOpen = false;
    } conversation;
    conversation.folder = scratch_.Join(L"Netplay");
    HANDLE answering = CreateThread(
        NULL, 0,
        [](LPVOID parameter) -> DWORD {
            Conversation* talk = static_cast<Conversation*>(parameter);
            HWND box = NULL;
            for (int round = 0; round < 1000 && box == NULL; ++round) {
                box = support::FindVisibleWindow(GetCurrentProcessId(), L"#32770", true, MainWindow);
                Sleep(10);
            }
            if (box == NULL) {
                return 1;
            }
            support::FixtureProcess launcher;
            talk->startedWhileOpen = StartLauncher(&launcher, talk->folder, L"Netplay.exe");
            talk->endedWhileOpen = talk->startedWhileOpen && launcher.WaitForExit(END_TIMEOUT_MS);
            PostMessageW(box, WM_COMMAND, IDNO, 0);
            return 0;
        },
        &conversation, 0, NULL);
    ASSERT_NE(nullptr, answering);
    SendMessageW(ArchiveButton, BM_CLICK, 0, 0);
    WaitForSingleObject(answering, END_TIMEOUT_MS * 2);
    CloseHandle(answering);
    EXPECT_TRUE(conversation.startedWhileOpen);
    EXPECT_TRUE(conversation.endedWhileOpen) << "the launcher outlived the open question";
    // The archive command's own sweep, then the watch's inside the box.
    EXPECT_EQ(2, Sweeps);
    EXPECT_EQ(1, TerminatedExecutables.count) << "a sweep inside the dialog changed the register";
    EXPECT_EQ(0, MoveInProgress);
}

enum class Which { TopLevel, Button, None };

struct EventRow {
    const char* comment;
    DWORD event;
    Which window;
    LONG objectId;
    LONG childId;
    bool sweeps;
};

// The events are handed to the callback directly, with the windows of a running launcher: only the
// creation of its top-level window, the last row, is judged and sweeps.
TEST_F(WindowWatchTest, OnlyTheCreationOfATopLevelWindowIsJudged) {
    SetAutoTerminate(window_, 0);
    support::ImportPatch hook("user32.dll", "SetWinEventHook",
                              reinterpret_cast<const void*>(&SilentSetWinEventHook));
    support::ImportPatch unhook("user32.dll", "UnhookWinEvent",
                                reinterpret_cast<const void*>(&SilentUnhookWinEvent));
    ASSERT_TRUE(hook.Applied());
    ASSERT_TRUE(unhook.Applied());
    SetAutoTerminate(window_, 1);
    ASSERT_NE(nullptr, WindowWatchHook);
    support::FixtureProcess launcher;
    ASSERT_TRUE(StartLauncher(&launcher, scratch_.Join(L"GameHub"), L"GameHub.exe"));
    ASSERT_TRUE(WaitUntilShown(launcher.Handle()));
    HWND topLevel = support::FindVisibleWindow(launcher.ProcessId(), L"QcWindowLauncher", false, NULL);
    ASSERT_NE(nullptr, topLevel);
    HWND button = GetWindow(topLevel, GW_CHILD);
    ASSERT_NE(nullptr, button);
    DWORD threadId = GetWindowThreadProcessId(topLevel, NULL);

    // clang-format off
    const EventRow rows[] = {
        {"the window shown",                EVENT_OBJECT_SHOW,   Which::TopLevel, OBJID_WINDOW, CHILDID_SELF, false},
        {"its client area created",         EVENT_OBJECT_CREATE, Which::TopLevel, OBJID_CLIENT, CHILDID_SELF, false},
        {"a child element of the window",   EVENT_OBJECT_CREATE, Which::TopLevel, OBJID_WINDOW, 1,            false},
        {"its button created",              EVENT_OBJECT_CREATE, Which::Button,   OBJID_WINDOW, CHILDID_SELF, false},
        {"no window",                       EVENT_OBJECT_CREATE, Which::None,     OBJID_WINDOW, CHILDID_SELF, false},
        {"the top-level window created",    EVENT_OBJECT_CREATE, Which::TopLevel, OBJID_WINDOW, CHILDID_SELF, true},
    };
    // clang-format on
    for (const EventRow& row : rows) {
        SCOPED_TRACE(row.comment);
        HWND window =
            row.window == Which::TopLevel ? topLevel : (row.window == Which::Button ? button : NULL);
        OnWindowCreated(WindowWatchHook, row.event, window, row.objectId, row.childId, threadId,
                        GetTickCount());
        if (row.sweeps) {
            EXPECT_TRUE(PumpUntilEnded(launcher.Handle()));
        }
        PumpPastTheWatchInterval();
        EXPECT_EQ(row.sweeps ? 1 : 0, Sweeps);
        EXPECT_EQ(row.sweeps, launcher.WaitForExit(0));
    }
    SetAutoTerminate(window_, 0);
}

struct ReuseRow {
    const char* comment;
    const wchar_t* fileName;
    bool ended;
};

// The id of the starting process is remembered first with an earlier creation time, as the previous
// process of that id left it.
TEST_F(WindowWatchTest, AnIdPassedToANewProcessIsJudgedAfresh) {
    const ReuseRow rows[] = {
        {"a launcher takes over the id of a judged process", L"GameHub.exe", true},
        {"an ordinary process takes over the id of a judged launcher", L"NetplayChat.exe", false},
    };
    for (const ReuseRow& row : rows) {
        SCOPED_TRACE(row.comment);
        Sweeps = 0;
        SuspendedLauncher process;
        ASSERT_TRUE(process.Start(scratch_.Join(L"Reuse"), row.fileName));
        FILETIME created;
        ASSERT_TRUE(ReadCreationTime(process.Handle(), &created));
        const FILETIME previous = SecondsEarlier(created, 30);
        RememberJudgedProcess(process.ProcessId(), &previous);
        ASSERT_TRUE(IsJudgedProcess(process.ProcessId(), &previous));
        ASSERT_FALSE(IsJudgedProcess(process.ProcessId(), &created));
        ASSERT_TRUE(process.Resume());
        ASSERT_TRUE(WaitUntilShown(process.Handle()) || row.ended);
        if (row.ended) {
            EXPECT_TRUE(PumpUntilEnded(process.Handle())) << "taken for the process judged before";
        } else {
            ASSERT_TRUE(support::PumpUntil([&] { return IsJudgedProcess(process.ProcessId(), &created); },
                                           END_TIMEOUT_MS))
                << "taken for the process judged before";
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.Handle(), 0));
        }
        PumpPastTheWatchInterval();
        EXPECT_EQ(row.ended ? 1 : 0, Sweeps);
        EXPECT_TRUE(IsJudgedProcess(process.ProcessId(), &created));
        EXPECT_FALSE(IsJudgedProcess(process.ProcessId(), &previous));
    }
}

// The memory of judged processes itself, with real ids and creation times of running processes.
TEST_F(WindowWatchTest, TheJudgedListKeepsTheNewestEntriesAndOneEntryAnId) {
    support::FixtureProcess first, second;
    ASSERT_TRUE(first.Start(scratch_.Join(L"A"), L"ordinary.exe"));
    ASSERT_TRUE(second.Start(scratch_.Join(L"B"), L"ordinary.exe"));
    FILETIME firstCreated, secondCreated;
    ASSERT_TRUE(ReadCreationTime(first.Handle(), &firstCreated));
    ASSERT_TRUE(ReadCreationTime(second.Handle(), &secondCreated));
    const FILETIME earlier = SecondsEarlier(firstCreated, 5);

    EXPECT_FALSE(IsJudgedProcess(first.ProcessId(), &firstCreated)) << "an empty list";
    RememberJudgedProcess(first.ProcessId(), &firstCreated);
    EXPECT_TRUE(IsJudgedProcess(first.ProcessId(), &firstCreated));
    EXPECT_FALSE(IsJudgedProcess(first.ProcessId(), &earlier)) << "the same id created at another time";
    EXPECT_FALSE(IsJudgedProcess(second.ProcessId(), &firstCreated)) << "another id created at that time";
    RememberJudgedProcess(first.ProcessId(), &earlier);
    EXPECT_EQ(1, JudgedProcesses.count) << "an id has one entry";
    EXPECT_TRUE(IsJudgedProcess(first.ProcessId(), &earlier));
    EXPECT_FALSE(IsJudgedProcess(first.ProcessId(), &firstCreated));
    RememberJudgedProcess(first.ProcessId(), &firstCreated);

    // Filling the list: the oldest entry gives way first, the others stay.
    RememberJudgedProcess(second.ProcessId(), &secondCreated);
    for (DWORD id = 1; id <= WATCH_JUDGED_CAPACITY - 2; ++id) {
        RememberJudgedProcess(0x40000000 + 4 * id, &secondCreated);
    }
    EXPECT_EQ(WATCH_JUDGED_CAPACITY, JudgedProcesses.count);
    EXPECT_TRUE(IsJudgedProcess(first.ProcessId(), &firstCreated));
    RememberJudgedProcess(0x50000000, &secondCreated);
    EXPECT_FALSE(IsJudgedProcess(first.ProcessId(), &firstCreated)) << "the oldest entry stayed";
    EXPECT_TRUE(IsJudgedProcess(second.ProcessId(), &secondCreated));
    EXPECT_TRUE(IsJudgedProcess(0x50000000, &secondCreated));
    RememberJudgedProcess(0x50000004, &secondCreated);
    EXPECT_FALSE(IsJudgedProcess(second.ProcessId(), &secondCreated)) << "the next oldest stayed";
    EXPECT_EQ(WATCH_JUDGED_CAPACITY, JudgedProcesses.count);
}

} // namespace
