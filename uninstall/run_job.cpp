// The job of one run: the uninstaller, started suspended, is put into a job object of its own whose
// completion port reports every process of the run as it is created and as it ends, however short-lived,
// so that nothing outside the run is looked at and nothing is polled. The job limits nothing: breakaway
// is allowed and closing it ends nothing. Processes a member starts outside the job (elevated, or broken
// away) are found by the follow when that member ends.
#include "uninstall/run_processes.h"

// Creates the job, named after the uninstaller so that a later run of the tool can tell it still runs,
// and its port; NULL when either cannot be made or set up. A job of that name left over (its members
// are other programs) is not taken: its port cannot be set again.
static HANDLE CreateRunJob(const wchar_t* programPath, HANDLE* port) {
    wchar_t name[UNINSTALL_JOB_NAME_CHARS];
    UninstallJobName(programPath, name);
    HANDLE job = CreateJobObjectW(NULL, name);
    if (job != NULL && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(job);
        job = CreateJobObjectW(NULL, NULL);
    }
    if (job == NULL) {
        return NULL;
    }
    HANDLE created = CreateIoCompletionPort(INVALID_HANDLE_VALUE, NULL, 0, 1);
    if (created == NULL) {
        CloseHandle(job);
        return NULL;
    }
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {};
    association.CompletionKey = job;
    association.CompletionPort = created;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Without it CREATE_BREAKAWAY_FROM_JOB would fail inside the job; no JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association) ||
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(created);
        CloseHandle(job);
        return NULL;
    }
    *port = created;
    return job;
}

// The place of the new member's parent, when it is one of the run's processes and older than the member.
static int ParentPlaceOf(DWORD processId, ULONGLONG createdAt) {
    const int parent = FindRunProcess(ListedParentOf(processId, createdAt));
    if (parent == NO_RUN_PROCESS || !IsCreatedInTime(createdAt, RunProcesses[parent].createdAt)) {
        return NO_RUN_PROCESS;
    }
    return parent;
}

// A process the port reports as created in the job.
static void TakeInMember(DWORD processId) {
    if (FindRunProcess(processId) != NO_RUN_PROCESS) {
        return;
    }
    ULONGLONG createdAt = 0;
    HANDLE process = OpenRunProcess(processId, &createdAt, PROCESS_START_READS);
    if (process == NULL) {
        // A member that runs and cannot be opened (another user's): the run cannot follow it.
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            NoteUnfollowedProcess(processId);
        }
        return;
    }
    // A member that ended before it was opened may have left its id to a process of another program.
    if (!IsCreatedInTime(createdAt, RunStartedAt()) ||
        AddRunProcess(process, processId, createdAt, ParentPlaceOf(processId, createdAt), 1) ==
            NO_RUN_PROCESS) {
        CloseHandle(process);
    }
}

// A member the port reports as ended: what it started outside the job, and the copies whose parent is
// gone, are looked for before its place is given back. Its handle may be signalled a moment after the
// port's message.
static void SettleMemberEnd(HANDLE job, DWORD processId) {
    const int place = FindRunProcess(processId);
    if (place == NO_RUN_PROCESS || !RunProcesses[place].inJob) {
        return;
    }
    NoteRunProcessEnded(place, MEMBER_END_WAIT_MS);
    LookForRunProcesses(job);
    ReleaseEndedPlaces();
}

static void HandleJobMessage(HANDLE job, DWORD message, DWORD processId) {
    if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
        TakeInMember(processId);
    } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS || message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
        SettleMemberEnd(job, processId);
    }
}

// Windows does not promise every message of a job's port: a member whose handle shows it has ended is
// settled as if the port had said so. Later messages of the same member find no place and are ignored.
static void SettleQuietMemberEnds(HANDLE job) {
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process == NULL || !entry.inJob || entry.ended ||
            WaitForSingleObject(entry.process, 0) != WAIT_OBJECT_0) {
            continue;
        }
        SettleMemberEnd(job, entry.processId);
    }
}

// Should the port fail, the members are followed by their handles as processes outside a job are.
static void FollowMembersByHandle() {
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        RunProcesses[place].inJob = 0;
    }
}

// Processes found outside the job: their ends are looked at, and their children looked for, on a poll.
static int SettleOutsideTheJob(HANDLE job) {
    const int ended = NoteEndsOutsideTheJob();
    const int followed = LookForRunProcesses(job);
    ReleaseEndedPlaces();
    return ended || followed;
}

// Reads the port until no waited-for process runs; without a process outside the job it only looks at
// the members' handles once the port has been quiet for JOB_QUIET_CHECK_MS.
static void WaitForJob(HANDLE job, HANDLE port) {
    DWORD lastChangeAt = GetTickCount();
    int portWorks = 1;
    while (IsWaitedProcessRunning() || IsLookPending()) {
        const int outside = IsFollowingOutsideTheJob() || IsLookPending();
        const DWORD pollMs = FollowPollMs(GetTickCount() - lastChangeAt, FOLLOW_CALM_POLL_MS);
        if (portWorks) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED overlapped = NULL;
            if (GetQueuedCompletionStatus(port, &message, &key, &overlapped,
                                          outside ? pollMs : JOB_QUIET_CHECK_MS)) {
                // The port gives the member's id in place of an OVERLAPPED.
                HandleJobMessage(job, message, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(overlapped)));
                lastChangeAt = GetTickCount();
            } else if (GetLastError() == WAIT_TIMEOUT) {
                SettleQuietMemberEnds(job);
            } else {
                portWorks = 0;
                FollowMembersByHandle();
            }
        } else {
            Sleep(pollMs);
        }
        if (outside && SettleOutsideTheJob(job)) {
            lastChangeAt = GetTickCount();
        }
    }
}

DWORD WaitInJobOrFollow(HANDLE process, HANDLE thread, const wchar_t* programPath) {
    HANDLE port = NULL;
    HANDLE job = CreateRunJob(programPath, &port);
    if (job == NULL) {
        ResumeThread(thread);
        return FollowUninstaller(process, programPath);
    }
    if (!AssignProcessToJobObject(job, process)) {
        CloseHandle(port);
        CloseHandle(job);
        ResumeThread(thread);
        return FollowUninstaller(process, programPath);
    }
    const int begun = BeginRun(process, programPath, 1);
    ResumeThread(thread);
    if (begun) {
        WaitForJob(job, port);
    } else {
        // Without its creation time no later process can be told from one that only took a reused id.
        WaitForSingleObject(process, INFINITE);
    }
    const DWORD exitCode = EndRun();
    CloseHandle(port);
    CloseHandle(job);
    return exitCode;
}
