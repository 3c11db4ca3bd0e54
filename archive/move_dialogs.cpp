// The archive and restore dialogs: one confirmation per offered file and at most one closing box, all
// modal message boxes owned by the main window; the verified move shows the warning of a failed move.
#include "archive/move.h"

static wchar_t ConfirmationText[CONFIRMATION_CAPACITY];

// Asks about one entry and moves it on Yes; 1 when the file was moved.
static int OfferEntry(HWND owner, TerminatedExecutable* entry, int direction, const wchar_t* caption) {
    wchar_t backupFolder[MAX_PATH];
    wchar_t backupPath[MAX_PATH];
    FormBackupPaths(entry->imagePath, backupFolder, backupPath);
    const MoveEnds ends = DirectionEnds(direction, entry->imagePath, backupPath);
    ComposeConfirmation(ConfirmationText, direction, ArchiveTargetNames[entry->target], ends.source,
                        ends.destination);
    if (MessageBoxW(owner, ConfirmationText, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
        return 0;
    }
    return MoveVerifiedExecutable(owner, entry, direction, backupFolder, backupPath);
}

// Nothing offered: how to get an entry (archive) or how to move an earlier run's file back (restore).
// Something offered but nothing moved: the boxes already said why, so no closing box.
static void ShowClosingBox(HWND owner, int direction, const wchar_t* caption, LONG offered, LONG moved) {
    if (offered == 0) {
        const wchar_t* text =
            direction == MOVE_ARCHIVE ? ARCHIVE_NOTHING_OFFERED_TEXT : RESTORE_NOTHING_OFFERED_TEXT;
        MessageBoxW(owner, text, caption, MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (moved == 0) {
        return;
    }
    wchar_t summary[SUMMARY_CAPACITY];
    ComposeMoveSummary(summary, direction, moved);
    MessageBoxW(owner, summary, caption, MB_OK | MB_ICONINFORMATION);
}

LONG RunMoveDialog(HWND owner, int direction) {
    // Sweeps run on in the message boxes' modal loops; with the flag set they leave the register as it is,
    // so the walk below sees a fixed count and fixed entries.
    MoveInProgress = 1;
    const wchar_t* caption = direction == MOVE_ARCHIVE ? ARCHIVE_CAPTION : RESTORE_CAPTION;
    LONG offered = 0;
    LONG moved = 0;
    for (LONG i = 0; i < TerminatedExecutables.count; ++i) {
        TerminatedExecutable* entry = &TerminatedExecutables.entries[i];
        if (entry->archived != static_cast<DWORD>(direction)) {
            continue;
        }
        ++offered;
        moved += OfferEntry(owner, entry, direction, caption);
    }
    ShowClosingBox(owner, direction, caption, offered, moved);
    MoveInProgress = 0;
    return moved;
}

void ArchiveExecutables(HWND owner) {
    if (MoveInProgress) {
        return;
    }
    RunMoveDialog(owner, MOVE_ARCHIVE);
}

LONG RestoreExecutables(HWND owner) {
    if (MoveInProgress) {
        return 0;
    }
    return RunMoveDialog(owner, MOVE_RESTORE);
}
