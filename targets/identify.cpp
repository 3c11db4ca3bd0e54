// Target identification by executable name and image path. These lookups run for every process on
// every sweep: plain scans over static data, no allocation, no system call but CompareStringOrdinal.
#include "targets/targets.h"
#include "targets/target_text.h"

DiscoveredExecutableList DiscoveredExecutables;
WindowsDirectory WindowsDir;

static LONG ValidEntryCount() {
    const LONG count = DiscoveredExecutables.count;
    if (count < 0) {
        return 0;
    }
    return count > MAX_DISCOVERED ? MAX_DISCOVERED : count;
}

TargetIndex TargetFromFixedName(const wchar_t* name) {
    if (name == nullptr) {
        return TARGET_NONE;
    }
    for (TargetIndex target = 0; target < TARGET_COUNT; ++target) {
        for (int slot = 0; slot < NAME_ROW_SLOTS && FixedExeNames[target][slot] != nullptr; ++slot) {
            if (EqualsIgnoringCase(name, FixedExeNames[target][slot])) {
                return target;
            }
        }
    }
    return TARGET_NONE;
}

TargetIndex DiscoveredTargetForPath(const wchar_t* path) {
    if (path == nullptr) {
        return TARGET_NONE;
    }
    const LONG count = ValidEntryCount();
    for (LONG i = 0; i < count; ++i) {
        const DiscoveredExecutable& entry = DiscoveredExecutables.entries[i];
        if (EqualsIgnoringCase(path, entry.path)) {
            return entry.target;
        }
    }
    return TARGET_NONE;
}

TargetIndex DiscoveredTargetForFileName(const wchar_t* name) {
    if (name == nullptr || name[0] == L'\0') {
        return TARGET_NONE;
    }
    TargetIndex result = TARGET_NONE;
    const LONG count = ValidEntryCount();
    for (LONG i = 0; i < count; ++i) {
        const DiscoveredExecutable& entry = DiscoveredExecutables.entries[i];
        if (!EqualsIgnoringCase(FileNamePart(entry.path), name)) {
            continue;
        }
        if (entry.target == TARGET_AMBIGUOUS) {
            return TARGET_AMBIGUOUS;
        }
        if (IsRealTarget(result) && result != entry.target) {
            return TARGET_AMBIGUOUS;
        }
        result = entry.target;
    }
    return result;
}

TargetIndex TargetFromExeName(const wchar_t* name) {
    const TargetIndex fixed = TargetFromFixedName(name);
    if (IsRealTarget(fixed)) {
        return fixed;
    }
    return DiscoveredTargetForFileName(name);
}

int IsInsideFolder(const wchar_t* path, int pathChars, const wchar_t* folder, int folderChars) {
    if (folderChars >= pathChars || path[folderChars] != L'\\') {
        return 0;
    }
    return EqualsIgnoringCase(path, folderChars, folder, folderChars);
}

TargetIndex TargetFromImagePath(const wchar_t* path) {
    // Only drive-absolute paths: UNC, device-namespace and relative paths fail on the first
    // three characters.
    if (path == nullptr || path[0] == L'\0' || path[1] != L':' || path[2] != L'\\') {
        return TARGET_NONE;
    }
    if (WindowsDir.length == 0 || WindowsDir.length >= WINDOWS_DIR_CAPACITY) {
        return TARGET_NONE;
    }
    SIZE_T pathChars = 0;
    while (path[pathChars] != L'\0') {
        ++pathChars;
    }
    if (IsInsideFolder(path, static_cast<int>(pathChars), WindowsDir.text,
                       static_cast<int>(WindowsDir.length))) {
        return TARGET_NONE;
    }
    const TargetIndex discovered = DiscoveredTargetForPath(path);
    if (IsRealTarget(discovered)) {
        return discovered;
    }
    if (discovered == TARGET_AMBIGUOUS) {
        return TARGET_NONE;
    }
    // Once discovery has placed this file name at a known path, the name elsewhere is not enough.
    const wchar_t* fileName = FileNamePart(path);
    if (DiscoveredTargetForFileName(fileName) != TARGET_NONE) {
        return TARGET_NONE;
    }
    return TargetFromFixedName(fileName);
}

void RefreshLocations() {
    // GetWindowsDirectoryW returns the length without the terminator when the text fits, and the
    // size needed (terminator included) when it does not; 0 on failure.
    const UINT windowsChars = GetWindowsDirectoryW(WindowsDir.text, WINDOWS_DIR_CAPACITY);
    WindowsDir.length = windowsChars <= WINDOWS_DIR_CAPACITY - 1 ? windowsChars : 0;
    DiscoverInstalledExecutables();
}
