// replace and tidy: the new file moved over the installed one with the tools closed for it, and the
// copies renamed aside while their programs ran deleted once those have ended.
#include "deploy/helper.h"

// TARGET.1.old ... TARGET.9.old: the names a running image is renamed aside to.
static const int ASIDE_NAMES = 9;

static wchar_t AsidePath[PATH_CHARS];

// AsidePath: TARGET.N.old, the Nth name a running TARGET is renamed aside to; 0 when it does not fit.
static int MakeAsideName(const wchar_t* target, int n) {
    const int length = lstrlenW(target);
    if (length + 7 > Dimof(AsidePath)) {
        return 0;
    }
    lstrcpyW(AsidePath, target);
    AsidePath[length] = L'.';
    AsidePath[length + 1] = static_cast<wchar_t>(L'0' + n);
    lstrcpyW(AsidePath + length + 2, L".old");
    return 1;
}

// Renames the running TARGET to the first free TARGET.N.old: Windows lets the file of a running program
// be renamed, not replaced. tidy deletes it once that program has ended.
static int RenameAside(const wchar_t* target) {
    for (int n = 1; n <= ASIDE_NAMES; ++n) {
        if (!MakeAsideName(target, n)) {
            return 0;
        }
        if (GetFileAttributesW(AsidePath) != INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        if (MoveFileExW(target, AsidePath, 0)) {
            return 1;
        }
    }
    return 0;
}

static int AnyWaitingOnTarget() {
    for (int i = 0; i < ToolCount; ++i) {
        if (!Tools[i].closed && Tools[i].runsTarget) {
            return 1;
        }
    }
    return 0;
}

// Moves NEW over TARGET, a read-only TARGET made writable first (a rename does not replace a read-only
// file). With TARGET still the image of a tool left running, TARGET is renamed aside first; a move that
// fails then puts it back. A failed replacement leaves TARGET's attributes as they were.
static int MoveIntoPlace(const wchar_t* newFile, const wchar_t* target) {
    const DWORD attributes = GetFileAttributesW(target);
    const int readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        SetFileAttributesW(target, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    const int aside = attributes != INVALID_FILE_ATTRIBUTES && AnyWaitingOnTarget();
    if (aside && !RenameAside(target)) {
        if (readOnly) {
            SetFileAttributesW(target, attributes);
        }
        return 0;
    }
    if (MoveFileExW(newFile, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 1;
    }
    if (aside) {
        MoveFileExW(AsidePath, target, 0);
    }
    if (readOnly) {
        SetFileAttributesW(target, attributes);
    }
    return 0;
}

// Each closed tool started again: from TARGET when it was replaced, else from the file it ran.
static void StartClosedTools(const wchar_t* target, int replaced) {
    for (int i = 0; i < ToolCount; ++i) {
        if (!Tools[i].closed) {
            continue;
        }
        const int started = StartAs(Tools[i].token, replaced ? target : Tools[i].image);
        WriteLine(started ? "started" : "unstarted", Tools[i].token);
    }
}

// The tools left running: in restart, a tool of this session that already runs TARGET is no concern.
static void TellWaiting(int restart) {
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].closed || (restart && Tools[i].here && Tools[i].runsTarget)) {
            continue;
        }
        HANDLE token = TakeToken(Tools[i].process);
        WriteLine("waiting", token);
        if (token != NULL) {
            CloseHandle(token);
        }
    }
}

// A tool is closed only when a program starts with its token at all: else closing it would leave this
// session without one. In restart, a tool that already runs TARGET stays.
static void CloseTools(int restart) {
    for (int i = 0; i < ToolCount; ++i) {
        Tool& tool = Tools[i];
        if (tool.token == NULL || tool.window == NULL || (restart && tool.runsTarget) ||
            !CanStartAs(tool.token, tool.image)) {
            continue;
        }
        tool.closed = AskToClose(tool.window);
    }
}

static int AnyToolHere() {
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].here) {
            return 1;
        }
    }
    return 0;
}

// With no tool in this session before, TARGET is started for the desktop's user, as the closed tool
// would have been started again.
static void StartForTheDesktop(const wchar_t* target) {
    HANDLE token = DesktopUserToken();
    WriteLine(token != NULL && StartAs(token, target) ? "opened" : "unopened", token);
    if (token != NULL) {
        CloseHandle(token);
    }
}

// `newFile` NULL: restart, with TARGET already in place.
static const char* CloseAndReplace(const wchar_t* newFile, const wchar_t* target) {
    NoteToolWindows();
    DropStrangers();
    // A question already open is the operator's to answer: closing under it would drop that answer.
    if (AnyToolAsking()) {
        return "asking";
    }
    const int restart = newFile == NULL;
    CloseTools(restart);
    if (!WaitForTheClosedTools()) {
        // Those that did end come back as they were.
        for (int i = 0; i < ToolCount; ++i) {
            Tools[i].closed = Tools[i].closed && WaitForSingleObject(Tools[i].process, 0) == WAIT_OBJECT_0;
        }
        StartClosedTools(target, 0);
        return "running";
    }
    const int replaced = restart || MoveIntoPlace(newFile, target);
    StartClosedTools(target, replaced);
    if (!replaced) {
        return "failed";
    }
    TellWaiting(restart);
    if (restart && !AnyToolHere()) {
        StartForTheDesktop(target);
    }
    return restart ? "restarted" : "replaced";
}

static DWORD Replace(const wchar_t* newFile, const wchar_t* target) {
    EnablePrivileges();
    const char* result = FindTools(target) ? CloseAndReplace(newFile, target) : "failed";
    WriteText("result ");
    WriteText(result);
    WriteText("\r\n");
    ReleaseTools();
    return 0;
}

DWORD RunReplace() {
    return Replace(FilePath, OtherPath);
}

DWORD RunRestart() {
    return Replace(NULL, FilePath);
}

// Deletes each TARGET.N.old that is a file; one whose program still runs stays until a later run, and
// the users whose programs run those are named.
DWORD RunTidy() {
    EnablePrivileges();
    FileIdentity kept[ASIDE_NAMES];
    int keptCount = 0;
    for (int n = 1; n <= ASIDE_NAMES; ++n) {
        if (!MakeAsideName(FilePath, n)) {
            return EXIT_USAGE;
        }
        const DWORD attributes = GetFileAttributesW(AsidePath);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            continue;
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesW(AsidePath, attributes & ~FILE_ATTRIBUTE_READONLY);
        }
        if (!DeleteFileW(AsidePath) && ReadFileIdentity(AsidePath, &kept[keptCount])) {
            ++keptCount;
        }
    }
    if (keptCount != 0) {
        TellWhoRuns(kept, keptCount, FilePath);
    }
    return 0;
}

DWORD RunDesktop() {
    HANDLE token = DesktopUserToken();
    const int other = token != NULL && !IsOwnUser(token);
    if (token != NULL) {
        CloseHandle(token);
    }
    return other ? 1 : 0;
}
