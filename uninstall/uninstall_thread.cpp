// The uninstall worker and its start.
#include "uninstall/uninstall.h"

// Not built yet: the registry scan and the uninstaller run arrive with their own change.
int StartUninstall(HWND) {
    return 0;
}
