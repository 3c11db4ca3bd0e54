// The register of executables whose processes the sweep terminated.
#include "archive/archive.h"

TerminatedExecutableList TerminatedExecutables;
LONG MoveInProgress;

// Not built yet: the archivable-path rules arrive with the sweep.
int IsArchivablePath(const wchar_t*) {
    return 0;
}

// Not built yet: the archivable-path rules arrive with the sweep.
void RecordTerminatedExecutable(TargetIndex, const wchar_t*) {}
