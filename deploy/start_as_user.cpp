// Starting a closed tool again as the user it ran as, with the rights it had.
#include "deploy/helper.h"

#include <userenv.h>

// How long a probe started suspended may take to end once it is ended.
static const DWORD PROBE_END_MS = 5000;
// How long a started tool may take to show its window.
static const DWORD START_IDLE_MS = 10000;

// Turns on the privileges an administrator or SYSTEM holds switched off: another user's process and its
// token open only with SeDebugPrivilege, and a program starts with another's token only with
// SeAssignPrimaryTokenPrivilege (SYSTEM) or, through the secondary logon, SeImpersonatePrivilege.
// Privileges the account does not hold stay off; nothing else changes.
void EnablePrivileges() {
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
HANDLE TakeToken(HANDLE process) {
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

void WriteLine(const char* word, HANDLE token) {
    WriteText(word);
    WriteText(" ");
    WriteUser(token);
    WriteText("\r\n");
}

// Starts `path` in its own folder with the token, inheriting no handle of the script: a script whose
// output is read through a pipe would otherwise not end for the reader until the tool does. The new
// process gets the environment of the token's user, not the script's. `extraFlags` is CREATE_SUSPENDED
// for a probe; the process handle is returned then, else closed.
static HANDLE Start(HANDLE token, const wchar_t* path, DWORD extraFlags) {
    static wchar_t folder[PATH_CHARS];
    static wchar_t commandLine[PATH_CHARS + 2];
    const wchar_t* name = FileNameOf(path);
    if (name == path || lstrlenW(path) + 3 > Dimof(commandLine)) {
        return NULL;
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
    const DWORD environmentFlag = environment != NULL ? CREATE_UNICODE_ENVIRONMENT : 0;
    BOOL created = CreateProcessAsUserW(token, path, commandLine, NULL, NULL, FALSE,
                                        DETACHED_PROCESS | environmentFlag | extraFlags, environment, folder,
                                        &startup, &started);
    // An administrator holds no SeAssignPrimaryTokenPrivilege (SYSTEM does); the secondary logon service
    // starts a program with another's token for one that holds SeImpersonatePrivilege. It takes no
    // DETACHED_PROCESS; a console of its own keeps Wine's (which starts the program itself) off the
    // script's, and a GUI program gets no console on Windows.
    if (!created) {
        created = CreateProcessWithTokenW(token, 0, path, commandLine,
                                          CREATE_NEW_CONSOLE | environmentFlag | extraFlags, environment,
                                          folder, &startup, &started);
    }
    if (environment != NULL) {
        DestroyEnvironmentBlock(environment);
    }
    if (!created) {
        return NULL;
    }
    CloseHandle(started.hThread);
    if (extraFlags != 0) {
        return started.hProcess;
    }
    // Until the tool waits for input its window is up: what the script says next is true by then.
    WaitForInputIdle(started.hProcess, START_IDLE_MS);
    CloseHandle(started.hProcess);
    return INVALID_HANDLE_VALUE;
}

int StartAs(HANDLE token, const wchar_t* path) {
    return Start(token, path, 0) != NULL;
}

int CanStartAs(HANDLE token, const wchar_t* path) {
    HANDLE probe = Start(token, path, CREATE_SUSPENDED);
    if (probe == NULL) {
        return 0;
    }
    TerminateProcess(probe, 0);
    WaitForSingleObject(probe, PROBE_END_MS);
    CloseHandle(probe);
    return 1;
}

static int ReadUser(HANDLE token, BYTE* user, DWORD userBytes) {
    DWORD needed = 0;
    return GetTokenInformation(token, TokenUser, user, userBytes, &needed);
}

static int IsSystem(HANDLE token) {
    static BYTE user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    return ReadUser(token, user, sizeof user) &&
           IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, WinLocalSystemSid);
}

// The shell's window is the desktop's user's: Explorer's, also when this helper runs elevated as
// another account (the administrator's password typed in the elevation prompt).
HANDLE DesktopUserToken() {
    HWND shell = GetShellWindow();
    if (shell == NULL) {
        shell = FindWindowW(L"Progman", NULL);
    }
    DWORD processId = 0;
    if (shell != NULL) {
        GetWindowThreadProcessId(shell, &processId);
    }
    HANDLE process = processId != 0 ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId) : NULL;
    HANDLE token = process != NULL ? TakeToken(process) : NULL;
    if (process != NULL) {
        CloseHandle(process);
    }
    if (token != NULL) {
        return token;
    }
    // With no shell to ask, this helper's own user is the desktop's, unless it is SYSTEM (a management
    // program's run, in session 0 or beside a customer's desktop), which has no desktop of its own.
    token = TakeToken(GetCurrentProcess());
    if (token != NULL && IsSystem(token)) {
        CloseHandle(token);
        return NULL;
    }
    return token;
}

int IsOwnUser(HANDLE token) {
    static BYTE own[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    static BYTE other[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    HANDLE ownToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ownToken)) {
        return 0;
    }
    const int read = ReadUser(ownToken, own, sizeof own) && ReadUser(token, other, sizeof other);
    CloseHandle(ownToken);
    return read && EqualSid(reinterpret_cast<TOKEN_USER*>(own)->User.Sid,
                            reinterpret_cast<TOKEN_USER*>(other)->User.Sid);
}
