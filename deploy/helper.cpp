// qc-helper.exe: what install.cmd and remove.cmd need and cmd cannot do by itself.
//   qc-helper.exe version FILE        prints the product version of FILE ("1.1.0+1a2b3c4"); exit 1 when it
//                                     has none
//   qc-helper.exe same FILE OTHER     exit 0 when both files hold the same bytes, 1 when they differ
//   qc-helper.exe order FILE OTHER    compares the versions in their version resources: exit 0 the same,
//                                     1 FILE is older than OTHER, 2 FILE is newer
//   qc-helper.exe close FILE          asks each window of this session whose process runs FILE to close, as
//                                     its close button does, and waits until those processes have ended
//   qc-helper.exe replace NEW TARGET  moves NEW over TARGET with every Quillmoor Control of this session
//                                     closed for it, and starts the closed tool again as its own user
//   qc-helper.exe tidy TARGET         deletes the copies of TARGET that an earlier replace renamed aside
//                                     and whose programs have ended since
// Exit codes of close, which the scripts read rather than its output: 0 nothing ran FILE, 4 what ran it
// was closed and has ended, 1 one was asked and still runs, 2 it runs in another session (nothing
// asked), 3 it shows a question box (nothing asked). 9 wrong arguments or a failed call, for every command.
// replace prints lines instead, read with for /f (which keeps no exit code): "result replaced", "result
// running", "result asking" or "result failed" last, and before it one line for each tool it concerns:
// "started USER" (closed and started again as USER), "unstarted USER" (closed, and could not be started
// again) and "waiting USER" (left running: the new file starts at USER's next logon).
// add-entries, keep-entries, remove-entries and uninstall: deploy/app_entry.h.
#include <windows.h>

#include <tlhelp32.h>
#include <userenv.h>

#include "app/file_identity.h"
#include "deploy/app_entry.h"

static const wchar_t MAIN_WINDOW_CLASS[] = L"QuillmoorControl.Main.1";
// The product name in the version resource of every release of the tool, whatever its file is called.
static const wchar_t PRODUCT_NAME[] = L"Quillmoor Control";
static const DWORD EXIT_BUSY_ELSEWHERE = 2;
static const DWORD EXIT_STILL_RUNNING = 1;
static const DWORD EXIT_ASKING = 3;
static const DWORD EXIT_CLOSED = 4;
static const DWORD EXIT_NO_VERSION = 1;
static const DWORD EXIT_DIFFERENT = 1;
static const DWORD EXIT_OLDER = 1;
static const DWORD EXIT_NEWER = 2;
static const DWORD EXIT_USAGE = 9;
// How long a closed program may take to end once no question of its own is open.
static const DWORD CLOSE_GRACE_MS = 10000;
static const DWORD POLL_MS = 100;
static const int MAX_RUNNING = 16;
static const DWORD PATH_CHARS = 32768;
static const DWORD VERSION_BLOCK_BYTES = 16384;
static const DWORD COMPARE_CHUNK_BYTES = 65536;
// TARGET.1.old ... TARGET.9.old: the names a running image is renamed aside to.
static const int ASIDE_NAMES = 9;
static const int USER_CHARS = 257;

template <typename T, int N> constexpr int Dimof(T (&)[N]) {
    return N;
}

static wchar_t Command[16];
static wchar_t FilePath[PATH_CHARS];
static wchar_t OtherPath[PATH_CHARS];
static wchar_t ImagePath[PATH_CHARS];
static wchar_t AsidePath[PATH_CHARS];
static BYTE VersionBlock[VERSION_BLOCK_BYTES];
static BYTE ChunkA[COMPARE_CHUNK_BYTES];
static BYTE ChunkB[COMPARE_CHUNK_BYTES];

struct RunningCopy {
    HANDLE process;
    DWORD processId;
    HWND window;
};

static RunningCopy Running[MAX_RUNNING];
static int RunningCount;
static int ElsewhereCount;

// A running Quillmoor Control as replace sees it. `token` is a primary token made from the process's own
// while it ran, NULL when it could not be had: then the tool cannot be started again as its user, and
// is not closed.
struct Tool {
    HANDLE process;
    DWORD processId;
    HWND window;
    HANDLE token;
    int runsTarget;
    int closed;
    wchar_t image[PATH_CHARS];
};

static Tool Tools[MAX_RUNNING];
static int ToolCount;

static void WriteText(const char* text) {
    DWORD bytes = 0;
    while (text[bytes] != '\0') {
        ++bytes;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, bytes, &written, NULL);
}

// Copies the next word of the command line into `word` (quotes group, and are dropped); returns the
// position after it, or NULL when the line has no further word or the word does not fit.
static const wchar_t* NextWord(const wchar_t* line, wchar_t* word, int wordChars) {
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    if (*line == L'\0') {
        return NULL;
    }
    int length = 0;
    int quoted = 0;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"') {
            quoted = !quoted;
            continue;
        }
        if (length + 1 >= wordChars) {
            return NULL;
        }
        word[length++] = *line;
    }
    word[length] = L'\0';
    return line;
}

// The command, one path, and a second path for the commands that take two; nothing after them.
static int ReadArguments() {
    static wchar_t program[PATH_CHARS];
    const wchar_t* line = NextWord(GetCommandLineW(), program, Dimof(program));
    if (line != NULL) {
        line = NextWord(line, Command, Dimof(Command));
    }
    if (line != NULL) {
        line = NextWord(line, FilePath, Dimof(FilePath));
    }
    if (line == NULL) {
        return 0;
    }
    OtherPath[0] = L'\0';
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    if (*line == L'\0') {
        return 1;
    }
    line = NextWord(line, OtherPath, Dimof(OtherPath));
    if (line == NULL) {
        return 0;
    }
    static wchar_t extra[8];
    return NextWord(line, extra, Dimof(extra)) == NULL;
}

static int IsCommand(const wchar_t* name) {
    return CompareStringOrdinal(Command, -1, name, -1, TRUE) == CSTR_EQUAL;
}

static const wchar_t* FileNameOf(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at) {
        if (*at == L'\\' || *at == L'/') {
            name = at + 1;
        }
    }
    return name;
}

static int IsVersionCharacter(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'.' ||
           c == L'+' || c == L'-';
}

static int LoadVersionBlock(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD blockBytes = GetFileVersionInfoSizeW(path, &ignored);
    return blockBytes != 0 && blockBytes <= sizeof VersionBlock &&
           GetFileVersionInfoW(path, 0, sizeof VersionBlock, VersionBlock);
}

// A string of the loaded version block, from the string block named by its first translation: Korean,
// UTF-16 ("041204B0") for the tool. NULL when there is none.
static const wchar_t* VersionString(const wchar_t* name) {
    WORD* translation = NULL;
    UINT translationBytes = 0;
    if (!VerQueryValueW(VersionBlock, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &translationBytes) ||
        translationBytes < 2 * sizeof(WORD)) {
        return NULL;
    }
    static const wchar_t HEX[] = L"0123456789ABCDEF";
    static wchar_t query[64] = L"\\StringFileInfo\\00000000\\";
    const DWORD code = (static_cast<DWORD>(translation[0]) << 16) | translation[1];
    for (int digit = 0; digit < 8; ++digit) {
        query[16 + digit] = HEX[(code >> (28 - 4 * digit)) & 0xF];
    }
    if (lstrlenW(name) + 26 > Dimof(query)) {
        return NULL;
    }
    lstrcpyW(query + 25, name);
    wchar_t* text = NULL;
    UINT textChars = 0;
    if (!VerQueryValueW(VersionBlock, query, reinterpret_cast<void**>(&text), &textChars) || textChars == 0) {
        return NULL;
    }
    return text;
}

static DWORD RunVersion() {
    if (!LoadVersionBlock(FilePath)) {
        return EXIT_NO_VERSION;
    }
    const wchar_t* text = VersionString(L"ProductVersion");
    if (text == NULL) {
        return EXIT_NO_VERSION;
    }
    // Digits, letters, '.', '+' and '-' only: the script echoes the text, and cmd would run what follows
    // a '&' or '|' in it.
    char ascii[64];
    int length = 0;
    for (; text[length] != L'\0'; ++length) {
        if (length + 1 >= Dimof(ascii) || !IsVersionCharacter(text[length])) {
            return EXIT_NO_VERSION;
        }
        ascii[length] = static_cast<char>(text[length]);
    }
    ascii[length] = '\0';
    WriteText(ascii);
    return 0;
}

// The product version of the fixed part of the version resource, major to build from high to low.
static int ReadFixedVersion(const wchar_t* path, ULONGLONG* version) {
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedBytes = 0;
    if (!LoadVersionBlock(path) ||
        !VerQueryValueW(VersionBlock, L"\\", reinterpret_cast<void**>(&fixed), &fixedBytes) ||
        fixedBytes < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        return 0;
    }
    *version = (static_cast<ULONGLONG>(fixed->dwProductVersionMS) << 32) | fixed->dwProductVersionLS;
    return 1;
}

static DWORD RunOrder() {
    ULONGLONG version = 0;
    ULONGLONG other = 0;
    if (OtherPath[0] == L'\0' || !ReadFixedVersion(FilePath, &version) ||
        !ReadFixedVersion(OtherPath, &other)) {
        return EXIT_USAGE;
    }
    if (version == other) {
        return 0;
    }
    return version < other ? EXIT_OLDER : EXIT_NEWER;
}

static int ReadChunk(HANDLE file, BYTE* chunk, DWORD* bytes) {
    *bytes = 0;
    while (*bytes < COMPARE_CHUNK_BYTES) {
        DWORD read = 0;
        if (!ReadFile(file, chunk + *bytes, COMPARE_CHUNK_BYTES - *bytes, &read, NULL)) {
            return 0;
        }
        if (read == 0) {
            return 1;
        }
        *bytes += read;
    }
    return 1;
}

static DWORD CompareOpenFiles(HANDLE a, HANDLE b) {
    LARGE_INTEGER sizeA;
    LARGE_INTEGER sizeB;
    if (!GetFileSizeEx(a, &sizeA) || !GetFileSizeEx(b, &sizeB)) {
        return EXIT_USAGE;
    }
    if (sizeA.QuadPart != sizeB.QuadPart) {
        return EXIT_DIFFERENT;
    }
    for (;;) {
        DWORD bytesA = 0;
        DWORD bytesB = 0;
        if (!ReadChunk(a, ChunkA, &bytesA) || !ReadChunk(b, ChunkB, &bytesB)) {
            return EXIT_USAGE;
        }
        if (bytesA != bytesB) {
            return EXIT_DIFFERENT;
        }
        for (DWORD i = 0; i < bytesA; ++i) {
            if (ChunkA[i] != ChunkB[i]) {
                return EXIT_DIFFERENT;
            }
        }
        if (bytesA == 0) {
            return 0;
        }
    }
}

static DWORD RunSame() {
    if (OtherPath[0] == L'\0') {
        return EXIT_USAGE;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE a =
        CreateFileW(FilePath, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (a == INVALID_HANDLE_VALUE) {
        return EXIT_USAGE;
    }
    HANDLE b =
        CreateFileW(OtherPath, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (b == INVALID_HANDLE_VALUE) {
        CloseHandle(a);
        return EXIT_USAGE;
    }
    const DWORD result = CompareOpenFiles(a, b);
    CloseHandle(b);
    CloseHandle(a);
    return result;
}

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

static int IsAsking(HWND window) {
    return window != NULL && IsWindow(window) && !IsWindowEnabled(window);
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
            PostMessageW(Running[i].window, WM_CLOSE, 0, 0);
        }
    }
    return WaitForTheClosedCopies();
}

static DWORD RunClose() {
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

// Turns on the privileges an administrator or SYSTEM holds switched off: another user's process and its
// token open only with SeDebugPrivilege, and a program starts with another's token only with
// SeAssignPrimaryTokenPrivilege (SYSTEM) or, through the secondary logon, SeImpersonatePrivilege.
// Privileges the account does not hold stay off; nothing else changes.
static void EnablePrivileges() {
    static const wchar_t* const NAMES[] = {SE_DEBUG_NAME, SE_ASSIGNPRIMARYTOKEN_NAME, SE_INCREASE_QUOTA_NAME,
                                           SE_IMPERSONATE_NAME};
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return;
    }
    for (const wchar_t* name : NAMES) {
        TOKEN_PRIVILEGES privileges;
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(NULL, name, &privileges.Privileges[0].Luid)) {
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
        }
    }
    CloseHandle(token);
}

// A primary token of the process's own user and rights, for starting the tool again as it ran.
static HANDLE TakeToken(HANDLE process) {
    HANDLE token = NULL;
    if (!OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token)) {
        return NULL;
    }
    HANDLE primary = NULL;
    const BOOL made = DuplicateTokenEx(token,
                                       TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                                           TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                                       NULL, SecurityImpersonation, TokenPrimary, &primary);
    CloseHandle(token);
    return made ? primary : NULL;
}

static int IsProductImage(const wchar_t* path) {
    if (!LoadVersionBlock(path)) {
        return 0;
    }
    const wchar_t* name = VersionString(L"ProductName");
    return name != NULL && CompareStringOrdinal(name, -1, PRODUCT_NAME, -1, FALSE) == CSTR_EQUAL;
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
    tool.process = process;
    tool.processId = processId;
    tool.window = NULL;
    tool.closed = 0;
    ++ToolCount;
}

// Every running Quillmoor Control that is this session's, or that runs TARGET in any session.
static int FindTools(const wchar_t* target) {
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

static int AnyToolAsking() {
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
static int WaitForTheClosedTools() {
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

// The user of the token as the script may print it: the account name in the console's code page, with
// the characters cmd would take for commands replaced.
static void WriteUser(HANDLE token) {
    static BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    static wchar_t name[USER_CHARS];
    static wchar_t domain[USER_CHARS];
    static char text[USER_CHARS * 2];
    DWORD userBytes = 0;
    DWORD nameChars = Dimof(name);
    DWORD domainChars = Dimof(domain);
    SID_NAME_USE use;
    if (token == NULL || !GetTokenInformation(token, TokenUser, user, sizeof user, &userBytes) ||
        !LookupAccountSidW(NULL, reinterpret_cast<TOKEN_USER*>(user)->User.Sid, name, &nameChars, domain,
                           &domainChars, &use)) {
        lstrcpyW(name, L"?");
    }
    const int bytes = WideCharToMultiByte(CP_OEMCP, 0, name, -1, text, sizeof text, NULL, NULL);
    if (bytes <= 0) {
        lstrcpyA(text, "?");
    }
    for (char* at = text; *at != '\0'; ++at) {
        if (*at == '&' || *at == '|' || *at == '<' || *at == '>' || *at == '^' || *at == '"' || *at == '%') {
            *at = '_';
        }
    }
    WriteText(text);
}

static void WriteLine(const char* word, HANDLE token) {
    WriteText(word);
    WriteText(" ");
    WriteUser(token);
    WriteText("\r\n");
}

// Starts `path` in its own folder with the token, inheriting no handle of the script: a script whose
// output is read through a pipe would otherwise not end for the reader until the tool does. The new
// process gets the environment of the token's user, not the script's.
static int StartAs(HANDLE token, const wchar_t* path) {
    static wchar_t folder[PATH_CHARS];
    static wchar_t commandLine[PATH_CHARS + 2];
    const wchar_t* name = FileNameOf(path);
    if (name == path || lstrlenW(path) + 3 > Dimof(commandLine)) {
        return 0;
    }
    lstrcpynW(folder, path, static_cast<int>(name - path));
    commandLine[0] = L'"';
    lstrcpyW(commandLine + 1, path);
    lstrcatW(commandLine, L"\"");
    void* environment = NULL;
    if (!CreateEnvironmentBlock(&environment, token, FALSE)) {
        environment = NULL;
    }
    // No standard handles and no console either: Wine hands the caller's on to a child that names none of
    // its own, and keeps the script's console (and with it the script's output pipe) open for as long as
    // a process is attached to it.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started = {};
    const DWORD flags = DETACHED_PROCESS | (environment != NULL ? CREATE_UNICODE_ENVIRONMENT : 0);
    BOOL created = CreateProcessAsUserW(token, path, commandLine, NULL, NULL, FALSE, flags, environment,
                                        folder, &startup, &started);
    // An administrator holds no SeAssignPrimaryTokenPrivilege (SYSTEM does); the secondary logon service
    // starts a program with another's token for one that holds SeImpersonatePrivilege. It takes no
    // DETACHED_PROCESS; a console of its own keeps Wine's (which starts the program itself) off the
    // script's, and a GUI program gets no console on Windows.
    if (!created) {
        created = CreateProcessWithTokenW(token, 0, path, commandLine,
                                          CREATE_NEW_CONSOLE |
                                              (environment != NULL ? CREATE_UNICODE_ENVIRONMENT : 0),
                                          environment, folder, &startup, &started);
    }
    if (environment != NULL) {
        DestroyEnvironmentBlock(environment);
    }
    if (!created) {
        return 0;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 1;
}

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

static void TellWaiting() {
    for (int i = 0; i < ToolCount; ++i) {
        if (!Tools[i].closed) {
            HANDLE token = TakeToken(Tools[i].process);
            WriteLine("waiting", token);
            if (token != NULL) {
                CloseHandle(token);
            }
        }
    }
}

static const char* CloseAndReplace(const wchar_t* newFile, const wchar_t* target) {
    EnumWindows(NoteMainWindow, 0);
    // A question already open is the operator's to answer: closing under it would drop that answer.
    if (AnyToolAsking()) {
        return "asking";
    }
    for (int i = 0; i < ToolCount; ++i) {
        if (Tools[i].token != NULL && Tools[i].window != NULL) {
            Tools[i].closed = PostMessageW(Tools[i].window, WM_CLOSE, 0, 0) != FALSE;
        }
    }
    if (!WaitForTheClosedTools()) {
        // Those that did end come back as they were.
        for (int i = 0; i < ToolCount; ++i) {
            Tools[i].closed = Tools[i].closed && WaitForSingleObject(Tools[i].process, 0) == WAIT_OBJECT_0;
        }
        StartClosedTools(target, 0);
        return "running";
    }
    const int replaced = MoveIntoPlace(newFile, target);
    StartClosedTools(target, replaced);
    if (!replaced) {
        return "failed";
    }
    TellWaiting();
    return "replaced";
}

static DWORD RunReplace() {
    if (OtherPath[0] == L'\0') {
        return EXIT_USAGE;
    }
    EnablePrivileges();
    const char* result = FindTools(OtherPath) ? CloseAndReplace(FilePath, OtherPath) : "failed";
    WriteText("result ");
    WriteText(result);
    WriteText("\r\n");
    for (int i = ToolCount - 1; i >= 0; --i) {
        if (Tools[i].token != NULL) {
            CloseHandle(Tools[i].token);
        }
        CloseHandle(Tools[i].process);
    }
    return 0;
}

// Deletes each TARGET.N.old that is a file; one whose program still runs stays until a later run.
static DWORD RunTidy() {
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
        DeleteFileW(AsidePath);
    }
    return 0;
}

extern "C" void HelperEntry() {
    DWORD result = EXIT_USAGE;
    if (ReadArguments()) {
        const int two = OtherPath[0] != L'\0';
        if (IsCommand(L"version") && !two) {
            result = RunVersion();
        } else if (IsCommand(L"close") && !two) {
            result = RunClose();
        } else if (IsCommand(L"tidy") && !two) {
            result = RunTidy();
        } else if (IsCommand(L"same")) {
            result = RunSame();
        } else if (IsCommand(L"order")) {
            result = RunOrder();
        } else if (IsCommand(L"replace")) {
            result = RunReplace();
        } else if (IsCommand(L"add-entries")) {
            result = RunAddEntries(FilePath, OtherPath);
        } else if (IsCommand(L"keep-entries")) {
            result = RunKeepEntries(FilePath, OtherPath);
        } else if (IsCommand(L"remove-entries")) {
            result = RunRemoveEntries(FilePath, OtherPath);
        } else if (IsCommand(L"uninstall") && !two) {
            result = RunUninstall(FilePath);
        }
    }
    ExitProcess(result);
}
