// The descendants of a started uninstaller, followed as they appear, and the wait for its hand-over
// copies: the descendants whose image has the same bytes as the image of the process that started them.
#include "uninstall/uninstall.h"

#include <tlhelp32.h>

// A process of the run, held open so that its id keeps naming it while its children are looked up.
struct FollowedProcess {
    HANDLE process;
    DWORD processId;
    ULONGLONG createdAt;
    LONG waitedFor;                             // the started uninstaller or a hand-over copy
    wchar_t imagePath[UNINSTALL_COMMAND_CHARS]; // empty when it could not be read
};

// Entry 0 is the started uninstaller, whose handle belongs to the caller.
static FollowedProcess Followed[FOLLOWED_DESCENDANT_CAPACITY + 1];
static DWORD FollowedCount;

// One process of the last snapshot and how far it has been judged in this look.
enum ListedState { LISTED_NEW, LISTED_NOT_LINKED, LISTED_JUDGED };
struct ListedProcess {
    DWORD processId;
    DWORD parentId;
    ListedState state;
};

static ListedProcess Listed[LISTED_PROCESS_CAPACITY];
static DWORD ListedCount;
// The ids the last look judged; the next look leaves them alone while they stay listed.
static DWORD JudgedIds[LISTED_PROCESS_CAPACITY];
static DWORD JudgedCount;

static HANDLE WaitHandles[MAXIMUM_WAIT_OBJECTS];
static BYTE FirstBlock[IMAGE_COMPARE_BLOCK_BYTES];
static BYTE SecondBlock[IMAGE_COMPARE_BLOCK_BYTES];
static wchar_t CandidateImage[UNINSTALL_COMMAND_CHARS];

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

static ULONGLONG FileTimeValue(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Wine reports an unset creation time for a process read just after it started; it is read again a
// few times before the process is given up.
static int ReadCreationTime(HANDLE process, ULONGLONG* createdAt) {
    for (DWORD read = 0; read < PROCESS_START_READS; ++read) {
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
    return 0;
}

static int ReadExitTime(HANDLE process, ULONGLONG* exitedAt) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        return 0;
    }
    *exitedAt = FileTimeValue(exit);
    return 1;
}

// The image path into `path` (UNINSTALL_COMMAND_CHARS); empty when it cannot be read. Wine has no image
// for a process that has not finished starting, nor for one that has ended (ERROR_INVALID_HANDLE): it is
// read again a few times while the process runs.
static void ReadImagePath(HANDLE process, wchar_t* path) {
    for (DWORD read = 0; read < PROCESS_START_READS; ++read) {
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

static int HaveSameContents(HANDLE first, HANDLE second) {
    LARGE_INTEGER firstBytes, secondBytes;
    if (!GetFileSizeEx(first, &firstBytes) || !GetFileSizeEx(second, &secondBytes) ||
        firstBytes.QuadPart != secondBytes.QuadPart) {
        return 0;
    }
    LONGLONG left = firstBytes.QuadPart;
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

// 1 when both images can be read and have the same size and the same bytes.
static int HaveSameBytes(const wchar_t* firstPath, const wchar_t* secondPath) {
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
    const int same = HaveSameContents(first, second);
    CloseHandle(second);
    CloseHandle(first);
    return same;
}

static int FollowedIndexOf(DWORD processId) {
    for (DWORD i = 0; i < FollowedCount; ++i) {
        if (Followed[i].processId == processId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Synchronise and limited query are granted even on an elevated process.
static HANDLE OpenToFollow(DWORD processId, ULONGLONG* createdAt) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == NULL) {
        return NULL;
    }
    if (!ReadCreationTime(process, createdAt)) {
        CloseHandle(process);
        return NULL;
    }
    return process;
}

// Takes over `process`, whose image the caller has read into CandidateImage.
static void AddFollowed(HANDLE process, DWORD processId, ULONGLONG createdAt, LONG waitedFor) {
    FollowedProcess* entry = &Followed[FollowedCount++];
    entry->process = process;
    entry->processId = processId;
    entry->createdAt = createdAt;
    entry->waitedFor = waitedFor;
    CopyText(entry->imagePath, UNINSTALL_COMMAND_CHARS, CandidateImage, UNINSTALL_COMMAND_CHARS);
}

static int IsFull() {
    return FollowedCount == FOLLOWED_DESCENDANT_CAPACITY + 1;
}

static int IsImageOfACopy(const wchar_t* path) {
    for (DWORD i = 0; i < FollowedCount; ++i) {
        if (Followed[i].waitedFor && HaveSameBytes(path, Followed[i].imagePath)) {
            return 1;
        }
    }
    return 0;
}

// A hand-over copy: the image has the bytes of its parent's, or (when the parent's image could not be
// read, or the parent is a helper) of the started uninstaller's or a copy's, and it started in the run.
static int IsCopyOf(const wchar_t* image, const wchar_t* parentImage, ULONGLONG createdAt) {
    return HaveSameBytes(image, parentImage) ||
           (IsCreatedInTime(createdAt, Followed[0].createdAt) && IsImageOfACopy(image));
}

// A listed child of a followed process. One created before its parent only inherited an id that was
// used again. 1 when it is followed now.
static int FollowChild(DWORD processId, const FollowedProcess* parent) {
    if (IsFull()) {
        return 0;
    }
    ULONGLONG createdAt = 0;
    HANDLE child = OpenToFollow(processId, &createdAt);
    if (child == NULL) {
        return 0;
    }
    if (!IsCreatedInTime(createdAt, parent->createdAt)) {

        CloseHandle(child);
        return 0;
    }
    ReadImagePath(child, CandidateImage);
    AddFollowed(child, processId, createdAt, IsCopyOf(CandidateImage, parent->imagePath, createdAt));
    return 1;
}

// A process whose parent was too short-lived to be seen: a copy still when it started after the run
// began and its image has the bytes of the started uninstaller's or of a copy's. 1 when followed now.
static int FollowLaterCopy(DWORD processId) {
    if (IsFull()) {
        return 0;
    }
    ULONGLONG createdAt = 0;
    HANDLE process = OpenToFollow(processId, &createdAt);
    if (process == NULL) {
        return 0;
    }
    if (!IsCreatedInTime(createdAt, Followed[0].createdAt)) {
        CloseHandle(process);
        return 0;
    }
    ReadImagePath(process, CandidateImage);
    if (!IsImageOfACopy(CandidateImage)) {
        CloseHandle(process);
        return 0;
    }
    AddFollowed(process, processId, createdAt, 1);
    return 1;
}

// The toolhelp list keeps its order from one snapshot to the next, so the id is looked for at its old
// place first.
static int WasJudged(DWORD processId, DWORD place) {
    if (place < JudgedCount && JudgedIds[place] == processId) {
        return 1;
    }
    for (DWORD i = 0; i < JudgedCount; ++i) {
        if (JudgedIds[i] == processId) {
            return 1;
        }
    }
    return 0;
}

// Lists the running processes into Listed; 0 when no snapshot can be taken.
static int ListProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    ListedCount = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && ListedCount < LISTED_PROCESS_CAPACITY;
         more = Process32NextW(snapshot, &entry)) {
        ListedProcess* listed = &Listed[ListedCount];
        listed->processId = entry.th32ProcessID;
        listed->parentId = entry.th32ParentProcessID;
        const int known =
            WasJudged(entry.th32ProcessID, ListedCount) || FollowedIndexOf(entry.th32ProcessID) >= 0;
        listed->state = known ? LISTED_JUDGED : LISTED_NEW;
        ++ListedCount;
    }
    CloseHandle(snapshot);
    return 1;
}

// Judges the children of followed processes among the listed ones not judged yet; 1 when one was
// followed. A process that an earlier pass found unlinked is looked at again, since its parent may have
// been followed since.
static int JudgeChildren() {
    int followed = 0;
    for (DWORD i = 0; i < ListedCount; ++i) {
        ListedProcess* listed = &Listed[i];
        if (listed->state == LISTED_JUDGED || listed->processId == listed->parentId) {
            continue;
        }
        const int parent = FollowedIndexOf(listed->parentId);
        if (parent < 0) {
            continue;
        }
        listed->state = LISTED_JUDGED;
        followed |= FollowChild(listed->processId, &Followed[parent]);
    }
    return followed;
}

static int JudgeLaterCopies() {
    int followed = 0;
    for (DWORD i = 0; i < ListedCount; ++i) {
        ListedProcess* listed = &Listed[i];
        if (listed->state != LISTED_NEW) {
            continue;
        }
        listed->state = LISTED_NOT_LINKED;
        if (FollowLaterCopy(listed->processId)) {
            listed->state = LISTED_JUDGED;
            followed = 1;
        }
    }
    return followed;
}

static void KeepJudgedIds() {
    for (DWORD i = 0; i < ListedCount; ++i) {
        JudgedIds[i] = Listed[i].processId;
    }
    JudgedCount = ListedCount;
}

// One look at the process list: the new children of followed processes, then later copies known by
// their bytes, until a pass finds nothing more.
static void LookForDescendants() {
    if (!ListProcesses()) {
        return;
    }
    for (;;) {
        while (JudgeChildren()) {
        }
        if (!JudgeLaterCopies()) {
            break;
        }
    }
    KeepJudgedIds();
}

// The followed processes still running, into WaitHandles (as many as one wait takes); sets
// `waitedRunning` when one of them is waited for.
static DWORD GatherRunning(int* waitedRunning) {
    DWORD count = 0;
    *waitedRunning = 0;
    for (DWORD i = 0; i < FollowedCount; ++i) {
        if (WaitForSingleObject(Followed[i].process, 0) != WAIT_TIMEOUT) {
            continue;
        }
        *waitedRunning |= Followed[i].waitedFor;
        if (count < MAXIMUM_WAIT_OBJECTS) {
            WaitHandles[count++] = Followed[i].process;
        }
    }
    return count;
}

// Keeps the exit code of the hand-over copy that ended last; a copy whose end cannot be read leaves the
// code unknown.
static void NoteCopyEnd(HANDLE copy, ULONGLONG* lastExitedAt, DWORD* exitCode) {
    ULONGLONG exitedAt = 0;
    DWORD copyExitCode = EXIT_CODE_UNKNOWN;
    if (WaitForSingleObject(copy, 0) != WAIT_OBJECT_0 || !ReadExitTime(copy, &exitedAt) ||
        !GetExitCodeProcess(copy, &copyExitCode)) {
        *lastExitedAt = ~0ULL;
        *exitCode = EXIT_CODE_UNKNOWN;
        return;
    }
    if (exitedAt >= *lastExitedAt) {
        *lastExitedAt = exitedAt;
        *exitCode = copyExitCode;
    }
}

static DWORD ReadOutcomeCode() {
    DWORD exitCode = EXIT_CODE_UNKNOWN;
    if (WaitForSingleObject(Followed[0].process, 0) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(Followed[0].process, &exitCode)) {
        exitCode = EXIT_CODE_UNKNOWN;
    }
    ULONGLONG lastExitedAt = 0;
    for (DWORD i = 1; i < FollowedCount; ++i) {
        if (Followed[i].waitedFor) {
            NoteCopyEnd(Followed[i].process, &lastExitedAt, &exitCode);
        }
    }
    return exitCode;
}

static void ReleaseFollowed() {
    for (DWORD i = FollowedCount; i > 1; --i) {
        CloseHandle(Followed[i - 1].process);
        Followed[i - 1].process = NULL;
    }
    FollowedCount = 0;
    JudgedCount = 0;
    ListedCount = 0;
}

// The performance counter: GetTickCount moves in steps of about 16 ms, longer than a look on Windows.
static ULONGLONG NowMicroseconds() {
    LARGE_INTEGER frequency, counter;
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&counter) ||
        frequency.QuadPart <= 0) {
        return 0;
    }
    const ULONGLONG perSecond = static_cast<ULONGLONG>(frequency.QuadPart);
    const ULONGLONG ticks = static_cast<ULONGLONG>(counter.QuadPart);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

// The pause between two looks once nothing changes: looks take at most one FOLLOW_CALM_SHARE-th of the
// time.
static DWORD CalmPollMs(DWORD lookMs) {
    const DWORD sharedMs = lookMs * FOLLOW_CALM_SHARE;
    return sharedMs > FOLLOW_CALM_POLL_MS ? sharedMs : FOLLOW_CALM_POLL_MS;
}

// Many uninstallers copy themselves, start the copy and exit at once, and a copy may hand over again or
// leave a helper that does. Looks for descendants whenever a followed process ends and, while one runs,
// every FOLLOW_POLL_MS (FOLLOW_CALM_POLL_MS once nothing has changed for FOLLOW_BURST_MS), and returns once
// the started uninstaller and every hand-over copy have ended, without a time limit. Processes that are no
// copies (a survey, a browser, a tray program) are followed for their own copies but never waited for.
DWORD WaitForUninstaller(HANDLE started, const wchar_t* programPath) {
    Followed[0].process = started;
    Followed[0].processId = GetProcessId(started);
    Followed[0].waitedFor = 1;
    // A stub that hands over may have ended before its image is read: it is the program that was started.
    ReadImagePath(started, Followed[0].imagePath);
    if (Followed[0].imagePath[0] == L'\0') {
        CopyText(Followed[0].imagePath, UNINSTALL_COMMAND_CHARS, programPath, UNINSTALL_COMMAND_CHARS);
    }
    FollowedCount = 1;
    JudgedCount = 0;
    if (!ReadCreationTime(started, &Followed[0].createdAt)) {
        // Without its creation time no child can be told from one that only inherited a reused id.
        WaitForSingleObject(started, INFINITE);
        const DWORD exitCode = ReadOutcomeCode();
        ReleaseFollowed();
        return exitCode;
    }
    DWORD lastChangeAt = GetTickCount();
    DWORD lastRunning = 0;
    for (;;) {
        int waitedRunning = 0;
        const DWORD running = GatherRunning(&waitedRunning);
        const DWORD followedBefore = FollowedCount;
        const ULONGLONG lookStartedAt = NowMicroseconds();
        LookForDescendants();
        const DWORD lookMs = static_cast<DWORD>((NowMicroseconds() - lookStartedAt) / 1000);
        if (FollowedCount != followedBefore || running < lastRunning) {
            lastChangeAt = GetTickCount();
        }
        lastRunning = running;
        if (FollowedCount != followedBefore) {
            continue;
        }
        if (!waitedRunning) {
            break;
        }
        // The started uninstaller has ended, and a hand-over copy still runs.
        if (WaitForSingleObject(started, 0) != WAIT_TIMEOUT) {
            ReportUninstallWait(WAIT_FOR_COPY);
        }
        const DWORD pollMs =
            GetTickCount() - lastChangeAt < FOLLOW_BURST_MS ? FOLLOW_POLL_MS : CalmPollMs(lookMs);
        if (WaitForMultipleObjects(running, WaitHandles, FALSE, pollMs) == WAIT_FAILED) {
            Sleep(pollMs);
        }
    }
    const DWORD exitCode = ReadOutcomeCode();
    ReleaseFollowed();
    return exitCode;
}
