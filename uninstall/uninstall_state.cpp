// The one flag that the user-interface thread and the uninstall worker share.
#include "uninstall/uninstall.h"

volatile LONG UninstallRunning;

int IsUninstallRunning() {
    // An interlocked compare with equal operands is an atomic load with a full barrier.
    return InterlockedCompareExchange(&UninstallRunning, 0, 0) != 0 ? 1 : 0;
}
