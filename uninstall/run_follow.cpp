// The follow by parent id: the processes of a run that no job reports (an uninstaller started elevated,
// an elevated process or one that broke away from the job, a run whose job could not be made) are found
// in the process list as children of the run's processes. A process whose parent is alive and not part
// of the run is never part of it; one whose parent is gone counts only as a copy known by its bytes that
// started after the run began.
#include "uninstall/run_processes.h"

#include <tlhelp32.h>

#include <stddef.h>

// One process of the last snapshot and how far it has been judged in this look.
enum ListedState { LISTED_NEW, LISTED_LEFT, LISTED_JUDGED };
struct ListedProcess {
    DWORD processId;
    DWORD parentId;
    ListedState state;
};

static ListedProcess Listed[LISTED_PROCESS_CAPACITY];
static DWORD ListedCount;
// The ids judged for good, while they stay listed; the next look leaves them alone.
static DWORD JudgedIds[LISTED_PROCESS_CAPACITY];
static DWORD JudgedCount;

// The members of the run's job at the time of the look, which its port reports: the two counts of a
// JOBOBJECT_BASIC_PROCESS_ID_LIST fill the first word, the ids follow.
static ULONG_PTR JobMemberWords[1 + JOB_MEMBER_CAPACITY];
static DWORD JobMemberCount;
static_assert(offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) == sizeof(ULONG_PTR),
              "the ids follow the first word");

static HANDLE WaitHandles[MAXIMUM_WAIT_OBJECTS];

static void ReadJobMembers(HANDLE job) {
    JobMemberCount = 0;
    DWORD returnedBytes = 0;
    // ERROR_MORE_DATA still fills what fits.
    if (job == NULL || (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, JobMemberWords,
                                                   sizeof JobMemberWords, &returnedBytes) &&
                        GetLastError() != ERROR_MORE_DATA)) {
        return;
    }
    const DWORD listed = reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(JobMemberWords)->NumberOfProcessIdsInList;
    JobMemberCount = listed < JOB_MEMBER_CAPACITY ? listed : JOB_MEMBER_CAPACITY;
}

static int IsJobMember(DWORD processId) {
    for (DWORD i = 0; i < JobMemberCount; ++i) {
        if (JobMemberWords[1 + i] == processId) {
            return 1;
        }
    }
    return 0;
}

// The toolhelp list keeps its order from one snapshot to the next, so the id is looked for at its old
// place first.
static int WasJudged(DWORD processId, DWORD place) {
    if (place < JudgedCount && JudgedIds[place] == processId) {
        return 1;
    }
    for (DWORD i = 0; i < JudgedCount; ++i) {
        if (JudgedIds[i] == processId) {
            return 1;
        }
    }
    return 0;
}

// Lists the running processes into Listed; 0 when no snapshot can be taken.
static int ListProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ListedCount = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && ListedCount < LISTED_PROCESS_CAPACITY;
         more = Process32NextW(snapshot, &entry)) {
        ListedProcess* listed = &Listed[ListedCount];
        listed->processId = entry.th32ProcessID;
        listed->parentId = entry.th32ParentProcessID;
        const int known =
            WasJudged(entry.th32ProcessID, ListedCount) || FindRunProcess(entry.th32ProcessID) >= 0;
        listed->state = known ? LISTED_JUDGED : LISTED_NEW;
        ++ListedCount;
    }
    CloseHandle(snapshot);
    return 1;
}

DWORD ListedParentOf(DWORD processId) {
    if (!ListProcesses()) {
        return 0;
    }
    for (DWORD i = 0; i < ListedCount; ++i) {
        if (Listed[i].processId == processId) {
            return Listed[i].parentId;
        }
    }
    return 0;
}

// A listed child of a process of the run; one created before its parent only inherited an id that was
// used again. 1 when it is followed now.
static int FollowChild(DWORD processId, int parent) {
    ULONGLONG createdAt = 0;
    HANDLE child = OpenRunProcess(processId, &createdAt);
    if (child == NULL) {
        return 0;
    }
    if (!IsCreatedInTime(createdAt, RunProcesses[parent].createdAt) ||
        AddRunProcess(child, processId, createdAt, parent, 0) == NO_RUN_PROCESS) {
        CloseHandle(child);
        return 0;
    }
    return 1;
}

// 1 when the process named by `parentId` runs and is older than a child created at `childCreatedAt`
// (a younger one only took the id of the child's parent, which is gone).
static int IsParentAlive(DWORD parentId, ULONGLONG childCreatedAt) {
    ULONGLONG parentCreatedAt = 0;
    HANDLE parent = OpenRunProcess(parentId, &parentCreatedAt);
    if (parent == NULL) {
        return 0;
    }
    const int alive = WaitForSingleObject(parent, 0) == WAIT_TIMEOUT &&
                      IsCreatedInTime(childCreatedAt, parentCreatedAt);
    CloseHandle(parent);
    return alive;
}

// A process whose parent is not one of the run's: a copy when the parent is gone (an intermediate too
// short-lived to be seen), it started after the run began and it has the bytes of a waited image.
static int FollowOrphanCopy(DWORD processId, DWORD parentId) {
    ULONGLONG createdAt = 0;
    HANDLE process = OpenRunProcess(processId, &createdAt);
    if (process == NULL) {
        return 0;
    }
    if (!IsCreatedInTime(createdAt, RunStartedAt()) || IsParentAlive(parentId, createdAt) ||
        AddRunProcess(process, processId, createdAt, NO_RUN_PROCESS, 0) == NO_RUN_PROCESS) {
        CloseHandle(process);
        return 0;
    }
    return 1;
}

// The place of the listed process's parent among the run's processes, or NO_RUN_PROCESS.
static int ParentPlace(const ListedProcess& listed) {
    if (listed.processId == listed.parentId) {
        return NO_RUN_PROCESS;
    }
    return FindRunProcess(listed.parentId);
}

// Judges the listed children of the run's processes not judged yet; 1 when one was followed. Members of
// the job are left to its port.
static int JudgeChildren() {
    int followed = 0;
    for (DWORD i = 0; i < ListedCount && HasFreeRunPlace(); ++i) {
        ListedProcess* listed = &Listed[i];
        if (listed->state != LISTED_NEW) {
            continue;
        }
        if (IsJobMember(listed->processId)) {
            listed->state = LISTED_LEFT;
            continue;
        }
        const int parent = ParentPlace(*listed);
        if (parent == NO_RUN_PROCESS) {
            continue;
        }
        listed->state = LISTED_JUDGED;
        followed |= FollowChild(listed->processId, parent);
    }
    return followed;
}

// Judges the listed processes whose parent is not one of the run's; one whose parent is a member of the
// job that its port has not reported yet is left for a later look.
static int JudgeOrphans() {
    int followed = 0;
    for (DWORD i = 0; i < ListedCount && HasFreeRunPlace(); ++i) {
        ListedProcess* listed = &Listed[i];
        if (listed->state != LISTED_NEW) {
            continue;
        }
        if (IsJobMember(listed->parentId)) {
            listed->state = LISTED_LEFT;
            continue;
        }
        listed->state = LISTED_JUDGED;
        followed |= FollowOrphanCopy(listed->processId, listed->parentId);
    }
    return followed;
}

static void KeepJudgedIds() {
    JudgedCount = 0;
    for (DWORD i = 0; i < ListedCount; ++i) {
        if (Listed[i].state == LISTED_JUDGED) {
            JudgedIds[JudgedCount++] = Listed[i].processId;
        }
    }
}

int LookForRunProcesses(HANDLE job) {
    if (!ListProcesses()) {
        return 0;
    }
    ReadJobMembers(job);
    // A run whose processes are all in its job looks at nothing but their children: orphans are judged
    // only while something outside the job is followed, or without a job.
    const int orphans = job == NULL || IsFollowingOutsideTheJob();
    int followed = 0;
    for (;;) {
        while (JudgeChildren()) {
            followed = 1;
        }
        if (!orphans || !JudgeOrphans()) {
            break;
        }
        followed = 1;
    }
    KeepJudgedIds();
    return followed;
}

static int HasEndedOutsideTheJob(int place) {
    const RunProcess& entry = RunProcesses[place];
    return entry.process != NULL && !entry.inJob && !entry.ended &&
           WaitForSingleObject(entry.process, 0) != WAIT_TIMEOUT;
}

int NoteEndsOutsideTheJob() {
    int ended = 0;
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        if (HasEndedOutsideTheJob(place)) {
            NoteRunProcessEnded(place);
            ended = 1;
        }
    }
    return ended;
}

void ReleaseEndedOutsideTheJob() {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && !entry.inJob && entry.ended) {
            ReleaseRunProcess(place);
        }
    }
}

// The held processes outside the job still running, into WaitHandles (as many as one wait takes).
static DWORD GatherRunningOutside() {
    DWORD count = 0;
    for (int place = 0; place < RUN_PROCESS_PLACES && count < MAXIMUM_WAIT_OBJECTS; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && !entry.inJob && !entry.ended) {
            WaitHandles[count++] = entry.process;
        }
    }
    return count;
}

// The performance counter: GetTickCount moves in steps of about 16 ms, longer than a look on Windows.
static ULONGLONG NowMicroseconds() {
    LARGE_INTEGER frequency, counter;
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&counter) ||
        frequency.QuadPart <= 0) {
        return 0;
    }
    const ULONGLONG perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    const ULONGLONG ticks = static_cast<ULONGLONG>(counter.QuadPart);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

// The pause between two looks once nothing changes: looks take at most one FOLLOW_CALM_SHARE-th of the
// time.
static DWORD CalmPollMs(DWORD lookMs) {
    const DWORD sharedMs = lookMs * FOLLOW_CALM_SHARE;
    return sharedMs > FOLLOW_CALM_POLL_MS ? sharedMs : FOLLOW_CALM_POLL_MS;
}

// Looks for descendants whenever a followed process ends and, while one runs, every FOLLOW_POLL_MS
// (FOLLOW_CALM_POLL_MS once nothing has changed for FOLLOW_BURST_MS), until no waited-for process runs.
DWORD FollowUninstaller(HANDLE started, const wchar_t* programPath) {
    if (!BeginRun(started, programPath, 0)) {
        WaitForSingleObject(started, INFINITE);
        return EndRun();
    }
    JudgedCount = 0;
    DWORD lastChangeAt = GetTickCount();
    for (;;) {
        const int ended = NoteEndsOutsideTheJob();
        const ULONGLONG lookStartedAt = NowMicroseconds();
        const int followed = LookForRunProcesses(NULL);
        const DWORD lookMs = static_cast<DWORD>((NowMicroseconds() - lookStartedAt) / 1000);
        // An ended process gives its place back once its children have been looked for.
        ReleaseEndedOutsideTheJob();
        if (ended || followed) {
            lastChangeAt = GetTickCount();
        }
        if (followed) {
            continue;
        }
        if (!IsWaitedProcessRunning()) {
            break;
        }
        const DWORD pollMs =
            GetTickCount() - lastChangeAt < FOLLOW_BURST_MS ? FOLLOW_POLL_MS : CalmPollMs(lookMs);
        const DWORD running = GatherRunningOutside();
        if (running == 0 || WaitForMultipleObjects(running, WaitHandles, FALSE, pollMs) == WAIT_FAILED) {
            Sleep(pollMs);
        }
    }
    return EndRun();
}
