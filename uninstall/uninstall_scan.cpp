// The registry scan: every entry of one Uninstall key whose display name belongs to a target is judged
// and merged into that target's record.
#include "uninstall/uninstall.h"

const wchar_t UNINSTALL_KEY_PATH[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

UninstallCandidate UninstallCandidates[UNINSTALL_TARGET_COUNT];
UninstallCandidate EntryAnalysis;
LONG ScanIncomplete;

static wchar_t SubkeyName[UNINSTALL_KEY_NAME_CHARS];
static wchar_t DisplayName[UNINSTALL_DISPLAY_NAME_CHARS];

void ResetUninstallScan() {
    for (TargetIndex target = 0; target < UNINSTALL_TARGET_COUNT; ++target) {
        ClearUninstallCandidate(&UninstallCandidates[target]);
    }
    ScanIncomplete = 0;
}

// An entry that cannot be opened or has no readable display name is skipped: it is not one we know.
static void ScanEntry(HKEY uninstallKey, REGSAM view) {
    HKEY entryKey = NULL;
    if (RegOpenKeyExW(uninstallKey, SubkeyName, 0, KEY_QUERY_VALUE | view, &entryKey) != ERROR_SUCCESS) {
        return;
    }
    if (ReadRegString(entryKey, L"DisplayName", DisplayName, UNINSTALL_DISPLAY_NAME_CHARS)) {
        const TargetIndex target = MatchUninstallDisplayName(DisplayName);
        if (target != TARGET_NONE) {
            AnalyzeUninstallEntry(entryKey, SubkeyName, target, &EntryAnalysis);
            MergeUninstallCandidate(&UninstallCandidates[target], &EntryAnalysis);
        }
    }
    RegCloseKey(entryKey);
}

// Returns the error with which the enumeration ended (ERROR_NO_MORE_ITEMS at its end).
static LONG EnumerateEntries(HKEY uninstallKey, REGSAM view) {
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = UNINSTALL_KEY_NAME_CHARS;
        const LONG error = RegEnumKeyExW(uninstallKey, index, SubkeyName, &nameChars, NULL, NULL, NULL, NULL);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        ScanEntry(uninstallKey, view);
    }
}

void ScanUninstallKey(HKEY hive, REGSAM view) {
    HKEY uninstallKey = NULL;
    const LONG openError = RegOpenKeyExW(hive, UNINSTALL_KEY_PATH, 0, KEY_READ | view, &uninstallKey);
    if (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND) {
        return;
    }
    if (openError != ERROR_SUCCESS) {
        ScanIncomplete = 1;
        return;
    }
    // A name too long for the buffer (ERROR_MORE_DATA) ends the walk too: the rest goes unread.
    if (EnumerateEntries(uninstallKey, view) != ERROR_NO_MORE_ITEMS) {
        ScanIncomplete = 1;
    }
    RegCloseKey(uninstallKey);
}
