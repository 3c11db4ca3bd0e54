// Target identification by executable name and image path.
#include "targets/targets.h"

DiscoveredExecutableList DiscoveredExecutables;
WindowsDirectory WindowsDir;

// Not built yet: recognition arrives with its own change.
TargetIndex TargetFromExeName(const wchar_t*) {
    return TARGET_NONE;
}

// Not built yet: recognition arrives with its own change.
TargetIndex TargetFromImagePath(const wchar_t*) {
    return TARGET_NONE;
}

// Not built yet: recognition arrives with its own change.
void RefreshLocations() {}
