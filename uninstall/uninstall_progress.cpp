// What the worker tells the window about the run of the uninstallers. Only posted: the window may be
// busy (a box of its own, a sweep), and the worker never waits for it.
#include "uninstall/uninstall.h"

static HWND ProgressWindow;
static TargetIndex ProgressTarget;
static LONG ProgressPosition;
static LONG ProgressCount;
static LONG ReportedKind;
// Written by the worker, read by the window's thread: the lock keeps a name from being read half
// written.
static SRWLOCK WaitFileLock = SRWLOCK_INIT;
static wchar_t WaitFile[WAIT_FILE_NAME_CHARS];

static const LONG NOTHING_REPORTED = -1;

void BeginUninstallerWaits(HWND window, TargetIndex target, LONG position, LONG count) {
    ProgressWindow = window;
    ProgressTarget = target;
    ProgressPosition = position;
    ProgressCount = count;
    ReportedKind = NOTHING_REPORTED;
    ReportUninstallWait(WAIT_FOR_UNINSTALLER, L"");
}

// Copies at most WAIT_FILE_NAME_CHARS - 1 characters; 1 when `name` differs from the kept one.
static int KeepWaitFile(const wchar_t* name) {
    int changed = 0;
    AcquireSRWLockExclusive(&WaitFileLock);
    DWORD i = 0;
    for (; i + 1 < WAIT_FILE_NAME_CHARS && name[i] != L'\0'; ++i) {
        changed |= WaitFile[i] != name[i];
        WaitFile[i] = name[i];
    }
    changed |= WaitFile[i] != L'\0';
    WaitFile[i] = L'\0';
    ReleaseSRWLockExclusive(&WaitFileLock);
    return changed;
}

void CopyUninstallWaitFile(wchar_t* name) {
    AcquireSRWLockShared(&WaitFileLock);
    for (DWORD i = 0; i < WAIT_FILE_NAME_CHARS; ++i) {
        name[i] = WaitFile[i];
    }
    ReleaseSRWLockShared(&WaitFileLock);
}

void ReportUninstallWait(UninstallWaitKind kind, const wchar_t* fileName) {
    // A wait run without a window (outside an uninstall run) reports nothing: a null window would post
    // to the worker's own queue.
    if (ProgressWindow == NULL) {
        return;
    }
    const int nameChanged = KeepWaitFile(fileName);
    if (ReportedKind == kind && !nameChanged) {
        return;
    }
    ReportedKind = kind;
    PostMessageW(ProgressWindow, WM_UNINSTALL_WAIT, MAKEWPARAM(kind, ProgressTarget),
                 MAKELPARAM(ProgressPosition, ProgressCount));
}

void EndUninstallerWaits() {
    if (ProgressWindow == NULL) {
        return;
    }
    PostMessageW(ProgressWindow, WM_UNINSTALL_WAIT, 0, 0);
    ProgressWindow = NULL;
    KeepWaitFile(L"");
}
