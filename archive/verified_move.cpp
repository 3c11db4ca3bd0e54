// The verified move of one executable: nobody runs it, it is the file seen at termination, every folder
// on the way is a real directory held open, and the rename of the exclusively opened file replaces
// nothing. A move that fails says why in a warning box of its own.
#include "archive/move.h"
#include "archive/path_rules.h"
#include "sweep/sweep.h"

#include <stddef.h>
#include <tlhelp32.h>

static_assert(offsetof(FILE_RENAME_INFO, FileName) + MAX_PATH * sizeof(wchar_t) <= RENAME_INFO_BYTES,
              "the rename buffer holds any destination path with its terminator");

static wchar_t RunningImagePath[IMAGE_PATH_CAPACITY];

// What a failed step shows: the reason and, for the steps whose Windows error helps, the error.
struct MoveFailure {
    const wchar_t* reason;
    DWORD error;
};

// One move past its running test: what it moves, the folders it holds and the source file once open.
struct HeldMove {
    const TerminatedExecutable* entry;
    int direction;
    const wchar_t* backupFolder;
    MoveEnds ends;
    DirectoryHolds holds;
    HANDLE source;
};

// 1 when the process runs `path`, 0 when it runs another file or has ended, -1 when it cannot be told.
static int ProcessRunsImage(DWORD processId, const wchar_t* path) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) {
        return IsEndedProcessError(GetLastError()) ? 0 : -1;
    }
    const int read = QueryImagePath(process, RunningImagePath);
    const DWORD error = GetLastError();
    CloseHandle(process);
    if (!read) {
        return IsEndedProcessError(error) ? 0 : -1;
    }
    return ArchivePathsEqual(RunningImagePath, path) ? 1 : 0;
}

static int WalkForImage(HANDLE snapshot, const wchar_t* path) {
    const wchar_t* name = ArchiveFileName(path);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snapshot, &entry);
    while (more) {
        if (ArchivePathsEqual(entry.szExeFile, name)) {
            const int runs = ProcessRunsImage(entry.th32ProcessID, path);
            if (runs != 0) {
                return runs;
            }
        }
        more = Process32NextW(snapshot, &entry);
    }
    return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
}

int IsImageRunning(const wchar_t* path) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const int running = WalkForImage(snapshot, path);
    CloseHandle(snapshot);
    return running;
}

// A handle with FILE_READ_ATTRIBUTES alone takes no part in share checks, so the hold also asks for
// FILE_TRAVERSE: then nobody can open the folder for DELETE, that is rename, move or remove it, until
// the hold is closed. Write sharing stays, because the rename itself opens the destination's folder for
// writing (with read and write sharing).
int HoldDirectory(DirectoryHolds* holds, const wchar_t* path) {
    HANDLE folder =
        CreateFileW(path, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(folder, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && holds->count < MAX_DIRECTORY_HOLDS) {
        holds->handles[holds->count] = folder;
        ++holds->count;
        return 1;
    }
    CloseHandle(folder);
    return 0;
}

static void ReleaseDirectoryHolds(DirectoryHolds* holds) {
    while (holds->count > 0) {
        --holds->count;
        CloseHandle(holds->handles[holds->count]);
    }
}

// Archiving a file that runs again sweeps once and gives the terminated process a moment to end; the
// sweep's terminations are not registered while the dialog runs.
static int RunningStateBeforeMove(const wchar_t* source, int direction) {
    int running = IsImageRunning(source);
    if (running != 1 || direction != MOVE_ARCHIVE) {
        return running;
    }
    SweepTargets();
    for (DWORD round = 0; round < RUNNING_WAIT_ROUNDS && running == 1; ++round) {
        Sleep(RUNNING_WAIT_MS);
        running = IsImageRunning(source);
    }
    return running;
}

static int HoldHomeFolder(const wchar_t* folder, void* holds) {
    return HoldDirectory(static_cast<DirectoryHolds*>(holds), folder);
}

// Every folder of the image path below the drive root, outermost first.
static int HoldHomeFolders(DirectoryHolds* holds, const wchar_t* imagePath) {
    return WalkFolderPrefixes(imagePath, HoldHomeFolder, holds);
}

// Only "not found" proves the place free; any other error may hide a file there.
static int IsDestinationFree(const wchar_t* destination) {
    if (GetFileAttributesW(destination) != INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The open file is the plain, single-linked file recorded at termination. Attributes and the last access
// time change without the file changing, so they are not compared.
static int IsRecordedFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION* recorded) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) || !IsPlainFileInformation(&info)) {
        return 0;
    }
    return info.dwVolumeSerialNumber == recorded->dwVolumeSerialNumber &&
           info.nFileIndexHigh == recorded->nFileIndexHigh && info.nFileIndexLow == recorded->nFileIndexLow &&
           info.ftCreationTime.dwLowDateTime == recorded->ftCreationTime.dwLowDateTime &&
           info.ftCreationTime.dwHighDateTime == recorded->ftCreationTime.dwHighDateTime &&
           info.ftLastWriteTime.dwLowDateTime == recorded->ftLastWriteTime.dwLowDateTime &&
           info.ftLastWriteTime.dwHighDateTime == recorded->ftLastWriteTime.dwHighDateTime &&
           info.nFileSizeLow == recorded->nFileSizeLow && info.nFileSizeHigh == recorded->nFileSizeHigh;
}

// Makes the backup folder, or takes the one already there, and holds it; a failure is the reason to show.
static MoveFailure HoldCreatedOrExistingBackupFolder(DirectoryHolds* holds, const wchar_t* backupFolder) {
    if (!CreateDirectoryW(backupFolder, nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return {MOVE_CREATE_FOLDER_TEXT, error};
        }
    }
    if (!HoldDirectory(holds, backupFolder)) {
        return {MOVE_BACKUP_FOLDER_TEXT, 0};
    }
    return {nullptr, 0};
}

// Renames the open file to the full path `destination` (at most MAX_PATH - 1 characters). The name is
// never allowed to replace a file that appeared there after the destination was found free.
static DWORD RenameWithoutReplacing(HANDLE file, const wchar_t* destination) {
    union {
        FILE_RENAME_INFO info;
        BYTE bytes[RENAME_INFO_BYTES];
    } rename;
    // Zeroed first: ReplaceIfExists is one byte, while newer systems read the whole first word as Flags,
    // and every byte after the name goes along with the whole buffer.
    for (DWORD i = 0; i < RENAME_INFO_BYTES; ++i) {
        rename.bytes[i] = 0;
    }
    const int destinationChars = ArchiveTextLength(destination);
    rename.info.ReplaceIfExists = FALSE;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<DWORD>(destinationChars) * sizeof(wchar_t);
    ArchiveCopyText(rename.info.FileName, destination);
    if (!SetFileInformationByHandle(file, FileRenameInfo, rename.bytes, RENAME_INFO_BYTES)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

// Every folder of the image path and, on restore, the backup folder that the source lies in.
static MoveFailure HoldSourceFolders(HeldMove* move) {
    if (!HoldHomeFolders(&move->holds, move->entry->imagePath)) {
        return {MOVE_HOME_FOLDERS_TEXT, 0};
    }
    if (move->direction == MOVE_RESTORE && !HoldDirectory(&move->holds, move->backupFolder)) {
        return {MOVE_BACKUP_FOLDER_TEXT, 0};
    }
    return {nullptr, 0};
}

// Opens the source with no sharing at all, so that between the identity test and the rename nobody else
// can open the file, and checks that it is the recorded file.
static MoveFailure OpenRecordedSource(HeldMove* move) {
    move->source = CreateFileW(move->ends.source, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (move->source == INVALID_HANDLE_VALUE) {
        return {MOVE_OPEN_TEXT, GetLastError()};
    }
    if (!IsRecordedFile(move->source, &move->entry->fileInfo)) {
        return {MOVE_IDENTITY_TEXT, 0};
    }
    return {nullptr, 0};
}

// Every step after the running test: holds, destination test, open, identity test, the backup folder
// of an archive, rename. What it holds and opens stays in `move` for ReleaseHeldMove.
static MoveFailure HoldVerifyAndRename(HeldMove* move) {
    const MoveFailure folders = HoldSourceFolders(move);
    if (folders.reason != nullptr) {
        return folders;
    }
    if (!IsDestinationFree(move->ends.destination)) {
        return {MOVE_DESTINATION_TEXT, 0};
    }
    const MoveFailure opened = OpenRecordedSource(move);
    if (opened.reason != nullptr) {
        return opened;
    }
    if (move->direction == MOVE_ARCHIVE) {
        const MoveFailure held = HoldCreatedOrExistingBackupFolder(&move->holds, move->backupFolder);
        if (held.reason != nullptr) {
            return held;
        }
    }
    const DWORD renameError = RenameWithoutReplacing(move->source, move->ends.destination);
    if (renameError != ERROR_SUCCESS) {
        return {MOVE_RENAME_TEXT, renameError};
    }
    return {nullptr, 0};
}

// The source first, then the folders from the last held to the first.
static void ReleaseHeldMove(HeldMove* move) {
    if (move->source != INVALID_HANDLE_VALUE) {
        CloseHandle(move->source);
    }
    ReleaseDirectoryHolds(&move->holds);
}

void ShowMoveFailure(HWND owner, const wchar_t* path, const wchar_t* reason, DWORD error) {
    wchar_t text[FAILURE_TEXT_CAPACITY];
    ComposeMoveFailure(text, path, reason, error);
    MessageBoxW(owner, text, MOVE_FAILED_CAPTION, MB_OK | MB_ICONWARNING);
}

int MoveVerifiedExecutable(HWND owner, TerminatedExecutable* entry, int direction,
                           const wchar_t* backupFolder, const wchar_t* backupPath) {
    const MoveEnds ends = DirectionEnds(direction, entry->imagePath, backupPath);
    if (RunningStateBeforeMove(ends.source, direction) != 0) {
        ShowMoveFailure(owner, ends.source, MOVE_RUNNING_TEXT, 0);
        return 0;
    }
    HeldMove move;
    move.entry = entry;
    move.direction = direction;
    move.backupFolder = backupFolder;
    move.ends = ends;
    move.holds.count = 0;
    move.source = INVALID_HANDLE_VALUE;
    const MoveFailure failure = HoldVerifyAndRename(&move);
    ReleaseHeldMove(&move);
    // Shown only now, so that nothing stays held while the user reads the box.
    if (failure.reason != nullptr) {
        ShowMoveFailure(owner, ends.source, failure.reason, failure.error);
        return 0;
    }
    entry->archived = static_cast<DWORD>(1 - direction);
    return 1;
}
