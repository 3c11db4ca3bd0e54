// lock: one run of install.cmd or remove.cmd at a time for a scope. The lock file names the cmd that runs
// the script (this helper's parent) by its process id and creation time; the script deletes it on its
// way out. A lock whose cmd has ended (its window closed mid-run) is taken over.
#include "deploy/helper.h"

#include <tlhelp32.h>

static const DWORD EXIT_HELD = 1;
// How long a second run waits for the first before it says that another run is going on.
static const DWORD LOCK_WAIT_MS = 3000;
static const DWORD LOCK_POLL_MS = 100;

struct LockOwner {
    DWORD processId;
    FILETIME created;
};

static DWORD ParentProcessId() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD parent = 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

// The owner as it runs now; 0 when no process of that id runs.
static int ReadOwner(DWORD processId, LockOwner* owner) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (process == NULL) {
        return 0;
    }
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    const int running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                        GetProcessTimes(process, &owner->created, &exited, &kernel, &user);
    CloseHandle(process);
    owner->processId = processId;
    return running;
}

static int IsRunning(const LockOwner& recorded) {
    LockOwner now;
    return ReadOwner(recorded.processId, &now) && CompareFileTime(&now.created, &recorded.created) == 0;
}

static int MakeLock(const LockOwner& owner) {
    HANDLE file = CreateFileW(FilePath, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, &owner, sizeof owner, &written, NULL) && written == sizeof owner;
    CloseHandle(file);
    if (!wrote) {
        DeleteFileW(FilePath);
    }
    return wrote;
}

// Deletes the lock file when the cmd it names has ended: opened without sharing, so that what is read is
// what is deleted, and no other run makes or takes the file in between.
static void TakeOverEnded() {
    HANDLE file = CreateFileW(FilePath, GENERIC_READ | DELETE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    LockOwner recorded = {};
    DWORD read = 0;
    const BOOL readWhole = ReadFile(file, &recorded, sizeof recorded, &read, NULL) && read == sizeof recorded;
    if (!readWhole || !IsRunning(recorded)) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(file);
}

DWORD RunLock() {
    LockOwner owner;
    if (!ReadOwner(ParentProcessId(), &owner)) {
        return EXIT_USAGE;
    }
    const ULONGLONG deadline = GetTickCount64() + LOCK_WAIT_MS;
    for (;;) {
        if (MakeLock(owner)) {
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return EXIT_USAGE;
        }
        TakeOverEnded();
        if (MakeLock(owner)) {
            return 0;
        }
        if (GetTickCount64() > deadline) {
            return EXIT_HELD;
        }
        Sleep(LOCK_POLL_MS);
    }
}
