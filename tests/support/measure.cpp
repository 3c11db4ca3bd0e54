/*
 * Turns Windows time units into fractional milliseconds and counts the processes of a snapshot.
 */
#include "tests/support/measure.h"

#include <tlhelp32.h>

namespace support {

double NowMs() {
    static LARGE_INTEGER frequency;
    // The frequency is fixed while the system runs, so one query serves later calls.
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double FileTimeMs(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    // 10,000 units make a millisecond: 25,000 give 2.5.
    return static_cast<double>(value.QuadPart) / 10000.0;
}

int ListedProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the size is set beforehand, and the count would stay 0.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

} // namespace support
