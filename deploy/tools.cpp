// Finding the running tools and closing them: close for remove.cmd, and the tools replace closes.
#include "deploy/helper.h"

#include <tlhelp32.h>

static const wchar_t MAIN_WINDOW_CLASS[] = L"QuillmoorControl.Main.1";
static const DWORD EXIT_BUSY_ELSEWHERE = 2;
static const DWORD EXIT_STILL_RUNNING = 1;
static const DWORD EXIT_ASKING = 3;
static const DWORD EXIT_CLOSED = 4;
// How long a closed program may take to end once no question of its own is open.
static const DWORD CLOSE_GRACE_MS = 10000;
static const DWORD POLL_MS = 100;
// How long the information box may take to go once it is closed.
static const DWORD BOX_CLOSE_MS = 2000;
static const wchar_t INFORMATION_TITLE[] = L"Quillmoor Control 정보";

static wchar_t ImagePath[PATH_CHARS];

struct RunningCopy {
    HANDLE process;
    DWORD processId;
    HWND window;
};

static RunningCopy Running[MAX_RUNNING];
static int RunningCount;
static int ElsewhereCount;

Tool Tools[MAX_RUNNING];
int ToolCount;

// A process runs the file when the image it was started from is that very file.
static int RunsFile(HANDLE process, const FileIdentity& file) {
    DWORD imageChars = Dimof(ImagePath);
    if (!QueryFullProcessImageNameW(process, 0, ImagePath, &imageChars)) {
        return 0;
    }
    FileIdentity image;
    return ReadFileIdentity(ImagePath, &image) && IsSameFile(image, file);
}

static void NoteProcess(const PROCESSENTRY32W& entry, const FileIdentity& file, DWORD ownSession) {
    if (CompareStringOrdinal(entry.szExeFile, -1, FileNameOf(FilePath), -1, TRUE) != CSTR_EQUAL) {
        return;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == NULL) {
        return;
    }
    DWORD session = 0;
    if (!RunsFile(process, file) || !ProcessIdToSessionId(entry.th32ProcessID, &session)) {
        CloseHandle(process);
        return;
    }
    if (session != ownSession || RunningCount == MAX_RUNNING) {
        ++ElsewhereCount;
        CloseHandle(process);
        return;
    }
    Running[RunningCount].process = process;
    Running[RunningCount].processId = entry.th32ProcessID;
    Running[RunningCount].window = NULL;
    ++RunningCount;
}

// A snapshot of the process list and this helper's own session, which the tools it closes must share;
// INVALID_HANDLE_VALUE when either cannot be had.
static HANDLE SnapshotWithOwnSession(DWORD* ownSession) {
    if (!ProcessIdToSessionId(GetCurrentProcessId(), ownSession)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
}

static int FindRunningCopies(const FileIdentity& file) {
    DWORD ownSession = 0;
    HANDLE snapshot = SnapshotWithOwnSession(&ownSession);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        NoteProcess(entry, file, ownSession);
    }
    CloseHandle(snapshot);
    return 1;
}

static BOOL CALLBACK NoteMainWindow(HWND window, LPARAM) {
    wchar_t className[64];
    if (GetClassNameW(window, className, Dimof(className)) == 0 ||
        CompareStringOrdinal(className, -1, MAIN_WINDOW_CLASS, -1, FALSE) != CSTR_EQUAL) {
        return TRUE;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    for (int i = 0; i < RunningCount; ++i) {
        if (Running[i].processId == processId) {
            Running[i].window = window;
        }
    }
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].processId == processId) {
            Tools[i].window = window;
        }
    }
    return TRUE;
}

struct BoxSearch {
    HWND owner;
    HWND box;
};

static BOOL CALLBACK NoteInformationBox(HWND window, LPARAM parameter) {
    BoxSearch* search = reinterpret_cast<BoxSearch*>(parameter);
    wchar_t text[64];
    if (GetWindow(window, GW_OWNER) != search->owner || GetClassNameW(window, text, Dimof(text)) == 0 ||
        CompareStringOrdinal(text, -1, L"#32770", -1, FALSE) != CSTR_EQUAL ||
        GetWindowTextW(window, text, Dimof(text)) == 0 ||
        CompareStringOrdinal(text, -1, INFORMATION_TITLE, -1, FALSE) != CSTR_EQUAL) {
        return TRUE;
    }
    search->box = window;
    return FALSE;
}

// The tool's "Quillmoor Control 정보" box over `window`, NULL when none is open: a message box of the
// main window's thread owned by it, with that caption. It only informs, and asks nothing.
static HWND InformationBoxOf(HWND window) {
    BoxSearch search = {window, NULL};
    const DWORD thread = GetWindowThreadProcessId(window, NULL);
    if (thread != 0) {
        EnumThreadWindows(thread, NoteInformationBox, reinterpret_cast<LPARAM>(&search));
    }
    return search.box;
}

static int IsAsking(HWND window) {
    return window != NULL && IsWindow(window) && !IsWindowEnabled(window) && InformationBoxOf(window) == NULL;
}

int AskToClose(HWND window) {
    HWND box = InformationBoxOf(window);
    if (box != NULL) {
        // Closed as its OK button closes it; the main window is enabled again once the box has gone.
        PostMessageW(box, WM_CLOSE, 0, 0);
        const ULONGLONG deadline = GetTickCount64() + BOX_CLOSE_MS;
        while (!IsWindowEnabled(window) && IsWindow(window) && GetTickCount64() < deadline) {
            Sleep(POLL_MS / 4);
        }
    }
    return PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
}

// While the tool shows a message box (a question about a file, the uninstall summary, or its own
// question whether to close during an uninstall run), the box disables its main window.
static int AnyAsking() {
    for (int i = 0; i < RunningCount; ++i) {
        if (IsAsking(Running[i].window)) {
            return 1;
        }
    }
    return 0;
}

static int AllEnded() {
    for (int i = 0; i < RunningCount; ++i) {
        if (WaitForSingleObject(Running[i].process, 0) != WAIT_OBJECT_0) {
            return 0;
        }
    }
    return 1;
}

// Waits without a limit while the tool asks the operator, and CLOSE_GRACE_MS otherwise.
static DWORD WaitForTheClosedCopies() {
    ULONGLONG deadline = GetTickCount64() + CLOSE_GRACE_MS;
    while (!AllEnded()) {
        if (AnyAsking()) {
            deadline = GetTickCount64() + CLOSE_GRACE_MS;
        } else if (GetTickCount64() > deadline) {
            return EXIT_STILL_RUNNING;
        }
        Sleep(POLL_MS);
    }
    return EXIT_CLOSED;
}

static DWORD CloseRunningCopies() {
    if (ElsewhereCount != 0) {
        return EXIT_BUSY_ELSEWHERE;
    }
    if (RunningCount == 0) {
        return 0;
    }
    EnumWindows(NoteMainWindow, 0);
    // A question already open is the operator's to answer: closing under it would drop that answer.
    if (AnyAsking()) {
        return EXIT_ASKING;
    }
    for (int i = 0; i < RunningCount; ++i) {
        if (Running[i].window != NULL) {
            AskToClose(Running[i].window);
        }
    }
    return WaitForTheClosedCopies();
}

DWORD RunClose() {
    FileIdentity file;
    if (!ReadFileIdentity(FilePath, &file)) {
        // No such file: nothing can run it.
        return 0;
    }
    if (!FindRunningCopies(file)) {
        return EXIT_USAGE;
    }
    const DWORD result = CloseRunningCopies();
    for (int i = RunningCount - 1; i >= 0; --i) {
        CloseHandle(Running[i].process);
    }
    return result;
}

static void NoteTool(DWORD processId, const FileIdentity& target, int targetKnown, DWORD ownSession) {
    if (processId == GetCurrentProcessId() || ToolCount == MAX_RUNNING) {
        return;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (process == NULL) {
        return;
    }
    Tool& tool = Tools[ToolCount];
    DWORD imageChars = Dimof(tool.image);
    if (!QueryFullProcessImageNameW(process, 0, tool.image, &imageChars) || !IsProductImage(tool.image)) {
        CloseHandle(process);
        return;
    }
    FileIdentity image;
    tool.runsTarget = targetKnown && ReadFileIdentity(tool.image, &image) && IsSameFile(image, target);
    DWORD session = 0;
    const int here = ProcessIdToSessionId(processId, &session) && session == ownSession;
    // Another session's windows cannot be reached from this one, nor is a tool closed that could only be
    // started again as another account than its own.
    tool.token = here ? TakeToken(process) : NULL;
    if (tool.token == NULL && !tool.runsTarget && !here) {
        CloseHandle(process);
        return;
    }
    tool.here = here;
    tool.process = process;
    tool.processId = processId;
    tool.window = NULL;
    tool.closed = 0;
    ++ToolCount;
}

int FindTools(const wchar_t* target) {
    FileIdentity identity;
    const int targetKnown = ReadFileIdentity(target, &identity);
    DWORD ownSession = 0;
    HANDLE snapshot = SnapshotWithOwnSession(&ownSession);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        NoteTool(entry.th32ProcessID, identity, targetKnown, ownSession);
    }
    CloseHandle(snapshot);
    return 1;
}

int AnyToolAsking() {
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].token != NULL && IsAsking(Tools[i].window)) {
            return 1;
        }
    }
    return 0;
}

static int AllClosedEnded() {
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].closed && WaitForSingleObject(Tools[i].process, 0) != WAIT_OBJECT_0) {
            return 0;
        }
    }
    return 1;
}

// As WaitForTheClosedCopies: no limit while a closed tool asks, CLOSE_GRACE_MS otherwise.
int WaitForTheClosedTools() {
    ULONGLONG deadline = GetTickCount64() + CLOSE_GRACE_MS;
    while (!AllClosedEnded()) {
        int asking = 0;
        for (int i = 0; i < ToolCount; ++i) {
            asking = asking || (Tools[i].closed && IsAsking(Tools[i].window));
        }
        if (asking) {
            deadline = GetTickCount64() + CLOSE_GRACE_MS;
        } else if (GetTickCount64() > deadline) {
            return 0;
        }
        Sleep(POLL_MS);
    }
    return 1;
}

void NoteToolWindows() {
    EnumWindows(NoteMainWindow, 0);
}

static void ReleaseTool(const Tool& tool) {
    if (tool.token != NULL) {
        CloseHandle(tool.token);
    }
    CloseHandle(tool.process);
}

// What has the tool's version resource but none of its windows is another program, unless it runs
// the installed file: that stays in the way of the replacement whatever it is.
void DropStrangers() {
    int kept = 0;
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].here && Tools[i].window == NULL && !Tools[i].runsTarget) {
            ReleaseTool(Tools[i]);
            continue;
        }
        if (kept != i) {
            Tools[kept] = Tools[i];
        }
        ++kept;
    }
    ToolCount = kept;
}

void ReleaseTools() {
    for (int i = ToolCount - 1; i >= 0; --i) {
        ReleaseTool(Tools[i]);
    }
    ToolCount = 0;
}

static int RunsOneOf(HANDLE process, const FileIdentity* files, int count, const wchar_t* target) {
    DWORD imageChars = Dimof(ImagePath);
    if (!QueryFullProcessImageNameW(process, 0, ImagePath, &imageChars)) {
        return 0;
    }
    FileIdentity image;
    if (ReadFileIdentity(ImagePath, &image)) {
        for (int i = 0; i < count; ++i) {
            if (IsSameFile(image, files[i])) {
                return 1;
            }
        }
        return 0;
    }
    // Windows names a running image by its name now, the renamed one; Wine keeps the name it was started
    // from. A process started from TARGET while no TARGET is there runs a copy renamed aside.
    return CompareStringOrdinal(ImagePath, -1, target, -1, TRUE) == CSTR_EQUAL &&
           GetFileAttributesW(target) == INVALID_FILE_ATTRIBUTES;
}

void TellWhoRuns(const FileIdentity* files, int count, const wchar_t* target) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == NULL) {
            continue;
        }
        if (RunsOneOf(process, files, count, target)) {
            HANDLE token = TakeToken(process);
            WriteLine("kept", token);
            if (token != NULL) {
                CloseHandle(token);
            }
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}
