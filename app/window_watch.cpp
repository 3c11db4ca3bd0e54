// The window watch: an out-of-context WinEvent hook on window creation. The first top-level window of a
// process decides: a launcher's brings the sweep forward, so that it ends as its window appears instead
// of at the next tick. The sweep itself, and every rule in it, is the timer's.
#include "app/app.h"
#include "sweep/sweep.h"

HWINEVENTHOOK WindowWatchHook;
LONG WatchSweepPending;
JudgedProcessList JudgedProcesses;

static HWND WatchWindow;
static DWORD LastWatchSweepTick;
// The image path of the process being judged; the sweep's own buffers are left to the sweep.
static wchar_t WatchImagePath[IMAGE_PATH_CAPACITY];

// Wine can report this creation time for a process read just after it started.
static const DWORD UNSET_TIME_PART = 0x55555555;

static int SameTime(const FILETIME* a, const FILETIME* b) {
    return a->dwLowDateTime == b->dwLowDateTime && a->dwHighDateTime == b->dwHighDateTime;
}

static LONG FindJudgedSlot(DWORD processId) {
    for (LONG slot = 0; slot < JudgedProcesses.count; ++slot) {
        if (JudgedProcesses.entries[slot].processId == processId) {
            return slot;
        }
    }
    return -1;
}

int IsJudgedProcess(DWORD processId, const FILETIME* created) {
    const LONG slot = FindJudgedSlot(processId);
    return slot >= 0 && SameTime(&JudgedProcesses.entries[slot].created, created);
}

static LONG FreeJudgedSlot() {
    if (JudgedProcesses.count < WATCH_JUDGED_CAPACITY) {
        return JudgedProcesses.count++;
    }
    const LONG slot = JudgedProcesses.next;
    JudgedProcesses.next = (slot + 1) % WATCH_JUDGED_CAPACITY;
    return slot;
}

void RememberJudgedProcess(DWORD processId, const FILETIME* created) {
    LONG slot = FindJudgedSlot(processId);
    if (slot < 0) {
        slot = FreeJudgedSlot();
    }
    JudgedProcesses.entries[slot].processId = processId;
    JudgedProcesses.entries[slot].created = *created;
}

static int ReadCreationTime(HANDLE process, FILETIME* created) {
    FILETIME exited, kernel, user;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!GetProcessTimes(process, created, &exited, &kernel, &user)) {
            return 0;
        }
        if (created->dwLowDateTime != UNSET_TIME_PART || created->dwHighDateTime != UNSET_TIME_PART) {
            return 1;
        }
    }
    return 0;
}

// The threads whose process has been judged, each held open: while the handle is held the id cannot
// pass to a thread of another process, so a later event of that id needs no look at its window.
struct KnownThread {
    DWORD threadId;
    HANDLE thread;
};

static const LONG KNOWN_THREAD_CAPACITY = 8;
static KnownThread KnownThreads[KNOWN_THREAD_CAPACITY];
static LONG NextKnownThread;

static int IsKnownThread(DWORD threadId) {
    for (LONG slot = 0; slot < KNOWN_THREAD_CAPACITY; ++slot) {
        if (KnownThreads[slot].thread != NULL && KnownThreads[slot].threadId == threadId) {
            return 1;
        }
    }
    return 0;
}

// Keeps the thread if it still belongs to the process, whose handle the caller holds open meanwhile.
static void RememberThread(DWORD threadId, DWORD processId) {
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (thread == NULL) {
        return;
    }
    if (GetProcessIdOfThread(thread) != processId) {
        CloseHandle(thread);
        return;
    }
    KnownThread* slot = &KnownThreads[NextKnownThread];
    NextKnownThread = (NextKnownThread + 1) % KNOWN_THREAD_CAPACITY;
    if (slot->thread != NULL) {
        CloseHandle(slot->thread);
    }
    slot->threadId = threadId;
    slot->thread = thread;
}

static void ForgetThreads() {
    for (LONG slot = 0; slot < KNOWN_THREAD_CAPACITY; ++slot) {
        if (KnownThreads[slot].thread != NULL) {
            CloseHandle(KnownThreads[slot].thread);
            KnownThreads[slot].thread = NULL;
        }
    }
    NextKnownThread = 0;
}

static int IsTargetImage(HANDLE process) {
    return QueryImagePath(process, WatchImagePath) && IsRealTarget(TargetFromImagePath(WatchImagePath));
}

// 1 when the process has not been judged before and its image path names a launcher, by the sweep's own
// identification. A process whose creation time cannot be read is judged at each of its windows. Only
// the thread of an ordinary process is held: a launcher's process is to go as soon as the sweep has
// terminated it.
static int IsNewTargetProcess(DWORD processId, DWORD threadId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) {
        return 0;
    }
    int target = 0;
    FILETIME created;
    if (!ReadCreationTime(process, &created)) {
        target = IsTargetImage(process);
    } else if (!IsJudgedProcess(processId, &created)) {
        RememberJudgedProcess(processId, &created);
        target = IsTargetImage(process);
        if (!target) {
            RememberThread(threadId, processId);
        }
    }
    CloseHandle(process);
    return target;
}

// The sweep runs from the window's WM_TIMER, where the 2-second tick runs it too: never from inside this
// callback, which also comes while the thread waits on a message sent to another thread. Events that
// arrive before it has run, or within WATCH_INTERVAL_MS of the previous watch sweep, join one sweep.
static void ScheduleWatchSweep() {
    if (WatchSweepPending) {
        return;
    }
    const DWORD sinceLastMs = GetTickCount() - LastWatchSweepTick;
    const UINT delayMs = sinceLastMs < WATCH_INTERVAL_MS ? static_cast<UINT>(WATCH_INTERVAL_MS - sinceLastMs)
                                                         : USER_TIMER_MINIMUM;
    WatchSweepPending = SetTimer(WatchWindow, ID_WATCH_TIMER, delayMs, NULL) != 0 ? 1 : 0;
}

void CALLBACK OnWindowCreated(HWINEVENTHOOK, DWORD event, HWND window, LONG objectId, LONG childId,
                              DWORD threadId, DWORD) {
    if (event != EVENT_OBJECT_CREATE || objectId != OBJID_WINDOW || childId != CHILDID_SELF) {
        return;
    }
    // Events already queued when the watch stopped still arrive.
    if (!AutoTerminateOn || WindowWatchHook == NULL || window == NULL) {
        return;
    }
    // Most windows come from threads seen before; each look at another process's window is a call to the
    // system.
    if (IsKnownThread(threadId)) {
        return;
    }
    // Top-level windows only: a child's process has shown its first window before it.
    if (GetAncestor(window, GA_ROOT) != window) {
        return;
    }
    DWORD processId = 0;
    const DWORD windowThreadId = GetWindowThreadProcessId(window, &processId);
    if (windowThreadId == 0 || processId == 0 || processId == GetCurrentProcessId()) {
        return;
    }
    if (IsNewTargetProcess(processId, windowThreadId)) {
        ScheduleWatchSweep();
    }
}

void OnWatchTimer(HWND window) {
    if (!WatchSweepPending) {
        return;
    }
    KillTimer(window, ID_WATCH_TIMER);
    WatchSweepPending = 0;
    LastWatchSweepTick = GetTickCount();
    if (AutoTerminateOn) {
        RefreshStatus();
    }
}

// Out of context, the events come to this thread through its message retrieval: nothing is loaded into
// other processes and no rights are needed. A hook that cannot be set leaves the timer alone at work.
void StartWindowWatch(HWND window) {
    WatchWindow = window;
    if (WindowWatchHook != NULL) {
        return;
    }
    WindowWatchHook = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, NULL, OnWindowCreated, 0, 0,
                                      WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
}

void StopWindowWatch(HWND window) {
    if (WindowWatchHook != NULL) {
        UnhookWinEvent(WindowWatchHook);
        WindowWatchHook = NULL;
    }
    ForgetThreads();
    if (WatchSweepPending) {
        KillTimer(window, ID_WATCH_TIMER);
        WatchSweepPending = 0;
    }
}
