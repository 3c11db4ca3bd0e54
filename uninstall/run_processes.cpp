// The rules of one uninstaller run, wherever its processes were found: a process is waited for when its
// image has the bytes of an image the run waits for (the started uninstaller's or a hand-over copy's),
// whoever started it; a helper's own copy becomes a hand-over copy only when the helper ends while the
// copy runs (a browser's or a tray program's next process is started by a parent that stays); the copy
// that ended last gives the outcome.
#include "uninstall/run_processes.h"

RunProcess RunProcesses[RUN_PROCESS_PLACES];

// The distinct images of waited-for processes, kept after their places are given back: NSIS's copy
// deletes the uninstaller that started it.
static wchar_t WaitedImages[WAITED_IMAGE_CAPACITY][UNINSTALL_COMMAND_CHARS];
static DWORD WaitedImageCount;
static wchar_t CandidateImage[UNINSTALL_COMMAND_CHARS];

// The end of the hand-over copy that ended last, kept without its handle.
static LONG CopyEnded;
static ULONGLONG LastCopyExitedAt;
static DWORD LastCopyExitCode;

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

static ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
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
    CopyEnded = 0;
    LastCopyExitedAt = 0;
    LastCopyExitCode = EXIT_CODE_UNKNOWN;
    ForgetImageVerdicts();
    RunProcess* first = &RunProcesses[0];
    first->process = started;
    first->processId = GetProcessId(started);
    first->waitedFor = 1;
    first->inJob = inJob;
    first->ended = 0;
    first->handOverFrom = NO_RUN_PROCESS;
    // A stub that hands over may have ended before its image is read: it is the program that was started.
    ReadImagePath(started, first->imagePath);
    if (first->imagePath[0] == L'\0') {
        CopyText(first->imagePath, UNINSTALL_COMMAND_CHARS, programPath, UNINSTALL_COMMAND_CHARS);
    }
    KeepWaitedImage(first->imagePath);
    return ReadCreationTime(started, &first->createdAt);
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

int HasFreeRunPlace() {
    return FreePlace() != NO_RUN_PROCESS;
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

// The window's hint line names the copy once the started uninstaller has ended and a copy of it runs on,
// however the copy was found (before or after that end).
static void ReportWhatIsWaitedFor() {
    if (RunProcesses[0].ended && IsWaitedProcessRunning()) {
        ReportUninstallWait(WAIT_FOR_COPY, L"");
    }
}

// A child with the bytes of the helper that started it: a hand-over copy once the helper has ended
// while the copy runs, and nothing while the helper still runs.
static int CopiedHelper(int parent, const wchar_t* image) {
    if (parent == NO_RUN_PROCESS || RunProcesses[parent].waitedFor ||
        !HaveSameBytes(image, RunProcesses[parent].imagePath)) {
        return NO_RUN_PROCESS;
    }
    return parent;
}

int AddRunProcess(HANDLE process, DWORD processId, ULONGLONG createdAt, int parent, LONG inJob) {
    const int place = FreePlace();
    if (place == NO_RUN_PROCESS) {
        return NO_RUN_PROCESS;
    }
    ReadImagePath(process, CandidateImage);
    LONG waitedFor = HasWaitedBytes(CandidateImage);
    const int helper = waitedFor ? NO_RUN_PROCESS : CopiedHelper(parent, CandidateImage);
    if (helper != NO_RUN_PROCESS && RunProcesses[helper].ended) {
        waitedFor = 1;
    }
    // A member of the job is of the run whatever its parent; another process only through its parent.
    if (parent == NO_RUN_PROCESS && !waitedFor && !inJob) {
        return NO_RUN_PROCESS;
    }
    RunProcess* entry = &RunProcesses[place];
    entry->process = process;
    entry->processId = processId;
    entry->createdAt = createdAt;
    entry->waitedFor = waitedFor;
    entry->inJob = inJob;
    entry->ended = 0;
    entry->handOverFrom = waitedFor ? NO_RUN_PROCESS : helper;
    CopyText(entry->imagePath, UNINSTALL_COMMAND_CHARS, CandidateImage, UNINSTALL_COMMAND_CHARS);
    if (waitedFor) {
        KeepWaitedImage(CandidateImage);
        ReportWhatIsWaitedFor();
    }
    return place;
}

// Keeps the end of a hand-over copy when it ended last; a copy whose end cannot be read leaves the
// outcome unknown.
static void NoteCopyEnd(HANDLE copy) {
    FILETIME creation, exit, kernel, user;
    DWORD exitCode = EXIT_CODE_UNKNOWN;
    CopyEnded = 1;
    if (WaitForSingleObject(copy, 0) != WAIT_OBJECT_0 ||
        !GetProcessTimes(copy, &creation, &exit, &kernel, &user) || !GetExitCodeProcess(copy, &exitCode)) {
        LastCopyExitedAt = ~0ULL;
        LastCopyExitCode = EXIT_CODE_UNKNOWN;
        return;
    }
    const ULONGLONG exitedAt = FileTimeValue(exit);
    if (exitedAt >= LastCopyExitedAt) {
        LastCopyExitedAt = exitedAt;
        LastCopyExitCode = exitCode;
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

void NoteRunProcessEnded(int place) {
    RunProcess* entry = &RunProcesses[place];
    if (entry->ended) {
        return;
    }
    entry->ended = 1;
    if (entry->waitedFor && place != 0) {
        NoteCopyEnd(entry->process);
    }
    if (!entry->waitedFor) {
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
    DWORD exitCode = EXIT_CODE_UNKNOWN;
    if (WaitForSingleObject(RunProcesses[0].process, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(RunProcesses[0].process, &exitCode)) {
        exitCode = EXIT_CODE_UNKNOWN;
    }
    if (CopyEnded) {
        exitCode = LastCopyExitCode;
    }
    for (int place = RUN_PROCESS_PLACES - 1; place > 0; --place) {
        ReleaseRunProcess(place);
    }
    RunProcesses[0].process = NULL;
    return exitCode;
}
