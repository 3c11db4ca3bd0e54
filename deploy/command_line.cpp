// The command line of qc-helper.exe:
//   qc-helper.exe version FILE        prints the product version of FILE ("1.1.0+1a2b3c4"); exit 1 when it
//                                     has none
//   qc-helper.exe same FILE OTHER     exit 0 when both files hold the same bytes, 1 when they differ
//   qc-helper.exe order FILE OTHER    compares the versions in their version resources: exit 0 the same,
//                                     1 FILE is older than OTHER, 2 FILE is newer
//   qc-helper.exe close FILE          asks each window of this session whose process runs FILE to close, as
//                                     its close button does, and waits until those processes have ended
//   qc-helper.exe replace NEW TARGET  moves NEW over TARGET with every Quillmoor Control of this session
//                                     that can be started again closed for it, and starts each closed tool
//                                     again as its own user
//   qc-helper.exe restart TARGET      the same for an installation that is already in place: closes the
//                                     tools of this session that run another file than TARGET, and starts
//                                     TARGET in their place, or for the desktop's user when none runs
//   qc-helper.exe tidy TARGET         deletes the copies of TARGET that an earlier replace renamed aside
//                                     and whose programs have ended since; prints "kept USER" for each
//                                     tool that still runs one
//   qc-helper.exe desktop             exit 1 when the desktop's user is another account than the helper's
//   qc-helper.exe lock FILE           one run of the scripts at a time: makes FILE naming the script's cmd,
//                                     or takes it over from a cmd that has ended; waits a short while for a
//                                     running one; exit 0 when this run holds FILE now, 1 when another does
//   add-entries, keep-entries, remove-entries and uninstall: deploy/app_entry.h
// Exit codes of close, which the scripts read rather than its output: 0 nothing ran FILE, 4 what ran it
// was closed and has ended, 1 one was asked and still runs, 2 it runs in another session (nothing
// asked), 3 it shows a question box (nothing asked). 9 wrong arguments or a failed call, for every command.
// replace and restart print lines instead, read with for /f (which keeps no exit code): "result replaced"
// (or "result restarted"), "result running", "result asking" or "result failed" last, and before it one
// line for each tool it concerns: "started USER" (closed and started again as USER), "unstarted USER"
// (closed, and could not be started again), "waiting USER" (left running: the new file starts at USER's
// next logon), "opened USER" (none ran in this session; TARGET started for USER) and "unopened USER"
// (that start failed).
#include "deploy/helper.h"

#include "deploy/app_entry.h"

wchar_t FilePath[PATH_CHARS];
wchar_t OtherPath[PATH_CHARS];
static wchar_t Command[16];

void WriteText(const char* text) {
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

// The command and up to two paths; nothing after them.
static int ReadArguments() {
    static wchar_t program[PATH_CHARS];
    const wchar_t* line = NextWord(GetCommandLineW(), program, Dimof(program));
    if (line != NULL) {
        line = NextWord(line, Command, Dimof(Command));
    }
    if (line == NULL) {
        return 0;
    }
    FilePath[0] = L'\0';
    OtherPath[0] = L'\0';
    while (*line == L' ' || *line == L'\t') {
        ++line;
    }
    if (*line == L'\0') {
        return 1;
    }
    line = NextWord(line, FilePath, Dimof(FilePath));
    if (line == NULL) {
        return 0;
    }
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

const wchar_t* FileNameOf(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at) {
        if (*at == L'\\' || *at == L'/') {
            name = at + 1;
        }
    }
    return name;
}

// The entries of an installation (deploy/app_entry.h) take the scope, "user" or "all", in the place
// of the first path.
static DWORD RunAddEntriesCommand() {
    return RunAddEntries(FilePath, OtherPath);
}

static DWORD RunKeepEntriesCommand() {
    return RunKeepEntries(FilePath, OtherPath);
}

static DWORD RunRemoveEntriesCommand() {
    return RunRemoveEntries(FilePath, OtherPath);
}

static DWORD RunUninstallCommand() {
    return RunUninstall(FilePath);
}

// One row per command: its name, how many paths it takes, and what runs it.
struct HelperCommand {
    const wchar_t* name;
    int paths;
    DWORD (*run)();
};

static const HelperCommand COMMANDS[] = {
    {L"version", 1, RunVersion},
    {L"same", 2, RunSame},
    {L"order", 2, RunOrder},
    {L"close", 1, RunClose},
    {L"replace", 2, RunReplace},
    {L"restart", 1, RunRestart},
    {L"tidy", 1, RunTidy},
    {L"desktop", 0, RunDesktop},
    {L"lock", 1, RunLock},
    {L"add-entries", 2, RunAddEntriesCommand},
    {L"keep-entries", 2, RunKeepEntriesCommand},
    {L"remove-entries", 2, RunRemoveEntriesCommand},
    {L"uninstall", 1, RunUninstallCommand},
};

static DWORD RunCommand() {
    const int paths = FilePath[0] == L'\0' ? 0 : OtherPath[0] == L'\0' ? 1 : 2;
    for (const HelperCommand& command : COMMANDS) {
        if (CompareStringOrdinal(Command, -1, command.name, -1, TRUE) == CSTR_EQUAL) {
            return command.paths == paths ? command.run() : EXIT_USAGE;
        }
    }
    return EXIT_USAGE;
}

extern "C" void HelperEntry() {
    ExitProcess(ReadArguments() ? RunCommand() : EXIT_USAGE);
}
