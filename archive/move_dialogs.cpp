// The archive and restore dialogs.
#include "archive/archive.h"

// Not built yet: the verified moves arrive with their own change.
void ArchiveExecutables(HWND) {}

// Not built yet: the verified moves arrive with their own change.
LONG RestoreExecutables(HWND) {
    return 0;
}
