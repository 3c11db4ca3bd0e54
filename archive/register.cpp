// The register of executables whose processes the sweep terminated.
#include "archive/archive.h"
#include "archive/path_rules.h"

TerminatedExecutableList TerminatedExecutables;
LONG MoveInProgress;

static int IsLocalDrive(wchar_t driveLetter) {
    const wchar_t root[4] = {driveLetter, L':', L'\\', L'\0'};
    const UINT type = GetDriveTypeW(root);
    return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

static int IsInsideWindowsDirectory(const wchar_t* path, int pathChars) {
    wchar_t windowsDirectory[MAX_PATH];
    const UINT windowsChars = GetWindowsDirectoryW(windowsDirectory, MAX_PATH);
    // 0 is a failure and anything above MAX_PATH - 1 the size the text would need: then nothing is
    // known to lie outside it.
    if (windowsChars == 0 || windowsChars > MAX_PATH - 1) {
        return 1;
    }
    return IsInsideFolder(path, pathChars, windowsDirectory, static_cast<int>(windowsChars));
}

int IsArchivablePath(const wchar_t* path) {
    if (path == nullptr) {
        return 0;
    }
    const int pathChars = ArchiveTextLength(path);
    if (pathChars <= 8 || pathChars > MAX_ARCHIVABLE_PATH_CHARS) {
        return 0;
    }
    if (!HasDriveRoot(path)) {
        return 0;
    }
    if (!IsLocalDrive(path[0])) {
        return 0;
    }
    if (IsInsideWindowsDirectory(path, pathChars)) {
        return 0;
    }
    if (!HasSafeComponents(path)) {
        return 0;
    }
    return HasExeEnding(path, pathChars);
}

static int IsRegistered(const wchar_t* imagePath) {
    for (LONG i = 0; i < TerminatedExecutables.count; ++i) {
        if (ArchivePathsEqual(TerminatedExecutables.entries[i].imagePath, imagePath)) {
            return 1;
        }
    }
    return 0;
}

static int IsRealFolder(const wchar_t* folder, void*) {
    const DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Every folder below the drive root must be a real directory: a junction, a symbolic link or a mount
// point on the way would let the same text name another place later.
static int HasOnlyRealFolders(const wchar_t* path) {
    return WalkFolderPrefixes(path, IsRealFolder, nullptr);
}

// A short (8.3) name reaches the same file as its long form, but escapes the protected names (a backup
// folder seen as QUILLM~1) and the one-entry-per-path test. Only a path that is its own long form, letter
// case aside, is taken; one whose long form cannot be read is not.
static int IsLongForm(const wchar_t* path) {
    wchar_t longPath[MAX_PATH];
    const DWORD longChars = GetLongPathNameW(path, longPath, MAX_PATH);
    if (longChars == 0 || longChars > MAX_PATH - 1) {
        return 0;
    }
    return ArchivePathsEqual(longPath, path);
}

// Reads the identity of the file itself; a link at the end of the path is opened, not followed.
static int ReadPlainFileIdentity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* fileInfo) {
    HANDLE file =
        CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const BOOL read = GetFileInformationByHandle(file, fileInfo);
    CloseHandle(file);
    return read && IsPlainFileInformation(fileInfo);
}

void RecordTerminatedExecutable(TargetIndex target, const wchar_t* imagePath) {
    if (MoveInProgress) {
        return;
    }
    if (!IsRealTarget(target)) {
        return;
    }
    if (!IsArchivablePath(imagePath)) {
        return;
    }
    if (IsRegistered(imagePath)) {
        return;
    }
    if (TerminatedExecutables.count >= MAX_TERMINATED) {
        return;
    }
    if (!HasOnlyRealFolders(imagePath)) {
        return;
    }
    if (!IsLongForm(imagePath)) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION fileInfo;
    if (!ReadPlainFileIdentity(imagePath, &fileInfo)) {
        return;
    }
    TerminatedExecutable& entry = TerminatedExecutables.entries[TerminatedExecutables.count];
    ArchiveCopyText(entry.imagePath, imagePath);
    entry.fileInfo = fileInfo;
    entry.target = target;
    entry.archived = 0;
    ++TerminatedExecutables.count;
}
