// The process sweep: terminates the launchers of this user and session and writes the status lines.
#pragma once

#include "targets/targets.h"

constexpr int STATUS_LINE_CAPACITY = 160;
constexpr DWORD IMAGE_PATH_CAPACITY = 32768;
constexpr DWORD TOKEN_USER_BUFFER_BYTES = 256;

struct SweepCount {
    DWORD terminated;
    DWORD restricted;
    DWORD failed;
};

// Room for a TOKEN_USER and the SID it points into, aligned for the structure.
union TokenUserBuffer {
    TOKEN_USER user;
    BYTE bytes[TOKEN_USER_BUFFER_BYTES];
};

extern SweepCount SweepTally[TARGET_COUNT];
extern wchar_t StatusLines[TARGET_COUNT][STATUS_LINE_CAPACITY];
extern DWORD TerminationTotals[TARGET_COUNT];
// Image paths read through the query handle and through the terminating handle of the process at hand.
extern wchar_t ProbeImagePath[IMAGE_PATH_CAPACITY];
extern wchar_t ConfirmImagePath[IMAGE_PATH_CAPACITY];

// The texts that replace all three lines when a sweep cannot count.
extern const wchar_t SWEEP_IDENTITY_FAILED_TEXT[];
extern const wchar_t SWEEP_SNAPSHOT_FAILED_TEXT[];
extern const wchar_t SWEEP_WALK_INCOMPLETE_TEXT[];

void SweepTargets();
void TallyError(SweepCount* tally, DWORD error);
// 1 for the errors with which a call on a process id or process handle says the process has ended: the
// id no longer names a process, or the process has nothing left to show.
int IsEndedProcessError(DWORD error);

// 1 when the user SID of the process's token was read into `buffer` and is not null, 0 otherwise.
int QueryProcessUser(HANDLE process, TokenUserBuffer* buffer);
// 1 when the Win32 image path of the process, 1 to IMAGE_PATH_CAPACITY - 1 characters, was read into
// `buffer` (IMAGE_PATH_CAPACITY characters), 0 otherwise with the reason in GetLastError.
int QueryImagePath(HANDLE process, wchar_t* buffer);

// Status texts, without system calls.
void SetAllStatusLines(const wchar_t* text);
// Writes the line of one target from its counts of this sweep and its total since start.
void ComposeStatusLine(wchar_t* line, const SweepCount* count, DWORD total);
void ComposeStatusLines();
