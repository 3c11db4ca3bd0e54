// qc-helper.exe: what install.cmd and remove.cmd need and cmd cannot do by itself. One file per concern:
//   command_line.cpp  the arguments and the table of commands
//   versions.cpp      version, same and order: comparing files and the versions in their resources
//   tools.cpp         finding the running tools and closing them (close)
//   start_as_user.cpp the privileges, a closed tool's token and starting the tool again as its user
//   replace.cpp       replace, restart and tidy: moving the new file into place and renaming a running
//                     one aside
//   lock.cpp          lock: one run of the scripts at a time per scope
#pragma once

#include <windows.h>

#include "common/file_identity.h"

constexpr DWORD EXIT_USAGE = 9;
constexpr DWORD PATH_CHARS = 32768;
constexpr int MAX_RUNNING = 16;
constexpr int USER_CHARS = 257;

template <typename T, int N> constexpr int Dimof(T (&)[N]) {
    return N;
}

// The command's one or two paths; OtherPath is empty for a command given one.
extern wchar_t FilePath[PATH_CHARS];
extern wchar_t OtherPath[PATH_CHARS];

void WriteText(const char* text);
const wchar_t* FileNameOf(const wchar_t* path);

// version, same, order: exit codes as the scripts read them (command_line.cpp lists them).
DWORD RunVersion();
DWORD RunSame();
DWORD RunOrder();
// Loads the version resource of the file at `path` into the one block the helper keeps; 0 when it has
// none or it does not fit.
int LoadVersionBlock(const wchar_t* path);
// A string of the loaded block, from the string block named by its first translation: Korean, UTF-16
// ("041204B0") for the tool. NULL when there is none or it is empty; valid until the next load.
const wchar_t* VersionString(const wchar_t* name);
// 1 when the version resource of the file names the tool's product.
int IsProductImage(const wchar_t* path);

// A running Quillmoor Control as replace sees it. `token` is a primary token made from the process's own
// while it ran, NULL when it could not be had: then the tool cannot be started again as its user, and
// is not closed.
struct Tool {
    HANDLE process;
    DWORD processId;
    HWND window;
    HANDLE token;
    int here;
    int runsTarget;
    int closed;
    wchar_t image[PATH_CHARS];
};

extern Tool Tools[MAX_RUNNING];
extern int ToolCount;

DWORD RunClose();
// Every running Quillmoor Control that is this session's, or that runs TARGET in any session.
int FindTools(const wchar_t* target);
// Each noted tool's main window, NULL for one that shows none.
void NoteToolWindows();
// Forgets the noted processes that have the version resource but no window of the tool, and do not run
// the target.
void DropStrangers();
int AnyToolAsking();
// Posts WM_CLOSE to the tool's main window, the information box closed first; 0 when it cannot be posted.
int AskToClose(HWND window);
int WaitForTheClosedTools();
void ReleaseTools();
// "kept USER" for each process of any session that runs one of the files, copies renamed aside from
// TARGET.
void TellWhoRuns(const FileIdentity* files, int count, const wchar_t* target);

void EnablePrivileges();
HANDLE TakeToken(HANDLE process);
int StartAs(HANDLE token, const wchar_t* path);
// Whether a program starts with the token at all: `path` is started suspended and ended at once, before
// any of its code has run.
int CanStartAs(HANDLE token, const wchar_t* path);
// A primary token of the user whose desktop this is (the shell's), else of this helper's own user unless
// that is SYSTEM; NULL when none can be had.
HANDLE DesktopUserToken();
// 1 when the token's user is this helper's own.
int IsOwnUser(HANDLE token);
// "WORD USER" and a line end, USER the token's account as the script may print it.
void WriteLine(const char* word, HANDLE token);

DWORD RunReplace();
DWORD RunRestart();
DWORD RunTidy();
DWORD RunDesktop();
DWORD RunLock();
