// What the worker tells the window about the run of the uninstallers. Only posted: the window may be
// busy (a box of its own, a sweep), and the worker never waits for it.
#include "uninstall/uninstall.h"

static HWND ProgressWindow;
static TargetIndex ProgressTarget;
static LONG ProgressPosition;
static LONG ProgressCount;
static LONG ReportedKind;

static const LONG NOTHING_REPORTED = -1;

void BeginUninstallerWaits(HWND window, TargetIndex target, LONG position, LONG count) {
    ProgressWindow = window;
    ProgressTarget = target;
    ProgressPosition = position;
    ProgressCount = count;
    ReportedKind = NOTHING_REPORTED;
    ReportUninstallWait(WAIT_FOR_UNINSTALLER);
}

void ReportUninstallWait(UninstallWaitKind kind) {
    // A wait run without a window (outside an uninstall run) reports nothing: a null window would post
    // to the worker's own queue.
    if (ProgressWindow == NULL || ReportedKind == kind) {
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
}
