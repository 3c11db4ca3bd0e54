// The register of terminated executables and the moves into and out of the backup folder.
#pragma once

#include "targets/targets.h"

constexpr int MAX_TERMINATED = 12;
constexpr wchar_t BACKUP_FOLDER_NAME[] = L"Quillmoor_Backup";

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

int IsArchivablePath(const wchar_t* path);
void RecordTerminatedExecutable(TargetIndex target, const wchar_t* imagePath);

void ArchiveExecutables(HWND owner);
LONG RestoreExecutables(HWND owner);
