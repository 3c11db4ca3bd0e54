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
    LONG childLeft;   // a child of it could not be judged yet: its place waits for the next look
    int handOverFrom; // the running helper whose bytes it has from another file, or NO_RUN_PROCESS
    wchar_t imagePath[UNINSTALL_COMMAND_CHARS]; // empty when it could not be read
};

constexpr int NO_RUN_PROCESS = -1;
// AddRunProcess: the process has not finished starting (no image yet); it is judged at a later look.
constexpr int RUN_PROCESS_NOT_READY = -2;
// Place 0 is the started uninstaller, whose handle belongs to the caller; the others are descendants,
// at most FOLLOWED_DESCENDANT_CAPACITY of them outside the job.
constexpr int RUN_PROCESS_PLACES = 1 + FOLLOWED_DESCENDANT_CAPACITY + JOB_MEMBER_CAPACITY;
extern RunProcess RunProcesses[RUN_PROCESS_PLACES];

// Takes the started uninstaller as place 0; 0 when its creation time cannot be read (then no child can
// be told from one that only inherited a reused id).
int BeginRun(HANDLE started, const wchar_t* programPath, LONG inJob);
// When the started uninstaller was created.
ULONGLONG RunStartedAt();
// The place of a process of the run that is still held, or NO_RUN_PROCESS.
int FindRunProcess(DWORD processId);
// 1 while a process outside the job can still be taken in: a place is free, or a helper's place can be
// given to a process to be waited for.
int CanFollowOutsideTheJob();
// Judges a process of the run whose parent is at `parent` (NO_RUN_PROCESS when its parent is gone) and
// takes over `process`: its place, NO_RUN_PROCESS when it is not kept (no place, or a process outside
// the job whose parent is gone without the bytes of a waited image), or RUN_PROCESS_NOT_READY when its
// image cannot be read yet while it runs; the caller then still owns the handle.
int AddRunProcess(HANDLE process, DWORD processId, ULONGLONG createdAt, int parent, LONG inJob);
// A process of the run that could not be opened: a member of the job, or a child of a waited process
// (an elevated copy running as another administrator). The run cannot follow it: the hint line says so
// once the started uninstaller has ended, and the outcome needs checking.
void NoteUnfollowedProcess(DWORD processId);
// 1 when the image at `path` has the bytes of an image the run waits for.
int HasWaitedBytes(const wchar_t* path);
// The process at `place` has ended: keeps what the outcome needs and settles the helpers' copies. Its
// children must be looked for before its place is released. `endWaitMs` bounds the wait for its handle
// to be signalled (a job's port may report the end first).
void NoteRunProcessEnded(int place, DWORD endWaitMs);
void ReleaseRunProcess(int place);
// 1 while a waited-for process runs whose end has not been noted.
int IsWaitedProcessRunning();
// 1 while a process found outside the job (or without one) is held and not known to have ended.
int IsFollowingOutsideTheJob();
// The exit code that gives the outcome (0xFFFFFFFF when it cannot be read), after which every handle
// but the started one is closed.
DWORD EndRun();

// Opens a process to follow it and reads its creation time, reading it up to `reads` times; NULL when
// either fails (GetLastError gives ERROR_NOT_READY when the time was still unset).
HANDLE OpenRunProcess(DWORD processId, ULONGLONG* createdAt, DWORD reads);
// Wine reports an unset creation time and no image for a process that has just started: each is read
// again, up to `reads` times. The image path goes into `path` (UNINSTALL_COMMAND_CHARS), empty when
// unreadable.
int ReadCreationTime(HANDLE process, ULONGLONG* createdAt, DWORD reads);
void ReadImagePath(HANDLE process, wchar_t* path, DWORD reads);
// 1 when both images can be read and have the same size and bytes. Sizes decide at once; the verdict on
// two files of equal size is kept by their identities, so that each pair is read once per run.
int HaveSameBytes(const wchar_t* firstPath, const wchar_t* secondPath);
// 1 when both paths name one file (by its volume and index; by the path itself when that cannot be read).
int IsSameFile(const wchar_t* firstPath, const wchar_t* secondPath);
void ForgetImageVerdicts();
// The file name (no folder) of a path.
const wchar_t* FileNameOfPath(const wchar_t* path);

// One look at the process list for processes of the run that `job` (NULL when none) does not report:
// children of the run's processes and, without a job or while a process outside it is followed, copies
// whose parent is gone. 1 when one was taken in.
int LookForRunProcesses(HANDLE job);
// The parent id the process list gives for `processId`, a process created at `createdAt`; 0 when it is
// not listed.
DWORD ListedParentOf(DWORD processId, ULONGLONG createdAt);
// The file name the process list gives for `processId` (WAIT_FILE_NAME_CHARS); empty when not listed.
void ListedNameOf(DWORD processId, wchar_t* name);
// What the looks have judged is forgotten: at the start of each run, so that a reused id is judged again.
void ForgetJudgedProcesses();
// Notes the end of every held process outside the job that has ended; 1 when one had. Ended places are
// released, once their children have been looked for, by ReleaseEndedPlaces; one with a child that had
// not finished starting keeps its place until a later look has judged that child.
int NoteEndsOutsideTheJob();
void ReleaseEndedPlaces();
// 1 while a look has left a process that had not finished starting (for LEFT_PROCESS_WAIT_MS at most):
// the run looks again before it ends.
int IsLookPending();
// The pause between two looks, `sinceChangeMs` after a process was followed or ended; `calmPollMs` once
// nothing has changed for FOLLOW_BURST_MS.
DWORD FollowPollMs(DWORD sinceChangeMs, DWORD calmPollMs);
// The follow of a run without a job: returns once no waited-for process runs, with the exit code that
// gives the outcome.
DWORD FollowUninstaller(HANDLE started, const wchar_t* programPath);
// The run of an uninstaller started suspended: in a job of its own when one can be made and hold it,
// else followed by parent id. The thread is resumed; both handles stay the caller's.
DWORD WaitInJobOrFollow(HANDLE process, HANDLE thread, const wchar_t* programPath);
