// qc-helper.exe: what install.cmd and remove.cmd need and cmd cannot do by itself.
//   qc-helper.exe version FILE   prints the product version of FILE ("1.1.0+1a2b3c4"); exit 1 when it has
//   none qc-helper.exe close FILE     asks each window of this session whose process runs FILE to close, as
//   its
//                                close button does, and waits until those processes have ended
//   qc-helper.exe start FILE     starts FILE in its own folder, inheriting no handle of the script
// Exit codes of close, which the scripts read rather than its output: 0 nothing ran FILE, 4 what ran it
// was closed and has ended, 1 one was asked and still runs, 2 it runs in another session (nothing
// asked), 3 it shows a question box (nothing asked). 9 wrong arguments or a failed call, for every command.
#include <windows.h>

#include <tlhelp32.h>

static const wchar_t MAIN_WINDOW_CLASS[] = L"QuillmoorControl.Main.1";
static const DWORD EXIT_BUSY_ELSEWHERE = 2;
static const DWORD EXIT_STILL_RUNNING = 1;
static const DWORD EXIT_ASKING = 3;
static const DWORD EXIT_CLOSED = 4;
static const DWORD EXIT_NO_VERSION = 1;
static const DWORD EXIT_USAGE = 9;
// How long a closed program may take to end once no question of its own is open.
static const DWORD CLOSE_GRACE_MS = 10000;
static const DWORD POLL_MS = 100;
static const int MAX_RUNNING = 16;
static const DWORD PATH_CHARS = 32768;
static const DWORD VERSION_BLOCK_BYTES = 16384;

template <typename T, int N> constexpr int Dimof(T (&)[N]) {
    return N;
}

static wchar_t Command[16];
static wchar_t FilePath[PATH_CHARS];
static wchar_t ImagePath[PATH_CHARS];
static BYTE VersionBlock[VERSION_BLOCK_BYTES];

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

struct RunningCopy {
    HANDLE process;
    DWORD processId;
    HWND window;
};

static RunningCopy Running[MAX_RUNNING];
static int RunningCount;
static int ElsewhereCount;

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
    static wchar_t extra[8];
    return NextWord(line, extra, Dimof(extra)) == NULL;
}

static int IsCommand(const wchar_t* name) {
    return CompareStringOrdinal(Command, -1, name, -1, TRUE) == CSTR_EQUAL;
}

// The volume and file index name one file whatever path, short name or letter case reaches it.
static int ReadIdentity(const wchar_t* path, FileIdentity* identity) {
    HANDLE file =
        CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const BOOL read = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!read) {
        return 0;
    }
    identity->volume = information.dwVolumeSerialNumber;
    identity->indexHigh = information.nFileIndexHigh;
    identity->indexLow = information.nFileIndexLow;
    return 1;
}

static int SameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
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

static DWORD RunVersion() {
    DWORD ignored = 0;
    const DWORD blockBytes = GetFileVersionInfoSizeW(FilePath, &ignored);
    if (blockBytes == 0 || blockBytes > sizeof VersionBlock ||
        !GetFileVersionInfoW(FilePath, 0, sizeof VersionBlock, VersionBlock)) {
        return EXIT_NO_VERSION;
    }
    // The string block named by the first translation: Korean, UTF-16 ("041204B0") for the tool.
    WORD* translation = NULL;
    UINT translationBytes = 0;
    if (!VerQueryValueW(VersionBlock, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &translationBytes) ||
        translationBytes < 2 * sizeof(WORD)) {
        return EXIT_NO_VERSION;
    }
    static const wchar_t HEX[] = L"0123456789ABCDEF";
    wchar_t query[] = L"\\StringFileInfo\\00000000\\ProductVersion";
    const DWORD code = (static_cast<DWORD>(translation[0]) << 16) | translation[1];
    for (int digit = 0; digit < 8; ++digit) {
        query[16 + digit] = HEX[(code >> (28 - 4 * digit)) & 0xF];
    }
    wchar_t* text = NULL;
    UINT textChars = 0;
    if (!VerQueryValueW(VersionBlock, query, reinterpret_cast<void**>(&text), &textChars) || textChars == 0) {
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

// A process runs the file when the image it was started from is that very file.
static int RunsFile(HANDLE process, const FileIdentity& file) {
    DWORD imageChars = Dimof(ImagePath);
    if (!QueryFullProcessImageNameW(process, 0, ImagePath, &imageChars)) {
        return 0;
    }
    FileIdentity image;
    return ReadIdentity(ImagePath, &image) && SameIdentity(image, file);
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

static int FindRunningCopies(const FileIdentity& file) {
    DWORD ownSession = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession)) {
        return 0;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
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
    return TRUE;
}

// While the tool shows a message box (a question about a file, the uninstall summary, or its own
// question whether to close during an uninstall run), the box disables its main window.
static int AnyAsking() {
    for (int i = 0; i < RunningCount; ++i) {
        if (Running[i].window != NULL && IsWindow(Running[i].window) && !IsWindowEnabled(Running[i].window)) {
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
    if (!ReadIdentity(FilePath, &file)) {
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

// The program's own folder as its current folder, so that it holds no handle on the folder the script
// ran from (an unpacked package the operator may want to delete), and no inherited handle: a script
// whose output is read through a pipe would otherwise not end for the reader until the tool does.
static DWORD RunStart() {
    static wchar_t folder[PATH_CHARS];
    static wchar_t commandLine[PATH_CHARS + 2];
    const wchar_t* name = FileNameOf(FilePath);
    if (name == FilePath || lstrlenW(FilePath) + 3 > Dimof(commandLine)) {
        return EXIT_USAGE;
    }
    lstrcpynW(folder, FilePath, static_cast<int>(name - FilePath));
    commandLine[0] = L'"';
    lstrcpyW(commandLine + 1, FilePath);
    lstrcatW(commandLine, L"\"");
    // No standard handles and no console either: Wine hands the caller's on to a child that names none of
    // its own, and keeps the script's console (and with it the script's output pipe) open for as long as
    // a process is attached to it.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(FilePath, commandLine, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, folder, &startup,
                        &started)) {
        return EXIT_USAGE;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

extern "C" void HelperEntry() {
    DWORD result = EXIT_USAGE;
    if (ReadArguments()) {
        if (IsCommand(L"version")) {
            result = RunVersion();
        } else if (IsCommand(L"close")) {
            result = RunClose();
        } else if (IsCommand(L"start")) {
            result = RunStart();
        }
    }
    ExitProcess(result);
}
