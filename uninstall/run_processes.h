// The processes of one uninstaller run, whichever way they were found (the port of the run's job, or the
// follow by parent id), and the rules of which are waited for and which gives the outcome. Used by the
// job (run_job.cpp) and the follow (run_follow.cpp); the outcome rules live in run_processes.cpp.
#pragma once

#include "uninstall/uninstall.h"

// A process of the run, held open so that its id keeps naming it while its children are looked for.
struct RunProcess {
    HANDLE process; // NULL: the place is free
    DWORD processId;
    ULONGLONG createdAt;
    LONG waitedFor;   // the started uninstaller or a hand-over copy
    LONG inJob;       // the port of the run's job reports its end
    LONG ended;       // its end has been noted
    int handOverFrom; // the running helper whose bytes it has, or NO_RUN_PROCESS
    wchar_t imagePath[UNINSTALL_COMMAND_CHARS]; // empty when it could not be read
};

constexpr int NO_RUN_PROCESS = -1;
// Place 0 is the started uninstaller, whose handle belongs to the caller; the others are descendants.
constexpr int RUN_PROCESS_PLACES = FOLLOWED_DESCENDANT_CAPACITY + 1;
extern RunProcess RunProcesses[RUN_PROCESS_PLACES];

// Takes the started uninstaller as place 0; 0 when its creation time cannot be read (then no child can
// be told from one that only inherited a reused id).
int BeginRun(HANDLE started, const wchar_t* programPath, LONG inJob);
// When the started uninstaller was created.
ULONGLONG RunStartedAt();
// The place of a process of the run that is still held, or NO_RUN_PROCESS.
int FindRunProcess(DWORD processId);
int HasFreeRunPlace();
// Judges a process of the run whose parent is at `parent` (NO_RUN_PROCESS when its parent is gone) and
// takes over `process`: its place, or NO_RUN_PROCESS when it is not kept (no free place, or a process
// outside the job whose parent is gone without the bytes of a waited image); the caller then still owns
// the handle.
int AddRunProcess(HANDLE process, DWORD processId, ULONGLONG createdAt, int parent, LONG inJob);
// 1 when the image at `path` has the bytes of an image the run waits for.
int HasWaitedBytes(const wchar_t* path);
// The process at `place` has ended: keeps what the outcome needs and settles the helpers' copies. Its
// children must be looked for before its place is released.
void NoteRunProcessEnded(int place);
void ReleaseRunProcess(int place);
// 1 while a waited-for process runs whose end has not been noted.
int IsWaitedProcessRunning();
// 1 while a process found outside the job (or without one) is held and not known to have ended.
int IsFollowingOutsideTheJob();
// The exit code that gives the outcome (0xFFFFFFFF when it cannot be read), after which every handle
// but the started one is closed.
DWORD EndRun();

// Opens a process to follow it and reads its creation time; NULL when either fails.
HANDLE OpenRunProcess(DWORD processId, ULONGLONG* createdAt);
// Wine reports an unset creation time and no image for a process that has just started: each is read
// again a few times. The image path goes into `path` (UNINSTALL_COMMAND_CHARS), empty when unreadable.
int ReadCreationTime(HANDLE process, ULONGLONG* createdAt);
void ReadImagePath(HANDLE process, wchar_t* path);
// 1 when both images can be read and have the same size and bytes. Sizes decide at once; the verdict on
// two files of equal size is kept by their identities, so that each pair is read once per run.
int HaveSameBytes(const wchar_t* firstPath, const wchar_t* secondPath);
void ForgetImageVerdicts();

// One look at the process list for processes of the run that `job` (NULL when none) does not report:
// children of the run's processes and, without a job or while a process outside it is followed, copies
// whose parent is gone. 1 when one was taken in.
int LookForRunProcesses(HANDLE job);
// The parent id the process list gives for `processId`; 0 when it is not listed.
DWORD ListedParentOf(DWORD processId);
// Notes the end of every held process outside the job that has ended; 1 when one had. Their places are
// released, once their children have been looked for, by ReleaseEndedOutsideTheJob.
int NoteEndsOutsideTheJob();
void ReleaseEndedOutsideTheJob();
// The follow of a run without a job: returns once no waited-for process runs, with the exit code that
// gives the outcome.
DWORD FollowUninstaller(HANDLE started, const wchar_t* programPath);
// The run of an uninstaller started suspended: in a job of its own when one can be made and hold it,
// else followed by parent id. The thread is resumed; both handles stay the caller's.
DWORD WaitInJobOrFollow(HANDLE process, HANDLE thread, const wchar_t* programPath);
