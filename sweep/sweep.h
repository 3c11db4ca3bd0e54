// The process sweep: terminates the launchers of this user and session and writes the status lines.
#pragma once

#include "targets/targets.h"

constexpr int STATUS_LINE_CAPACITY = 160;
constexpr DWORD IMAGE_PATH_CAPACITY = 32768;

struct SweepCount {
    DWORD terminated;
    DWORD restricted;
    DWORD failed;
};

extern SweepCount SweepTally[TARGET_COUNT];
extern wchar_t StatusLines[TARGET_COUNT][STATUS_LINE_CAPACITY];
extern DWORD TerminationTotals[TARGET_COUNT];

void SweepTargets();
void TallyError(SweepCount* tally, DWORD error);
