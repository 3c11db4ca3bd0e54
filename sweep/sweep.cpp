// The process sweep: one pass over the process list that terminates the launchers running as this user
// in this session, each after a second, re-verifying open.
#include "sweep/sweep.h"
#include "archive/archive.h"

#include <tlhelp32.h>

static_assert(sizeof(PROCESSENTRY32W) == 568, "the snapshot walk expects the 64-bit PROCESSENTRY32W");

SweepCount SweepTally[TARGET_COUNT];
DWORD TerminationTotals[TARGET_COUNT];
wchar_t ProbeImagePath[IMAGE_PATH_CAPACITY];
wchar_t ConfirmImagePath[IMAGE_PATH_CAPACITY];

static const DWORD TOTAL_LIMIT = 0xFFFFFFFF;

struct OwnIdentity {
    DWORD processId;
    DWORD sessionId;
};

static TokenUserBuffer OwnUser;
static TokenUserBuffer ProcessUser;

int IsEndedProcessError(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_FOUND;
}

// A process that has ended is no failure.
void TallyError(SweepCount* tally, DWORD error) {
    if (IsEndedProcessError(error)) {
        return;
    }
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD) {
        ++tally->restricted;
        return;
    }
    ++tally->failed;
}

int QueryProcessUser(HANDLE process, TokenUserBuffer* buffer) {
    HANDLE token = NULL;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return 0;
    }
    DWORD returnedBytes = 0;
    const BOOL read =
        GetTokenInformation(token, TokenUser, buffer->bytes, TOKEN_USER_BUFFER_BYTES, &returnedBytes);
    CloseHandle(token);
    return read && buffer->user.User.Sid != nullptr;
}

int QueryImagePath(HANDLE process, wchar_t* buffer) {
    // In: the buffer's size in characters; out: the path's length without the terminator.
    DWORD pathChars = IMAGE_PATH_CAPACITY;
    if (!QueryFullProcessImageNameW(process, 0, buffer, &pathChars)) {
        return 0;
    }
    if (pathChars < 1 || pathChars > IMAGE_PATH_CAPACITY - 1) {
        // The call claimed success, so the last error says nothing about this.
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    return 1;
}

static int RunsInSession(DWORD processId, DWORD sessionId) {
    DWORD session = 0;
    return ProcessIdToSessionId(processId, &session) && session == sessionId;
}

static int IsOwnUser(const TokenUserBuffer* user) {
    return EqualSid(OwnUser.user.User.Sid, user->user.User.Sid) != FALSE;
}

// The tool's own process, session and user; 0 when any is unknown or the session is 0, where the
// services run and nothing is to be terminated.
static int ReadOwnIdentity(OwnIdentity* own) {
    own->processId = GetCurrentProcessId();
    if (!ProcessIdToSessionId(own->processId, &own->sessionId) || own->sessionId == 0) {
        return 0;
    }
    return QueryProcessUser(GetCurrentProcess(), &OwnUser);
}

static int HasEnded(HANDLE process) {
    DWORD exitCode = 0;
    return GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE;
}

// Terminates the process behind the verified handle if it still runs, and records and counts it.
static void TerminateIfRunning(HANDLE process, TargetIndex target) {
    SweepCount* tally = &SweepTally[target];
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process, &exitCode)) {
        TallyError(tally, GetLastError());
        return;
    }
    if (exitCode != STILL_ACTIVE) {
        return;
    }
    if (!TerminateProcess(process, 0)) {
        const DWORD error = GetLastError();
        // A process that ended on its own in the meantime is no failure of ours.
        if (!HasEnded(process)) {
            TallyError(tally, error);
        }
        return;
    }
    RecordTerminatedExecutable(target, ConfirmImagePath);
    ++tally->terminated;
    if (TerminationTotals[target] != TOTAL_LIMIT) {
        ++TerminationTotals[target];
    }
}

// 1 when path, user and session read through the terminating handle are still those seen through the
// query handle; a path or user that cannot be read counts as restricted.
static int IsStillSameProcess(HANDLE process, DWORD processId, DWORD ownSession, SweepCount* tally) {
    if (!QueryImagePath(process, ConfirmImagePath) || !QueryProcessUser(process, &ProcessUser)) {
        ++tally->restricted;
        return 0;
    }
    if (CompareStringOrdinal(ConfirmImagePath, -1, ProbeImagePath, -1, TRUE) != CSTR_EQUAL) {
        return 0;
    }
    if (!IsOwnUser(&ProcessUser)) {
        return 0;
    }
    return RunsInSession(processId, ownSession);
}

// Opens the process a second time with the right to terminate. The caller keeps its query handle open
// meanwhile, so the id cannot pass to a new process before this handle is closed.
static void TerminateVerified(DWORD processId, TargetIndex target, DWORD ownSession) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    if (process == NULL) {
        TallyError(&SweepTally[target], GetLastError());
        return;
    }
    if (IsStillSameProcess(process, processId, ownSession, &SweepTally[target])) {
        TerminateIfRunning(process, target);
    }
    CloseHandle(process);
}

// Through the query handle: the image path decides the target, then the process must run as our user.
static void InspectOpened(HANDLE process, DWORD processId, TargetIndex named, DWORD ownSession) {
    if (!QueryImagePath(process, ProbeImagePath)) {
        TallyError(&SweepTally[named], GetLastError());
        return;
    }
    const TargetIndex target = TargetFromImagePath(ProbeImagePath);
    if (!IsRealTarget(target)) {
        return;
    }
    if (!QueryProcessUser(process, &ProcessUser)) {
        ++SweepTally[target].restricted;
        return;
    }
    if (!IsOwnUser(&ProcessUser)) {
        return;
    }
    TerminateVerified(processId, target, ownSession);
}

// Only a process whose listed file name maps to a target is ever opened.
static void InspectEntry(const PROCESSENTRY32W* entry, const OwnIdentity* own) {
    const TargetIndex named = TargetFromExeName(entry->szExeFile);
    if (!IsRealTarget(named)) {
        return;
    }
    const DWORD processId = entry->th32ProcessID;
    if (processId == 0 || processId == own->processId) {
        return;
    }
    if (!RunsInSession(processId, own->sessionId)) {
        return;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) {
        TallyError(&SweepTally[named], GetLastError());
        return;
    }
    InspectOpened(process, processId, named, own->sessionId);
    CloseHandle(process);
}

// Visits every entry; returns the error with which the walk ended (ERROR_NO_MORE_FILES at its end).
static DWORD WalkSnapshot(HANDLE snapshot, const OwnIdentity* own) {
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snapshot, &entry);
    while (more) {
        InspectEntry(&entry, own);
        more = Process32NextW(snapshot, &entry);
    }
    return GetLastError();
}

static void ResetTally() {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        SweepTally[target].terminated = 0;
        SweepTally[target].restricted = 0;
        SweepTally[target].failed = 0;
    }
}

void SweepTargets() {
    ResetTally();
    OwnIdentity own;
    if (!ReadOwnIdentity(&own)) {
        SetAllStatusLines(SWEEP_IDENTITY_FAILED_TEXT);
        return;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        SetAllStatusLines(SWEEP_SNAPSHOT_FAILED_TEXT);
        return;
    }
    const DWORD walkError = WalkSnapshot(snapshot, &own);
    CloseHandle(snapshot);
    // Terminations made before a broken walk stay done and counted in the totals; only the counts of
    // this sweep go unshown.
    if (walkError != ERROR_NO_MORE_FILES) {
        SetAllStatusLines(SWEEP_WALK_INCOMPLETE_TEXT);
        return;
    }
    ComposeStatusLines();
}
