// The verified move of one executable: nobody runs it, it is the file seen at termination, every folder
// on the way is a real directory held open, and the rename of the exclusively opened file replaces
// nothing.
#include "archive/move.h"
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

// The process id no longer names a process, or the process has nothing to show: it has ended.
static int IsEndedProcessError(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_FOUND;
}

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

// Every folder of the image path below the drive root, outermost first.
static int HoldHomeFolders(DirectoryHolds* holds, const wchar_t* imagePath) {
    wchar_t prefix[MAX_PATH];
    for (int i = 0; imagePath[i] != L'\0'; ++i) {
        if (imagePath[i] == L'\\' && i > 2) {
            prefix[i] = L'\0';
            if (!HoldDirectory(holds, prefix)) {
                return 0;
            }
        }
        prefix[i] = imagePath[i];
    }
    return 1;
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
    if (!GetFileInformationByHandle(file, &info)) {
        return 0;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return 0;
    }
    if (info.nNumberOfLinks != 1 || (info.nFileIndexHigh == 0 && info.nFileIndexLow == 0)) {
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

// Makes the backup folder or finds it, and holds it; a failure is the reason to show.
static MoveFailure HoldNewBackupFolder(DirectoryHolds* holds, const wchar_t* backupFolder) {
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
    for (DWORD i = 0; i < RENAME_INFO_BYTES; ++i) {
        rename.bytes[i] = 0;
    }
    const int destinationChars = ArchiveTextLength(destination);
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<DWORD>(destinationChars) * sizeof(wchar_t);
    ArchiveCopyText(rename.info.FileName, destination);
    if (!SetFileInformationByHandle(file, FileRenameInfo, rename.bytes, RENAME_INFO_BYTES)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

// Steps after the running test, with the folders held in `holds` and the source opened into `file`; the
// caller releases both.
static MoveFailure MoveHeld(const TerminatedExecutable* entry, int direction, const wchar_t* backupFolder,
                            const wchar_t* source, const wchar_t* destination, DirectoryHolds* holds,
                            HANDLE* file) {
    if (!HoldHomeFolders(holds, entry->imagePath)) {
        return {MOVE_HOME_FOLDERS_TEXT, 0};
    }
    if (direction == MOVE_RESTORE && !HoldDirectory(holds, backupFolder)) {
        return {MOVE_BACKUP_FOLDER_TEXT, 0};
    }
    if (!IsDestinationFree(destination)) {
        return {MOVE_DESTINATION_TEXT, 0};
    }
    // No sharing at all: between the identity test and the rename nobody else can open the file.
    *file = CreateFileW(source, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (*file == INVALID_HANDLE_VALUE) {
        return {MOVE_OPEN_TEXT, GetLastError()};
    }
    if (!IsRecordedFile(*file, &entry->fileInfo)) {
        return {MOVE_IDENTITY_TEXT, 0};
    }
    if (direction == MOVE_ARCHIVE) {
        const MoveFailure held = HoldNewBackupFolder(holds, backupFolder);
        if (held.reason != nullptr) {
            return held;
        }
    }
    const DWORD renameError = RenameWithoutReplacing(*file, destination);
    if (renameError != ERROR_SUCCESS) {
        return {MOVE_RENAME_TEXT, renameError};
    }
    return {nullptr, 0};
}

int MoveVerifiedExecutable(HWND owner, TerminatedExecutable* entry, int direction,
                           const wchar_t* backupFolder, const wchar_t* backupPath) {
    const wchar_t* source = direction == MOVE_ARCHIVE ? entry->imagePath : backupPath;
    const wchar_t* destination = direction == MOVE_ARCHIVE ? backupPath : entry->imagePath;
    if (RunningStateBeforeMove(source, direction) != 0) {
        ShowMoveFailure(owner, source, MOVE_RUNNING_TEXT, 0);
        return 0;
    }
    DirectoryHolds holds;
    holds.count = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    const MoveFailure failure = MoveHeld(entry, direction, backupFolder, source, destination, &holds, &file);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    ReleaseDirectoryHolds(&holds);
    // Shown only now, so that nothing stays held while the user reads the box.
    if (failure.reason != nullptr) {
        ShowMoveFailure(owner, source, failure.reason, failure.error);
        return 0;
    }
    entry->archived = static_cast<DWORD>(1 - direction);
    return 1;
}
