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
    ULONGLONG createdAt; // 0 until it has been read
    ListedState state;
};

static ListedProcess Listed[LISTED_PROCESS_CAPACITY];
static DWORD ListedCount;
// The processes judged for good, while they stay listed, with their parent and creation time: the next
// look leaves them alone, unless the id now names another process (another parent, or a later creation
// time for a child of the run's processes). Forgotten at the start of each run.
struct JudgedProcess {
    DWORD processId;
    DWORD parentId;
    ULONGLONG createdAt; // 0 when it could not be read
};
static JudgedProcess Judged[LISTED_PROCESS_CAPACITY];
static DWORD JudgedCount;
// The ids listed when the run began: one of them that cannot be opened is no process of the run, even
// when its parent id is that of one (an older process of another user whose parent's id was used again).
static DWORD EarlierIds[LISTED_PROCESS_CAPACITY];
static DWORD EarlierCount;
// Whether a look left a process that had not finished starting for a later one, and since when.
static LONG LeftAny;
static DWORD LeftSince;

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
    const DWORD listed =
        reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(JobMemberWords)->NumberOfProcessIdsInList;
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

// A child of the run's processes is checked by its creation time, since an id is used again at once
// under load; any other process by its parent id.
static int IsStillJudged(const JudgedProcess& judged, DWORD parentId) {
    if (judged.parentId != parentId) {
        return 0;
    }
    if (judged.createdAt == 0 || FindRunProcess(parentId) == NO_RUN_PROCESS) {
        return 1;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, judged.processId);
    if (process == NULL) {
        return 1;
    }
    ULONGLONG createdAt = 0;
    const int same = ReadCreationTime(process, &createdAt, 1) && createdAt == judged.createdAt;
    CloseHandle(process);
    return same;
}

// The toolhelp list keeps its order from one snapshot to the next, so the id is looked for at its old
// place first.
static int WasJudged(DWORD processId, DWORD parentId, DWORD place) {
    if (place < JudgedCount && Judged[place].processId == processId) {
        return IsStillJudged(Judged[place], parentId);
    }
    for (DWORD i = 0; i < JudgedCount; ++i) {
        if (Judged[i].processId == processId) {
            return IsStillJudged(Judged[i], parentId);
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
        const int place = FindRunProcess(entry.th32ProcessID);
        listed->createdAt = place != NO_RUN_PROCESS ? RunProcesses[place].createdAt : 0;
        const int known =
            place != NO_RUN_PROCESS || WasJudged(entry.th32ProcessID, entry.th32ParentProcessID, ListedCount);
        listed->state = known ? LISTED_JUDGED : LISTED_NEW;
        ++ListedCount;
    }
    CloseHandle(snapshot);
    return 1;
}

// Reads the snapshot entry of `processId` into `found`; 0 when it is not listed.
static int FindListed(DWORD processId, PROCESSENTRY32W* found) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    found->dwSize = sizeof *found;
    int listed = 0;
    for (BOOL more = Process32FirstW(snapshot, found); more && !listed;
         more = Process32NextW(snapshot, found)) {
        listed = found->th32ProcessID == processId;
        if (listed) {
            break;
        }
    }
    CloseHandle(snapshot);
    return listed;
}

// The parent ids of the last snapshot taken for the port's members, and when it was taken: members are
// reported in bursts, and one snapshot taken after a member's creation names its parent, so that the
// port's backlog does not wait for a snapshot per member.
struct ParentEntry {
    DWORD processId;
    DWORD parentId;
};
static ParentEntry Parents[LISTED_PROCESS_CAPACITY];
static DWORD ParentCount;
static ULONGLONG ParentsTakenAt;

static ULONGLONG SystemTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

static int FindParent(DWORD processId, DWORD* parentId) {
    for (DWORD i = 0; i < ParentCount; ++i) {
        if (Parents[i].processId == processId) {
            *parentId = Parents[i].parentId;
            return 1;
        }
    }
    return 0;
}

static void ListParents() {
    ParentCount = 0;
    ParentsTakenAt = SystemTimeNow();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && ParentCount < LISTED_PROCESS_CAPACITY;
         more = Process32NextW(snapshot, &entry)) {
        Parents[ParentCount].processId = entry.th32ProcessID;
        Parents[ParentCount].parentId = entry.th32ParentProcessID;
        ++ParentCount;
    }
    CloseHandle(snapshot);
}

DWORD ListedParentOf(DWORD processId, ULONGLONG createdAt) {
    DWORD parentId = 0;
    if (ParentsTakenAt >= createdAt && FindParent(processId, &parentId)) {
        return parentId;
    }
    ListParents();
    return FindParent(processId, &parentId) ? parentId : 0;
}

void ListedNameOf(DWORD processId, wchar_t* name) {
    PROCESSENTRY32W entry;
    name[0] = L'\0';
    if (FindListed(processId, &entry)) {
        CopyText(name, WAIT_FILE_NAME_CHARS, FileNameOfPath(entry.szExeFile), WAIT_FILE_NAME_CHARS);
    }
}

void ForgetJudgedProcesses() {
    JudgedCount = 0;
    EarlierCount = 0;
    LeftAny = 0;
    ParentCount = 0;
    ParentsTakenAt = 0;
    if (!ListProcesses()) {
        return;
    }
    for (DWORD i = 0; i < ListedCount; ++i) {
        EarlierIds[EarlierCount++] = Listed[i].processId;
    }
}

static int WasListedEarlier(DWORD processId) {
    for (DWORD i = 0; i < EarlierCount; ++i) {
        if (EarlierIds[i] == processId) {
            return 1;
        }
    }
    return 0;
}

int IsLookPending() {
    return LeftAny && GetTickCount() - LeftSince < LEFT_PROCESS_WAIT_MS;
}

// A process that has not finished starting is judged at a later look, for LEFT_PROCESS_WAIT_MS at most.
static ListedState LeaveForLater(int parent) {
    if (!LeftAny) {
        LeftAny = 1;
        LeftSince = GetTickCount();
    }
    if (parent != NO_RUN_PROCESS) {
        RunProcesses[parent].childLeft = 1;
    }
    return IsLookPending() ? LISTED_LEFT : LISTED_JUDGED;
}

// A listed child of a process of the run; one created before its parent only inherited an id that was
// used again. Sets `followed` when it is followed now. One that cannot be opened while its parent is
// waited for may be the copy of an elevated process of another user: the run cannot follow it.
static ListedState FollowChild(ListedProcess* listed, int parent, int* followed) {
    ULONGLONG createdAt = 0;
    HANDLE child = OpenRunProcess(listed->processId, &createdAt, PROCESS_START_READS);
    if (child == NULL) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_READY) {
            return LeaveForLater(parent);
        }
        if (error == ERROR_ACCESS_DENIED && RunProcesses[parent].waitedFor &&
            !WasListedEarlier(listed->processId)) {
            NoteUnfollowedProcess(listed->processId);
        }
        return LISTED_JUDGED;
    }
    listed->createdAt = createdAt;
    const int place = IsCreatedInTime(createdAt, RunProcesses[parent].createdAt)
                          ? AddRunProcess(child, listed->processId, createdAt, parent, 0)
                          : NO_RUN_PROCESS;
    if (place < 0) {
        CloseHandle(child);
        return place == RUN_PROCESS_NOT_READY ? LeaveForLater(parent) : LISTED_JUDGED;
    }
    *followed = 1;
    return LISTED_JUDGED;
}

// 1 when the process named by `parentId` runs and is older than a child created at `childCreatedAt`
// (a younger one only took the id of the child's parent, which is gone).
static int IsParentAlive(DWORD parentId, ULONGLONG childCreatedAt) {
    ULONGLONG parentCreatedAt = 0;
    HANDLE parent = OpenRunProcess(parentId, &parentCreatedAt, PROCESS_START_READS);
    if (parent == NULL) {
        return 0;
    }
    const int alive =
        WaitForSingleObject(parent, 0) == WAIT_TIMEOUT && IsCreatedInTime(childCreatedAt, parentCreatedAt);
    CloseHandle(parent);
    return alive;
}

// A process whose parent is not one of the run's: a copy when the parent is gone (an intermediate too
// short-lived to be seen, or a member of the job that has ended), it started after the run began and it
// has the bytes of a waited image. Sets `followed` when it is followed now.
static ListedState FollowOrphanCopy(ListedProcess* listed, int* followed) {
    ULONGLONG createdAt = 0;
    HANDLE process = OpenRunProcess(listed->processId, &createdAt, LOOK_START_READS);
    if (process == NULL) {
        return GetLastError() == ERROR_NOT_READY ? LeaveForLater(NO_RUN_PROCESS) : LISTED_JUDGED;
    }
    listed->createdAt = createdAt;
    const int place =
        IsCreatedInTime(createdAt, RunStartedAt()) && !IsParentAlive(listed->parentId, createdAt)
            ? AddRunProcess(process, listed->processId, createdAt, NO_RUN_PROCESS, 0)
            : NO_RUN_PROCESS;
    if (place < 0) {
        CloseHandle(process);
        return place == RUN_PROCESS_NOT_READY ? LeaveForLater(NO_RUN_PROCESS) : LISTED_JUDGED;
    }
    *followed = 1;
    return LISTED_JUDGED;
}

// The place of the listed process's parent among the run's processes, or NO_RUN_PROCESS.
static int ParentPlace(const ListedProcess& listed) {
    if (listed.processId == listed.parentId) {
        return NO_RUN_PROCESS;
    }
    return FindRunProcess(listed.parentId);
}

// Judges the listed children of the run's processes not judged yet; 1 when one was followed. Members of
// the job are left to its port; once no process outside the job can be taken in, the rest wait.
static int JudgeChildren() {
    int followed = 0;
    for (DWORD i = 0; i < ListedCount && CanFollowOutsideTheJob(); ++i) {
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
        listed->state = FollowChild(listed, parent, &followed);
    }
    return followed;
}

// Judges the listed processes whose parent is not one of the run's; one whose parent is a member of the
// job that its port has not reported yet is left for a later look.
static int JudgeOrphans() {
    int followed = 0;
    for (DWORD i = 0; i < ListedCount && CanFollowOutsideTheJob(); ++i) {
        ListedProcess* listed = &Listed[i];
        if (listed->state != LISTED_NEW) {
            continue;
        }
        if (IsJobMember(listed->parentId) || IsJobMember(listed->processId)) {
            listed->state = LISTED_LEFT;
            continue;
        }
        listed->state = FollowOrphanCopy(listed, &followed);
    }
    return followed;
}

static void KeepJudgedProcesses() {
    JudgedCount = 0;
    for (DWORD i = 0; i < ListedCount; ++i) {
        if (Listed[i].state == LISTED_JUDGED) {
            Judged[JudgedCount].processId = Listed[i].processId;
            Judged[JudgedCount].parentId = Listed[i].parentId;
            Judged[JudgedCount].createdAt = Listed[i].createdAt;
            ++JudgedCount;
        }
    }
}

// Children are judged before orphans, so that a process whose parent was just taken in is judged as
// its child. Orphans are judged at every look, with a job too: a member may have started, outside the
// job, a process that copied itself and ended before the member did.
int LookForRunProcesses(HANDLE job) {
    if (!ListProcesses()) {
        return 0;
    }
    ReadJobMembers(job);
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        RunProcesses[place].childLeft = 0;
    }
    const LONG leftBefore = LeftAny;
    const DWORD leftBeforeSince = LeftSince;
    LeftAny = 0;
    int followed = 0;
    for (;;) {
        while (JudgeChildren()) {
            followed = 1;
        }
        if (!JudgeOrphans()) {
            break;
        }
        followed = 1;
    }
    // A process still not started keeps the time it was first left at.
    if (LeftAny && leftBefore) {
        LeftSince = leftBeforeSince;
    }
    KeepJudgedProcesses();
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
            NoteRunProcessEnded(place, 0);
            ended = 1;
        }
    }
    return ended;
}

void ReleaseEndedPlaces() {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && entry.ended && !entry.childLeft) {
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

DWORD FollowPollMs(DWORD sinceChangeMs, DWORD calmPollMs) {
    if (sinceChangeMs < FOLLOW_FAST_MS) {
        return FOLLOW_FAST_POLL_MS;
    }
    return sinceChangeMs < FOLLOW_BURST_MS ? FOLLOW_POLL_MS : calmPollMs;
}

// Looks for descendants whenever a followed process ends and, while one runs, as FollowPollMs says,
// until no waited-for process runs.
DWORD FollowUninstaller(HANDLE started, const wchar_t* programPath) {
    if (!BeginRun(started, programPath, 0)) {
        WaitForSingleObject(started, INFINITE);
        return EndRun();
    }
    DWORD lastChangeAt = GetTickCount();
    for (;;) {
        const int ended = NoteEndsOutsideTheJob();
        const ULONGLONG lookStartedAt = NowMicroseconds();
        const int followed = LookForRunProcesses(NULL);
        const DWORD lookMs = static_cast<DWORD>((NowMicroseconds() - lookStartedAt) / 1000);
        // An ended process gives its place back once its children have been looked for.
        ReleaseEndedPlaces();
        if (ended || followed) {
            lastChangeAt = GetTickCount();
        }
        if (followed) {
            continue;
        }
        if (!IsWaitedProcessRunning() && !IsLookPending()) {
            break;
        }
        const DWORD pollMs = FollowPollMs(GetTickCount() - lastChangeAt, CalmPollMs(lookMs));
        const DWORD running = GatherRunningOutside();
        if (running == 0 || WaitForMultipleObjects(running, WaitHandles, FALSE, pollMs) == WAIT_FAILED) {
            Sleep(pollMs);
        }
    }
    return EndRun();
}
