// Target recognition: which of the three launchers a process belongs to.
#pragma once

#include <windows.h>

typedef LONG TargetIndex;

constexpr TargetIndex TARGET_NONE = -1;
constexpr TargetIndex TARGET_AMBIGUOUS = -2;
constexpr int TARGET_COUNT = 3;

// A real target is 0, 1 or 2; negative values wrap to large unsigned numbers.
inline bool IsRealTarget(TargetIndex target) {
    return static_cast<unsigned long>(target) <= 2;
}

constexpr int MAX_DISCOVERED = 32;
constexpr int WINDOWS_DIR_CAPACITY = 512;

struct DiscoveredExecutable {
    wchar_t path[MAX_PATH];
    TargetIndex target;
};

struct DiscoveredExecutableList {
    DiscoveredExecutable entries[MAX_DISCOVERED];
    LONG count;
};

struct WindowsDirectory {
    wchar_t text[WINDOWS_DIR_CAPACITY];
    DWORD length; // characters; 0 means unavailable
};

extern DiscoveredExecutableList DiscoveredExecutables;
extern WindowsDirectory WindowsDir;

// Name tables. Rows are indexed by target; a row ends at its first null slot.
constexpr int NAME_ROW_SLOTS = 4;
constexpr int NAME_KEY_COUNT = 2;
constexpr int NAME_SUFFIX_COUNT = 7;
constexpr int EXCLUDED_EXE_NAME_COUNT = 24;
constexpr int EXCLUDED_KEYWORD_COUNT = 13;
constexpr int SHORTCUT_FOLDER_COUNT = 4;
constexpr int MAX_NAME_CHARS = 95; // longest stem or description that can match a target name
constexpr DWORD VERSION_BLOCK_BYTES = 262144;

extern const wchar_t* const FixedExeNames[TARGET_COUNT][NAME_ROW_SLOTS];
extern const wchar_t* const ShortcutNames[TARGET_COUNT][NAME_ROW_SLOTS];
extern const wchar_t* const TargetNameKeys[TARGET_COUNT][NAME_KEY_COUNT];
extern const wchar_t* const TargetNameSuffixes[NAME_SUFFIX_COUNT];
extern const wchar_t* const ExcludedExeNames[EXCLUDED_EXE_NAME_COUNT];
extern const wchar_t* const ExcludedNameKeywords[EXCLUDED_KEYWORD_COUNT];
extern const int ShortcutFolders[SHORTCUT_FOLDER_COUNT];

// Lookups: plain scans over the fixed names and the discovered list.
TargetIndex TargetFromFixedName(const wchar_t* name);
TargetIndex DiscoveredTargetForPath(const wchar_t* path);
TargetIndex DiscoveredTargetForFileName(const wchar_t* name);
TargetIndex TargetFromExeName(const wchar_t* name);
TargetIndex TargetFromImagePath(const wchar_t* path);

// Re-reads the Windows directory and rebuilds the discovered list.
void RefreshLocations();
// 1 when `path` (`pathChars` characters) lies below `folder` (`folderChars` characters, no trailing
// backslash), case ignored. The character after the folder must be a backslash, so C:\WindowsApps is
// not inside C:\Windows.
int IsInsideFolder(const wchar_t* path, int pathChars, const wchar_t* folder, int folderChars);

// Shortcut discovery, run only by RefreshLocations.
void DiscoverInstalledExecutables();
int IsFixedDrivePath(const wchar_t* path);
int MatchTargetName(const wchar_t* text, int count, TargetIndex target);
int MatchFileDescription(const wchar_t* path, TargetIndex target);
void AddDiscoveredExecutable(const wchar_t* path, TargetIndex target);

// Rules on an executable's file name (`nameChars` characters, ".exe" included), used by discovery.
int IsExcludedExeName(const wchar_t* name);
int ContainsExcludedKeyword(const wchar_t* name, int nameChars);
