// The register of terminated executables and the moves into and out of the backup folder.
#pragma once

#include "targets/targets.h"

constexpr int MAX_TERMINATED = 12;
constexpr wchar_t BACKUP_FOLDER_NAME[] = L"Quillmoor_Backup";
constexpr int BACKUP_FOLDER_NAME_CHARS = 16;
static_assert(sizeof(BACKUP_FOLDER_NAME) / sizeof(BACKUP_FOLDER_NAME[0]) == BACKUP_FOLDER_NAME_CHARS + 1,
              "the length bound of archivable paths counts on this length");
// Longest archivable path: its backup path, one backslash and the folder name longer, must still fit
// in MAX_PATH with its terminator.
constexpr int MAX_ARCHIVABLE_PATH_CHARS = MAX_PATH - 1 - BACKUP_FOLDER_NAME_CHARS - 1;

// Folder names that no component of an archivable path may carry (case ignored).
constexpr int PROTECTED_FOLDER_COUNT = 11;
extern const wchar_t* const ProtectedFolderNames[PROTECTED_FOLDER_COUNT];

struct TerminatedExecutable {
    wchar_t imagePath[MAX_PATH];
    BY_HANDLE_FILE_INFORMATION fileInfo;
    TargetIndex target;
    DWORD archived;
};

struct TerminatedExecutableList {
    TerminatedExecutable entries[MAX_TERMINATED];
    LONG count;
};

extern TerminatedExecutableList TerminatedExecutables;
extern LONG MoveInProgress;

// 1 when the path may ever be moved into a backup folder, 0 otherwise. Asks the system for the drive
// type and the Windows directory at every call.
int IsArchivablePath(const wchar_t* path);
// Appends the executable of a process just terminated, with its file identity, or silently does nothing.
void RecordTerminatedExecutable(TargetIndex target, const wchar_t* imagePath);

// String routines of this subsystem. Lengths count UTF-16 units without the terminator.
int ArchiveTextLength(const wchar_t* text);
// Copies with the terminator and without a bound: only for texts whose length is already limited.
void ArchiveCopyText(wchar_t* destination, const wchar_t* source);
// The characters after the last backslash; the whole text when it holds none.
const wchar_t* ArchiveFileName(const wchar_t* path);
// Ordinal equality of two whole paths, case ignored.
int ArchivePathsEqual(const wchar_t* a, const wchar_t* b);

void ArchiveExecutables(HWND owner);
LONG RestoreExecutables(HWND owner);
