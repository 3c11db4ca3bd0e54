/*
 * Reads the Linux proc tree with ordinary Win32 file calls. FindLinuxProcess yields a folder that
 * the two CPU readers take as their argument; both answer -1 for the empty folder of a failed
 * search, so the calls can be chained without a check in between. The readers keep no state, so
 * the CPU time of a stretch of work is the difference between two calls.
 */
#include "tests/support/linux_side.h"

#include "tests/support/support.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace support {

namespace {

// Processes, and threads below task, are folders named by their number; ".", ".." and entries such
// as "self" fall out here.
bool IsNumbered(const WIN32_FIND_DATAW& found) {
    return found.cFileName[0] >= L'0' && found.cFileName[0] <= L'9';
}

} // namespace

std::wstring FindLinuxProcess(const std::string& needle) {
    char prefix[1024];
    const DWORD prefixChars = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
    // 0 means unset or empty; a value too long for the buffer returns the size it needs, and the
    // buffer then holds no usable text.
    if (prefixChars == 0 || prefixChars >= sizeof prefix) {
        return std::wstring();
    }
    // environ holds its entries one after another, each ended by a NUL.
    const std::string prefixEntry = std::string("WINEPREFIX=") + prefix + '\0';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return std::wstring();
    }
    std::wstring result;
    do {
        if (!IsNumbered(found)) {
            continue;
        }
        const std::wstring folder = std::wstring(L"Z:\\proc\\") + found.cFileName;
        // The NUL at the end of prefixEntry keeps a prefix /home/a from matching /home/ab.
        // Arguments in cmdline are separated by NULs too, so a needle with a space matches only
        // within one argument.
        if (ReadWholeFile(folder + L"\\cmdline").find(needle) != std::string::npos &&
            ReadWholeFile(folder + L"\\environ").find(prefixEntry) != std::string::npos) {
            result = folder;
        }
    } while (result.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return result;
}

double LinuxThreadsCpuMs(const std::wstring& folder) {
    if (folder.empty()) {
        return -1;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\task\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return -1;
    }
    double total = 0;
    do {
        if (!IsNumbered(found)) {
            continue;
        }
        const std::string sched = ReadWholeFile(folder + L"\\task\\" + found.cFileName + L"\\sched");
        const size_t at = sched.find("se.sum_exec_runtime");
        const size_t colon = at == std::string::npos ? std::string::npos : sched.find(':', at);
        // A thread whose text lacks the entry adds nothing and does not fail the sum.
        if (colon != std::string::npos) {
            total += std::atof(sched.c_str() + colon + 1); // milliseconds with six decimals
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return total;
}

double LinuxStatCpuMs(const std::wstring& folder) {
    if (folder.empty()) {
        return -1;
    }
    // The command name, in parentheses, may hold spaces: the fields are counted from its closing one.
    const std::string stat = ReadWholeFile(folder + L"\\stat");
    // Searched from the back, since the name itself may hold a parenthesis, as in "(a) b)".
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    // Fields after the command name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    // Steps over the parenthesis and the space after it, to the start of field 3.
    size_t at = end + 2;
    while (at < stat.size() && fields.size() < 13) {
        const size_t next = stat.find(' ', at);
        fields.push_back(stat.substr(at, next - at));
        at = next == std::string::npos ? stat.size() : next + 1;
    }
    if (fields.size() != 13) {
        return -1;
    }
    // Field n is at index n - 3, so utime is at 11 and stime at 12: 150 and 50 ticks give 2000 ms.
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * 10.0;
}

} // namespace support
