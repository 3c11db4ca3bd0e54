// The Linux side of a Wine prefix, read through drive Z: (the Linux root): which Linux process a program
// of this prefix runs as, and the CPU time Linux counts for it. Wine's GetProcessTimes of another
// process reports no user time, so the benchmarks read their CPU figures here.
#pragma once

#include <string>

namespace support {

// The Linux process folder (Z:\proc\<pid>) of the first process whose command line holds `needle` and
// whose environment has this process's WINEPREFIX; empty when there is none.
std::wstring FindLinuxProcess(const std::string& needle);

// The CPU time of every thread of the Linux process in `folder`, in milliseconds: the sum of
// se.sum_exec_runtime of its task\<tid>\sched files. -1 when unreadable.
double LinuxThreadsCpuMs(const std::wstring& folder);

// utime + stime of the stat file of the Linux process in `folder`, in milliseconds (counted in ticks of
// 10 ms, USER_HZ = 100). -1 when unreadable.
double LinuxStatCpuMs(const std::wstring& folder);

} // namespace support
