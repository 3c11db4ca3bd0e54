// A newer tool started while an older one runs in this session takes over from it; the same or an older
// version leaves the running one alone (the single-instance behaviour of the start-up).
#pragma once

#include <windows.h>

// The name of the main window's property that holds the tool's product version, major to build from high
// to low, for a later start to compare with its own. Releases before it carry none: their version is read
// from the version resource of their image.
constexpr wchar_t TOOL_VERSION_PROPERTY[] = L"QuillmoorControl.ProductVersion";
// How long a start that finds the mutex waits for the running tool's window (it may still be starting,
// as both scopes' tools start together at logon), and how long a closed tool may take to end once no
// question of its own is open.
constexpr DWORD RUNNING_WINDOW_WAIT_MS = 10000;
constexpr DWORD TAKE_OVER_GRACE_MS = 10000;
constexpr DWORD TAKE_OVER_POLL_MS = 100;

// The product version of this executable's own version resource; 0 when it has none.
int ReadOwnToolVersion(ULONGLONG* version);
// Puts this tool's version on its main window.
void PublishToolVersion(HWND window);
// The version of the tool whose main window is `window` (the window of the tool's class in this session,
// the mutex held): its property, or else the fixed version of its image's version resource. 0 when
// neither can be read.
int ReadRunningToolVersion(HWND window, HANDLE process, ULONGLONG* version);
// Closes the tool of `window` when it is older than `ownVersion`, as the upgrade closes it: one WM_CLOSE,
// then a wait without limit while it asks the operator and TAKE_OVER_GRACE_MS otherwise. Nothing is asked
// of a tool that already shows a question. 1 once that tool has ended; 0 when it was not asked, or was
// asked and still runs (its operator said No).
int TakeOverFrom(HWND window, ULONGLONG ownVersion);
// The running tool's main window, waited for up to RUNNING_WINDOW_WAIT_MS; NULL when none comes.
HWND WaitForRunningToolWindow();
