// The process sweep.
#include "sweep/sweep.h"

SweepCount SweepTally[TARGET_COUNT];
wchar_t StatusLines[TARGET_COUNT][STATUS_LINE_CAPACITY];
DWORD TerminationTotals[TARGET_COUNT];

// Not built yet: the sweep arrives with its own change.
void SweepTargets() {}

// Not built yet: the sweep arrives with its own change.
void TallyError(SweepCount*, DWORD) {}
