// The rules of one uninstaller run, wherever its processes were found: a process is waited for when its
// image has the bytes of an image the run waits for (the started uninstaller's or a hand-over copy's),
// whoever started it; a helper's child with the helper's bytes from another file becomes a hand-over
// copy when the helper ends while the copy runs (a browser's or a tray program's next process is started
// by a parent that stays), and one from the helper's own file is the helper starting itself again, never
// waited for; the waited process that ended last, the started uninstaller included, gives the outcome.
#include "uninstall/run_processes.h"

RunProcess RunProcesses[RUN_PROCESS_PLACES];

// The distinct images of waited-for processes, kept after their places are given back: NSIS's copy
// deletes the uninstaller that started it.
static wchar_t WaitedImages[WAITED_IMAGE_CAPACITY][UNINSTALL_COMMAND_CHARS];
static DWORD WaitedImageCount;
static wchar_t CandidateImage[UNINSTALL_COMMAND_CHARS];

// The end of the waited process that ended last, kept without its handle; an end that could not be read,
// or a process of the run that could not be opened, leaves the outcome unknown.
static LONG EndKnown;
static LONG EndUnreadable;
static ULONGLONG LastEndedAt;
static DWORD LastExitCode;
static LONG Unfollowed;
static wchar_t UnfollowedName[WAIT_FILE_NAME_CHARS];

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

static ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

const wchar_t* FileNameOfPath(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\') {
            name = p + 1;
        }
    }
    return name;
}

static void KeepWaitedImage(const wchar_t* path) {
    if (path[0] == L'\0' || WaitedImageCount == WAITED_IMAGE_CAPACITY) {
        return;
    }
    for (DWORD i = 0; i < WaitedImageCount; ++i) {
        if (EqualsNoCase(WaitedImages[i], path)) {
            return;
        }
    }
    CopyText(WaitedImages[WaitedImageCount++], UNINSTALL_COMMAND_CHARS, path, UNINSTALL_COMMAND_CHARS);
}

int BeginRun(HANDLE started, const wchar_t* programPath, LONG inJob) {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        RunProcesses[place].process = NULL;
    }
    WaitedImageCount = 0;
    EndKnown = 0;
    EndUnreadable = 0;
    LastEndedAt = 0;
    LastExitCode = EXIT_CODE_UNKNOWN;
    Unfollowed = 0;
    UnfollowedName[0] = L'\0';
    ForgetImageVerdicts();
    ForgetJudgedProcesses();
    RunProcess* first = &RunProcesses[0];
    first->process = started;
    first->processId = GetProcessId(started);
    first->waitedFor = 1;
    first->inJob = inJob;
    first->ended = 0;
    first->childLeft = 0;
    first->handOverFrom = NO_RUN_PROCESS;
    // A stub that hands over may have ended before its image is read: it is the program that was started.
    ReadImagePath(started, first->imagePath, PROCESS_START_READS);
    if (first->imagePath[0] == L'\0') {
        CopyText(first->imagePath, UNINSTALL_COMMAND_CHARS, programPath, UNINSTALL_COMMAND_CHARS);
    }
    KeepWaitedImage(first->imagePath);
    return ReadCreationTime(started, &first->createdAt, PROCESS_START_READS);
}

ULONGLONG RunStartedAt() {
    return RunProcesses[0].createdAt;
}

int FindRunProcess(DWORD processId) {
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        if (RunProcesses[place].process != NULL && RunProcesses[place].processId == processId) {
            return place;
        }
    }
    return NO_RUN_PROCESS;
}

static int FreePlace() {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        if (RunProcesses[place].process == NULL) {
            return place;
        }
    }
    return NO_RUN_PROCESS;
}

static DWORD HeldOutsideTheJob() {
    DWORD held = 0;
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        held += RunProcesses[place].process != NULL && !RunProcesses[place].inJob ? 1 : 0;
    }
    return held;
}

static int HasCopiesPending(int helper) {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        if (RunProcesses[place].process != NULL && RunProcesses[place].handOverFrom == helper) {
            return 1;
        }
    }
    return 0;
}

// A helper that may give its place to a process to be waited for: not waited for, without a copy
// pending; with `outsideOnly`, one found outside the job.
static int GivablePlace(int outsideOnly) {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && !entry.waitedFor && !(outsideOnly && entry.inJob) &&
            !HasCopiesPending(place)) {
            return place;
        }
    }
    return NO_RUN_PROCESS;
}

int CanFollowOutsideTheJob() {
    return HeldOutsideTheJob() < FOLLOWED_DESCENDANT_CAPACITY || GivablePlace(1) != NO_RUN_PROCESS;
}

// A free place; for a process to be waited for, a helper's place when none is free. Outside the job at
// most FOLLOWED_DESCENDANT_CAPACITY places are held.
static int TakePlace(LONG inJob, LONG waitedFor) {
    const int outsideFull = !inJob && HeldOutsideTheJob() >= FOLLOWED_DESCENDANT_CAPACITY;
    const int free = outsideFull ? NO_RUN_PROCESS : FreePlace();
    if (free != NO_RUN_PROCESS || !waitedFor) {
        return free;
    }
    const int given = GivablePlace(!inJob);
    if (given != NO_RUN_PROCESS) {
        ReleaseRunProcess(given);
    }
    return given;
}

int HasWaitedBytes(const wchar_t* path) {
    for (DWORD i = 0; i < WaitedImageCount; ++i) {
        if (HaveSameBytes(path, WaitedImages[i])) {
            return 1;
        }
    }
    return 0;
}

static int IsRunning(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

// The first waited-for process but the started one that runs, or NO_RUN_PROCESS.
static int RunningCopy() {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && entry.waitedFor && !entry.ended) {
            return place;
        }
    }
    return NO_RUN_PROCESS;
}

// The window's hint line names a copy only once the started uninstaller has ended, however the copy was
// found (before or after that end): the one the run cannot follow first, else the one that runs.
static void ReportWhatIsWaitedFor() {
    if (!RunProcesses[0].ended) {
        return;
    }
    if (Unfollowed) {
        ReportUninstallWait(WAIT_CANNOT_FOLLOW, UnfollowedName);
        return;
    }
    const int copy = RunningCopy();
    if (copy != NO_RUN_PROCESS) {
        ReportUninstallWait(WAIT_FOR_COPY, FileNameOfPath(RunProcesses[copy].imagePath));
    }
}

// A child with the bytes of the helper that started it, from another file: a hand-over copy once the
// helper has ended while the copy runs, and nothing while the helper still runs. From the helper's own
// file it is the helper starting itself again.
static int CopiedHelper(int parent, const wchar_t* image) {
    if (parent == NO_RUN_PROCESS || RunProcesses[parent].waitedFor ||
        !HaveSameBytes(image, RunProcesses[parent].imagePath) ||
        IsSameFile(image, RunProcesses[parent].imagePath)) {
        return NO_RUN_PROCESS;
    }
    return parent;
}

int AddRunProcess(HANDLE process, DWORD processId, ULONGLONG createdAt, int parent, LONG inJob) {
    // A member the port reports, or a child of the run's processes, is read until Wine has set its image;
    // another process found in the process list is judged at a later look instead.
    const int closeKin = inJob || parent != NO_RUN_PROCESS;
    ReadImagePath(process, CandidateImage, closeKin ? PROCESS_START_READS : LOOK_START_READS);
    if (CandidateImage[0] == L'\0' && !inJob && IsRunning(process)) {
        return RUN_PROCESS_NOT_READY;
    }
    LONG waitedFor = HasWaitedBytes(CandidateImage);
    const int helper = waitedFor ? NO_RUN_PROCESS : CopiedHelper(parent, CandidateImage);
    if (helper != NO_RUN_PROCESS && RunProcesses[helper].ended) {
        waitedFor = 1;
    }
    // A member of the job is of the run whatever its parent; another process only through its parent.
    if (parent == NO_RUN_PROCESS && !waitedFor && !inJob) {
        return NO_RUN_PROCESS;
    }
    const int place = TakePlace(inJob, waitedFor);
    if (place == NO_RUN_PROCESS) {
        return NO_RUN_PROCESS;
    }
    RunProcess* entry = &RunProcesses[place];
    entry->process = process;
    entry->processId = processId;
    entry->createdAt = createdAt;
    entry->waitedFor = waitedFor;
    entry->inJob = inJob;
    entry->ended = 0;
    entry->childLeft = 0;
    entry->handOverFrom = waitedFor ? NO_RUN_PROCESS : helper;
    CopyText(entry->imagePath, UNINSTALL_COMMAND_CHARS, CandidateImage, UNINSTALL_COMMAND_CHARS);
    if (waitedFor) {
        KeepWaitedImage(CandidateImage);
        ReportWhatIsWaitedFor();
    }
    return place;
}

void NoteUnfollowedProcess(DWORD processId) {
    if (Unfollowed) {
        return;
    }
    Unfollowed = 1;
    ListedNameOf(processId, UnfollowedName);
    ReportWhatIsWaitedFor();
}

// Keeps the end of a waited-for process when it ended last; an end that cannot be read leaves the
// outcome unknown.
static void NoteWaitedEnd(HANDLE process, DWORD endWaitMs) {
    FILETIME creation, exit, kernel, user;
    DWORD exitCode = EXIT_CODE_UNKNOWN;
    if (WaitForSingleObject(process, endWaitMs) != WAIT_OBJECT_0 ||
        !GetProcessTimes(process, &creation, &exit, &kernel, &user) ||
        !GetExitCodeProcess(process, &exitCode)) {
        EndUnreadable = 1;
        return;
    }
    const ULONGLONG exitedAt = FileTimeValue(exit);
    if (!EndKnown || exitedAt >= LastEndedAt) {
        EndKnown = 1;
        LastEndedAt = exitedAt;
        LastExitCode = exitCode;
    }
}

// The copies a helper handed over to are those still running when it has ended.
static void SettleCopiesOf(int helper) {
    for (int place = 1; place < RUN_PROCESS_PLACES; ++place) {
        RunProcess* entry = &RunProcesses[place];
        if (entry->process == NULL || entry->handOverFrom != helper) {
            continue;
        }
        entry->handOverFrom = NO_RUN_PROCESS;
        if (!entry->ended && IsRunning(entry->process)) {
            entry->waitedFor = 1;
            KeepWaitedImage(entry->imagePath);
        }
    }
}

void NoteRunProcessEnded(int place, DWORD endWaitMs) {
    RunProcess* entry = &RunProcesses[place];
    if (entry->ended) {
        return;
    }
    entry->ended = 1;
    if (entry->waitedFor) {
        NoteWaitedEnd(entry->process, endWaitMs);
    } else {
        SettleCopiesOf(place);
    }
    ReportWhatIsWaitedFor();
}

void ReleaseRunProcess(int place) {
    if (place == 0 || RunProcesses[place].process == NULL) {
        return;
    }
    // A helper's copies are settled by its end; one released unended leaves them as they are.
    for (int other = 1; other < RUN_PROCESS_PLACES; ++other) {
        if (RunProcesses[other].handOverFrom == place) {
            RunProcesses[other].handOverFrom = NO_RUN_PROCESS;
        }
    }
    CloseHandle(RunProcesses[place].process);
    RunProcesses[place].process = NULL;
}

int IsWaitedProcessRunning() {
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && entry.waitedFor && !entry.ended) {
            return 1;
        }
    }
    return 0;
}

int IsFollowingOutsideTheJob() {
    for (int place = 0; place < RUN_PROCESS_PLACES; ++place) {
        const RunProcess& entry = RunProcesses[place];
        if (entry.process != NULL && !entry.inJob && !entry.ended) {
            return 1;
        }
    }
    return 0;
}

DWORD EndRun() {
    // Without its creation time the started uninstaller was only waited for: its end is read here.
    NoteRunProcessEnded(0, MEMBER_END_WAIT_MS);
    for (int place = RUN_PROCESS_PLACES - 1; place > 0; --place) {
        ReleaseRunProcess(place);
    }
    RunProcesses[0].process = NULL;
    if (Unfollowed || EndUnreadable || !EndKnown) {
        return EXIT_CODE_UNKNOWN;
    }
    return LastExitCode;
}
