// The application shell: start-up, the main window, its commands and the sweep timer.
#pragma once

#include "targets/targets.h"

constexpr wchar_t INSTANCE_MUTEX_NAME[] = L"Local\\QuillmoorControl.OneWindow.1";
constexpr wchar_t MAIN_WINDOW_CLASS[] = L"QuillmoorControl.Main.1";
constexpr wchar_t APP_TITLE[] = L"PC방 런처 관리";
constexpr int CLIENT_WIDTH = 640;
constexpr int CLIENT_HEIGHT = 380;
constexpr WORD IDI_APP = 101;

constexpr DWORD MAIN_WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD MAIN_WINDOW_EX_STYLE = WS_EX_CONTROLPARENT;

constexpr int IDC_TERMINATE_NOW = 100;
constexpr int IDC_AUTO_TERMINATE = 101;
constexpr int IDC_UNINSTALL = 102;
constexpr int IDC_ARCHIVE = 103;
constexpr int IDC_RESTORE = 104;
constexpr UINT_PTR ID_SWEEP_TIMER = 10;
constexpr UINT SWEEP_PERIOD_MS = 2000;
// The window watch: its one-shot sweep timer, the shortest time between two of its sweeps, and how many
// judged processes it remembers.
constexpr UINT_PTR ID_WATCH_TIMER = 12;
constexpr DWORD WATCH_INTERVAL_MS = 100;
constexpr int WATCH_JUDGED_CAPACITY = 64;

// A process whose first top-level window has been judged, named by its id and its creation time, so
// that an id passed on to a new process is judged afresh.
struct JudgedProcess {
    DWORD processId;
    FILETIME created;
};

struct JudgedProcessList {
    JudgedProcess entries[WATCH_JUDGED_CAPACITY];
    LONG count;
    LONG next; // the slot taken next once the list is full
};

constexpr COLORREF TITLE_TEXT_COLOR = RGB(26, 69, 156);
constexpr COLORREF BODY_TEXT_COLOR = RGB(39, 48, 64);

extern HINSTANCE AppInstance;
extern HWND MainWindow;
extern HFONT BodyFont;
extern HFONT TitleFont;

extern HWND TitleLabel;
extern HWND StatusLabels[TARGET_COUNT];
extern HWND AutoTerminateCheck;
extern HWND TerminateNowButton;
extern HWND ArchiveButton;
extern HWND RestoreButton;
extern HWND UninstallButton;
extern LONG AutoTerminateOn;
extern LONG ResumeAfterUninstall;
extern HWINEVENTHOOK WindowWatchHook;
extern LONG WatchSweepPending;
extern JudgedProcessList JudgedProcesses;

// Start-up steps, in the order the entry point takes them.
void CreateFonts();
void DeleteFonts();
ATOM RegisterMainWindowClass();
HWND CreateMainWindow();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RefreshStatus();
void SetAutoTerminate(HWND window, int on);
void EnableCommands(int enable);

// The window watch: while auto-termination is on, the first top-level window of a launcher brings the
// sweep forward. Without the hook the 2-second timer alone sweeps.
void StartWindowWatch(HWND window);
void StopWindowWatch(HWND window);
void CALLBACK OnWindowCreated(HWINEVENTHOOK hook, DWORD event, HWND window, LONG objectId, LONG childId,
                              DWORD threadId, DWORD eventTimeMs);
// The watch's one-shot timer: one sweep for all the events that arrived since it was armed.
void OnWatchTimer(HWND window);
// 1 when the process `processId` created at `created` has been judged already.
int IsJudgedProcess(DWORD processId, const FILETIME* created);
// Remembers the process; an entry of the same id with another creation time is replaced, and once the
// list is full the oldest entry gives way.
void RememberJudgedProcess(DWORD processId, const FILETIME* created);

extern "C" void ApplicationEntry();
