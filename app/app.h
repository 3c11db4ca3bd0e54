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

// Start-up steps, in the order the entry point takes them.
void CreateFonts();
void DeleteFonts();
ATOM RegisterMainWindowClass();
HWND CreateMainWindow();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RefreshStatus();
void SetAutoTerminate(HWND window, int on);
void EnableCommands(int enable);

extern "C" void ApplicationEntry();
