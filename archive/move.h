// The verified moves into and out of the backup folder, and the texts of their dialogs.
#pragma once

#include "archive/archive.h"

// A register entry is offered in a direction when its `archived` flag equals the direction.
constexpr int MOVE_ARCHIVE = 0;
constexpr int MOVE_RESTORE = 1;

constexpr DWORD MAX_DIRECTORY_HOLDS = 130;
// FILE_RENAME_INFO: the 20 bytes before FileName and room for 262 units, more than a path of MAX_PATH - 1
// characters needs with its terminator.
constexpr DWORD RENAME_INFO_BYTES = 544;
constexpr DWORD RUNNING_WAIT_ROUNDS = 4;
constexpr DWORD RUNNING_WAIT_MS = 125;

// Capacities, in characters with the terminator, of the longest texts that the formats can produce.
constexpr int CONFIRMATION_CAPACITY = 644;
constexpr int FAILURE_TEXT_CAPACITY = 328;
constexpr int SUMMARY_CAPACITY = 120;

// Where the file of a move lies now and where it goes.
struct MoveEnds {
    const wchar_t* source;
    const wchar_t* destination;
};

// Folders held open during one move, closed in reverse order of acquisition.
struct DirectoryHolds {
    HANDLE handles[MAX_DIRECTORY_HOLDS];
    DWORD count;
};

extern const wchar_t* const ArchiveTargetNames[TARGET_COUNT];

extern const wchar_t ARCHIVE_CAPTION[];
extern const wchar_t RESTORE_CAPTION[];
extern const wchar_t MOVE_FAILED_CAPTION[];
extern const wchar_t ARCHIVE_NOTHING_OFFERED_TEXT[];
extern const wchar_t RESTORE_NOTHING_OFFERED_TEXT[];

// The reasons a move fails, shown under the source path.
extern const wchar_t MOVE_RUNNING_TEXT[];
extern const wchar_t MOVE_HOME_FOLDERS_TEXT[];
extern const wchar_t MOVE_BACKUP_FOLDER_TEXT[];
extern const wchar_t MOVE_DESTINATION_TEXT[];
extern const wchar_t MOVE_OPEN_TEXT[];
extern const wchar_t MOVE_IDENTITY_TEXT[];
extern const wchar_t MOVE_CREATE_FOLDER_TEXT[];
extern const wchar_t MOVE_RENAME_TEXT[];

// Text composition, without system calls other than wsprintfW.
// The backup folder B (the image path's folder and BACKUP_FOLDER_NAME) and the backup path A (B and the
// file name), each into MAX_PATH characters; the image path must be archivable.
void FormBackupPaths(const wchar_t* imagePath, wchar_t* backupFolder, wchar_t* backupPath);
// Archive moves the image path to the backup path, restore the backup path back to the image path.
MoveEnds DirectionEnds(int direction, const wchar_t* imagePath, const wchar_t* backupPath);
// Into CONFIRMATION_CAPACITY characters: `current` is where the file lies now, `next` where it goes.
void ComposeConfirmation(wchar_t* text, int direction, const wchar_t* name, const wchar_t* current,
                         const wchar_t* next);
// Into FAILURE_TEXT_CAPACITY characters; the error line is left out when `error` is 0.
void ComposeMoveFailure(wchar_t* text, const wchar_t* path, const wchar_t* reason, DWORD error);
// Into SUMMARY_CAPACITY characters.
void ComposeMoveSummary(wchar_t* text, int direction, LONG moved);

// 1 when some process of any user runs exactly this executable, 0 when none does, -1 when it cannot
// be told.
int IsImageRunning(const wchar_t* path);
// 1 when the folder itself (a link is not followed) is a real directory, now held open and appended
// to `holds`; 0 otherwise, with nothing added.
int HoldDirectory(DirectoryHolds* holds, const wchar_t* path);
// Moves the entry's file from its image path to the backup path (archive) or back (restore). 1 when it
// was moved and the entry's flag changed; 0 when not, after the user has been shown why.
int MoveVerifiedExecutable(HWND owner, TerminatedExecutable* entry, int direction,
                           const wchar_t* backupFolder, const wchar_t* backupPath);
// The warning box of a move that failed, under the move's source path.
void ShowMoveFailure(HWND owner, const wchar_t* path, const wchar_t* reason, DWORD error);
// One confirmation per offered entry, a warning per failed move, at most one closing box; the number
// of files moved.
LONG RunMoveDialog(HWND owner, int direction);
