// Reading a process of the run (its creation time and image) and telling whether two images have the
// same bytes, each pair of equal-sized files read once per run.
#include "uninstall/run_processes.h"

// The verdict on two files of equal size, by their identities.
struct ImageIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
    // Wine gives a freed file index to a new file at once, and CopyFileW gives the copy its source's
    // write time: a file written in the index's place is told by its creation time.
    FILETIME creation;
    FILETIME lastWrite;
};
struct ImageVerdict {
    ImageIdentity first;
    ImageIdentity second;
    LONG same;
};

static ImageVerdict Verdicts[IMAGE_VERDICT_CAPACITY];
static DWORD VerdictCount;
static DWORD NextVerdict; // the oldest, replaced first once all are used
static BYTE FirstBlock[IMAGE_COMPARE_BLOCK_BYTES];
static BYTE SecondBlock[IMAGE_COMPARE_BLOCK_BYTES];

static ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int ReadCreationTime(HANDLE process, ULONGLONG* createdAt, DWORD reads) {
    for (DWORD read = 0; read < reads; ++read) {
        FILETIME creation, exit, kernel, user;
        if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
            return 0;
        }
        *createdAt = FileTimeValue(creation);
        if (!IsUnsettledCreationTime(*createdAt)) {
            return 1;
        }
        Sleep(PROCESS_START_RETRY_MS);
    }
    SetLastError(ERROR_NOT_READY);
    return 0;
}

// Wine has no image for a process that has not finished starting, nor for one that has ended
// (ERROR_INVALID_HANDLE): it is read again while the process runs.
void ReadImagePath(HANDLE process, wchar_t* path, DWORD reads) {
    for (DWORD read = 0; read < reads; ++read) {
        DWORD chars = UNINSTALL_COMMAND_CHARS;
        if (QueryFullProcessImageNameW(process, 0, path, &chars)) {
            return;
        }
        if (WaitForSingleObject(process, PROCESS_START_RETRY_MS) != WAIT_TIMEOUT) {
            break;
        }
    }
    path[0] = L'\0';
}

HANDLE OpenRunProcess(DWORD processId, ULONGLONG* createdAt, DWORD reads) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) {
        return NULL;
    }
    if (!ReadCreationTime(process, createdAt, reads)) {
        const DWORD error = GetLastError();
        CloseHandle(process);
        SetLastError(error);
        return NULL;
    }
    return process;
}

// Every sharing mode is granted: a running image is open for reading by the loader, and its uninstaller
// may delete or rename it while it is read.
static HANDLE OpenImageFile(const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
}

// Fills `block` as far as the file allows; the number of bytes read, or 0 at the end or on failure.
static DWORD ReadBlock(HANDLE file, BYTE* block) {
    DWORD total = 0;
    DWORD readBytes = 0;
    while (total < IMAGE_COMPARE_BLOCK_BYTES &&
           ReadFile(file, block + total, IMAGE_COMPARE_BLOCK_BYTES - total, &readBytes, NULL) &&
           readBytes > 0) {
        total += readBytes;
    }
    return total;
}

static int HaveSameContents(HANDLE first, HANDLE second, LONGLONG sizeBytes) {
    LONGLONG left = sizeBytes;
    while (left > 0) {
        const DWORD firstRead = ReadBlock(first, FirstBlock);
        const DWORD secondRead = ReadBlock(second, SecondBlock);
        if (firstRead == 0 || firstRead != secondRead) {
            return 0;
        }
        for (DWORD i = 0; i < firstRead; ++i) {
            if (FirstBlock[i] != SecondBlock[i]) {
                return 0;
            }
        }
        left -= firstRead;
    }
    return 1;
}

static int ReadIdentity(HANDLE file, ImageIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) {
        return 0;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->indexHigh = information.nFileIndexHigh;
    identity->indexLow = information.nFileIndexLow;
    identity->creation = information.ftCreationTime;
    identity->lastWrite = information.ftLastWriteTime;
    return 1;
}

static int IsSameIdentity(const ImageIdentity& a, const ImageIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow &&
           FileTimeValue(a.creation) == FileTimeValue(b.creation) &&
           FileTimeValue(a.lastWrite) == FileTimeValue(b.lastWrite);
}

// The verdict kept for the pair, in either order; -1 when there is none.
static int KeptVerdict(const ImageIdentity& first, const ImageIdentity& second) {
    for (DWORD i = 0; i < VerdictCount; ++i) {
        const ImageVerdict& verdict = Verdicts[i];
        if ((IsSameIdentity(verdict.first, first) && IsSameIdentity(verdict.second, second)) ||
            (IsSameIdentity(verdict.first, second) && IsSameIdentity(verdict.second, first))) {
            return verdict.same;
        }
    }
    return -1;
}

static void KeepVerdict(const ImageIdentity& first, const ImageIdentity& second, LONG same) {
    ImageVerdict* verdict = &Verdicts[NextVerdict];
    verdict->first = first;
    verdict->second = second;
    verdict->same = same;
    NextVerdict = (NextVerdict + 1) % IMAGE_VERDICT_CAPACITY;
    if (VerdictCount < IMAGE_VERDICT_CAPACITY) {
        ++VerdictCount;
    }
}

static int HaveSameFiles(HANDLE first, HANDLE second) {
    LARGE_INTEGER firstBytes, secondBytes;
    if (!GetFileSizeEx(first, &firstBytes) || !GetFileSizeEx(second, &secondBytes) ||
        firstBytes.QuadPart != secondBytes.QuadPart) {
        return 0;
    }
    ImageIdentity firstIdentity, secondIdentity;
    if (!ReadIdentity(first, &firstIdentity) || !ReadIdentity(second, &secondIdentity)) {
        return HaveSameContents(first, second, firstBytes.QuadPart);
    }
    if (IsSameIdentity(firstIdentity, secondIdentity)) {
        return 1;
    }
    const int kept = KeptVerdict(firstIdentity, secondIdentity);
    if (kept >= 0) {
        return kept;
    }
    const LONG same = HaveSameContents(first, second, firstBytes.QuadPart);
    KeepVerdict(firstIdentity, secondIdentity, same);
    return same;
}

int HaveSameBytes(const wchar_t* firstPath, const wchar_t* secondPath) {
    if (firstPath[0] == L'\0' || secondPath[0] == L'\0') {
        return 0;
    }
    HANDLE first = OpenImageFile(firstPath);
    if (first == INVALID_HANDLE_VALUE) {
        return 0;
    }
    HANDLE second = OpenImageFile(secondPath);
    if (second == INVALID_HANDLE_VALUE) {
        CloseHandle(first);
        return 0;
    }
    const int same = HaveSameFiles(first, second);
    CloseHandle(second);
    CloseHandle(first);
    return same;
}

static int IsSameFileByHandle(HANDLE first, HANDLE second, const wchar_t* firstPath,
                              const wchar_t* secondPath) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b)) {
        return EqualsNoCase(firstPath, secondPath);
    }
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

int IsSameFile(const wchar_t* firstPath, const wchar_t* secondPath) {
    if (firstPath[0] == L'\0' || secondPath[0] == L'\0') {
        return 0;
    }
    HANDLE first = OpenImageFile(firstPath);
    if (first == INVALID_HANDLE_VALUE) {
        return EqualsNoCase(firstPath, secondPath);
    }
    HANDLE second = OpenImageFile(secondPath);
    if (second == INVALID_HANDLE_VALUE) {
        CloseHandle(first);
        return EqualsNoCase(firstPath, secondPath);
    }
    const int same = IsSameFileByHandle(first, second, firstPath, secondPath);
    CloseHandle(second);
    CloseHandle(first);
    return same;
}

void ForgetImageVerdicts() {
    VerdictCount = 0;
    NextVerdict = 0;
}
