// The application shell: start-up, the main window, its commands and the sweep timer.
#pragma once

#include "common/file_identity.h"
#include "targets/targets.h"
#include "uninstall/uninstall.h"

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

// The system menu's one item of the tool's own: an id below 0xF000 whose low four bits are zero, since
// Windows uses those bits of WM_SYSCOMMAND's wParam itself.
constexpr UINT IDM_ABOUT = 0x0010;
constexpr wchar_t ABOUT_TITLE[] = L"Quillmoor Control 정보";
// The hint line under the check box: the usual text stands only while auto-termination is on.
constexpr wchar_t HINT_TEXT[] = L"최소화해도 작동하며, 창을 닫으면 자동 종료가 멈춥니다.";
constexpr wchar_t AUTO_OFF_HINT_TEXT[] = L"자동 종료가 꺼져 있습니다. 다시 켜려면 위의 체크 상자를 누르세요.";
// During an uninstall run the hint line reads this alone while no uninstaller is waited for (the summary
// and the outcome boxes), and as the second line under what is waited for.
constexpr wchar_t RUN_PAUSED_TEXT[] = L"자동 종료는 제거가 끝날 때까지 멈춥니다.";
constexpr wchar_t CANNOT_FOLLOW_SECOND_LINE[] =
    L"복사본의 창에서 제거를 마치세요. 자동 종료는 제거가 끝날 때까지 멈춥니다.";
constexpr DWORD HINT_TEXT_CHARS = 256;
// The hint label holds two lines of the body font.
constexpr int HINT_X = 24;
constexpr int HINT_Y = 250;
constexpr int HINT_WIDTH = 592;
constexpr int HINT_HEIGHT = 48;
constexpr DWORD ABOUT_PATH_CHARS = 2048;
constexpr DWORD ABOUT_VERSION_CHARS = 64;
constexpr DWORD ABOUT_TEXT_CHARS = ABOUT_PATH_CHARS + 256;
constexpr DWORD VERSION_RESOURCE_BYTES = 4096;

// Whether the running file is the one an installation put in place, and which.
enum InstalledScope { INSTALLED_UNKNOWN, INSTALLED_NOT, INSTALLED_FOR_USER, INSTALLED_FOR_ALL_USERS };

constexpr COLORREF TITLE_TEXT_COLOR = RGB(26, 69, 156);
constexpr COLORREF BODY_TEXT_COLOR = RGB(39, 48, 64);
// The status labels while auto-termination is off: their last sweep's words, greyed, since nothing checks
// now. Still 4.5:1 against the white background.
constexpr COLORREF STALE_TEXT_COLOR = RGB(112, 118, 128);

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
extern HWND HintLabel;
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

// The about item of the system menu and its box, which names the version, the running file and whether
// that file is the installed one. It changes nothing, so it works during an uninstall run too.
void AddAboutItem(HWND window);
void ShowAboutBox(HWND window);
// The ProductVersion of the running image's own version resource into `version` (ABOUT_VERSION_CHARS);
// 0 and empty when it cannot be read.
int ReadOwnProductVersion(wchar_t* version);
// Reads the running file's path and identity while that path still names it: an upgrade may later
// move the running file aside and put a new one under its name.
void RememberRunningFile();
// The scope whose installed file is `running`; INSTALLED_UNKNOWN when `running` is null.
InstalledScope InstalledScopeOf(const FileIdentity* running);
// The box's text (ABOUT_TEXT_CHARS); an empty version or path is told as unknown.
void ComposeAboutText(const wchar_t* version, const wchar_t* path, InstalledScope scope, wchar_t* text);

// The hint line during an uninstall run (HINT_TEXT_CHARS), two lines: which uninstaller of how many runs
// and what is waited for, by the file name `name` in parentheses (none when it is empty) of which
// `shownChars` characters are shown, with an ellipsis when they are fewer than it has; then that
// auto-termination is paused. 0 when the fields are not those of a run (an unknown kind, a position
// outside 1 to count, a count above the number of targets, an unknown target), and `text` is then left
// alone.
int ComposeWaitHint(UninstallWaitKind kind, TargetIndex target, LONG position, LONG count,
                    const wchar_t* name, DWORD shownChars, wchar_t* text);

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
