// What the benchmarks measure with: a clock, FILETIME durations and the length of the process list.
#pragma once

#include <windows.h>

namespace support {

// The performance counter in milliseconds.
double NowMs();

// A FILETIME (100-nanosecond units) in milliseconds.
double FileTimeMs(const FILETIME& time);

// Walks one process snapshot to its end, as a sweep does; the number of processes listed, or -1 when no
// snapshot could be taken.
int ListedProcesses();

} // namespace support
