// The main window: its controls, the five commands, the sweep timer and window watch, and the lock-out
// during an uninstall.
#include "app/app.h"
#include "archive/archive.h"
#include "sweep/sweep.h"
#include "uninstall/uninstall.h"

HWND TitleLabel;
HWND StatusLabels[TARGET_COUNT];
HWND AutoTerminateCheck;
HWND TerminateNowButton;
HWND ArchiveButton;
HWND RestoreButton;
HWND UninstallButton;
HWND HintLabel;
LONG AutoTerminateOn;
LONG ResumeAfterUninstall;

static const wchar_t* const TargetRowNames[TARGET_COUNT] = {L"GameHub", L"PromotionHub", L"Netplay"};

static const wchar_t CHECKING_TEXT[] = L"확인 중…";
static const DWORD PUSH_BUTTON_STYLE = BS_PUSHBUTTON | WS_TABSTOP;
static const int BUTTON_Y = 316;
// Four buttons at a step of 150 (142 and a gap of 8) span x = 24 to 616, the same edges as the
// 592-wide rows.
static const int BUTTON_WIDTH = 142;
static const int BUTTON_HEIGHT = 44;

static HWND CreateChildControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int x,
                               int y, int width, int height, int id, HFONT font) {
    HWND control =
        CreateWindowExW(0, className, text, style | WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), AppInstance, NULL);
    if (control != NULL) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
    return control;
}

static void CreateControls(HWND window) {
    TitleLabel =
        CreateChildControl(window, L"STATIC", L"런처 관리 센터", SS_LEFT, 24, 20, 592, 35, 0, TitleFont);
    for (int target = 0; target < TARGET_COUNT; ++target) {
        int y = 76 + 44 * target;
        CreateChildControl(window, L"STATIC", TargetRowNames[target], SS_LEFT, 24, y, 145, 28, 0, BodyFont);
        StatusLabels[target] =
            CreateChildControl(window, L"STATIC", CHECKING_TEXT, SS_LEFT, 186, y, 430, 28, 0, BodyFont);
    }
    AutoTerminateCheck =
        CreateChildControl(window, L"BUTTON", L"자동 종료 유지 (2초마다 확인)", BS_AUTOCHECKBOX | WS_TABSTOP,
                           24, 216, 592, 30, IDC_AUTO_TERMINATE, BodyFont);
    // A file name on the hint line may hold an ampersand, which is not a mnemonic there.
    HintLabel = CreateChildControl(window, L"STATIC", HINT_TEXT, SS_LEFT | SS_NOPREFIX, HINT_X, HINT_Y,
                                   HINT_WIDTH, HINT_HEIGHT, 0, BodyFont);
    TerminateNowButton = CreateChildControl(window, L"BUTTON", L"지금 종료", PUSH_BUTTON_STYLE, 24, BUTTON_Y,
                                            BUTTON_WIDTH, BUTTON_HEIGHT, IDC_TERMINATE_NOW, BodyFont);
    ArchiveButton = CreateChildControl(window, L"BUTTON", L"실행 파일 보관…", PUSH_BUTTON_STYLE, 174,
                                       BUTTON_Y, BUTTON_WIDTH, BUTTON_HEIGHT, IDC_ARCHIVE, BodyFont);
    RestoreButton = CreateChildControl(window, L"BUTTON", L"원위치 복원…", PUSH_BUTTON_STYLE, 324, BUTTON_Y,
                                       BUTTON_WIDTH, BUTTON_HEIGHT, IDC_RESTORE, BodyFont);
    UninstallButton = CreateChildControl(window, L"BUTTON", L"프로그램 제거…", PUSH_BUTTON_STYLE, 474,
                                         BUTTON_Y, BUTTON_WIDTH, BUTTON_HEIGHT, IDC_UNINSTALL, BodyFont);
    for (int line = 0; line < 4; ++line) {
        CreateChildControl(window, L"STATIC", NULL, SS_ETCHEDHORZ, 24, 64 + 44 * line, 592, 2, 0, NULL);
    }
    CreateChildControl(window, L"STATIC", NULL, SS_ETCHEDHORZ, 24, 304, 592, 2, 0, NULL);
}

// Works with the locations already known: the button commands call RefreshLocations first, the
// timer ticks do not.
void RefreshStatus() {
    SweepTargets();
    for (int target = 0; target < TARGET_COUNT; ++target) {
        SetWindowTextW(StatusLabels[target], StatusLines[target]);
    }
}

// The hint line outside an uninstall run: the usual text only while auto-termination is on.
static void ShowAutoTerminateHint() {
    SetWindowTextW(HintLabel, AutoTerminateOn ? HINT_TEXT : AUTO_OFF_HINT_TEXT);
}

// The status labels take their text colour from AutoTerminateOn (WM_CTLCOLORSTATIC), so they are drawn
// again whenever it changes, not only at the next sweep.
static void RepaintStatusLabels() {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        InvalidateRect(StatusLabels[target], NULL, TRUE);
    }
}

void SetAutoTerminate(HWND window, int on) {
    if (on) {
        // SetTimer on an existing id replaces that timer, so the 2-second period starts again.
        AutoTerminateOn = SetTimer(window, ID_SWEEP_TIMER, SWEEP_PERIOD_MS, NULL) != 0 ? 1 : 0;
        if (AutoTerminateOn) {
            StartWindowWatch(window);
        } else {
            MessageBoxW(window, L"자동 확인을 시작하지 못했습니다. ‘지금 종료’로 직접 실행할 수 있습니다.",
                        APP_TITLE, MB_ICONWARNING);
        }
    } else {
        KillTimer(window, ID_SWEEP_TIMER);
        AutoTerminateOn = 0;
        StopWindowWatch(window);
    }
    SendMessageW(AutoTerminateCheck, BM_SETCHECK, AutoTerminateOn ? BST_CHECKED : BST_UNCHECKED, 0);
    ShowAutoTerminateHint();
    RepaintStatusLabels();
}

void EnableCommands(int enable) {
    BOOL state = enable ? TRUE : FALSE;
    EnableWindow(TerminateNowButton, state);
    EnableWindow(AutoTerminateCheck, state);
    EnableWindow(UninstallButton, state);
    EnableWindow(ArchiveButton, state);
    EnableWindow(RestoreButton, state);
}

static void OnAutoTerminateToggled(HWND window) {
    // The automatic check box has already toggled itself when this notification arrives.
    LRESULT state = SendMessageW(AutoTerminateCheck, BM_GETCHECK, 0, 0);
    SetAutoTerminate(window, state == BST_CHECKED);
    if (AutoTerminateOn) {
        RefreshStatus();
    }
}

static void OnUninstall(HWND window) {
    ResumeAfterUninstall = AutoTerminateOn;
    SetAutoTerminate(window, 0);
    if (StartUninstall(window)) {
        EnableCommands(0);
        SetWindowTextW(HintLabel, RUN_PAUSED_TEXT);
        return;
    }
    if (ResumeAfterUninstall) {
        SetAutoTerminate(window, 1);
    }
}

static void OnRestore(HWND window) {
    LONG wasOn = AutoTerminateOn;
    SetAutoTerminate(window, 0);
    LONG restored = RestoreExecutables(window);
    // Once a file is back in place automatic termination stays off, since the next sweep could end
    // the restored launcher as soon as it runs. The user turns it on again with the check box.
    if (restored == 0 && wasOn) {
        SetAutoTerminate(window, 1);
    }
}

static void OnCommand(HWND window, WPARAM wParam) {
    if (IsUninstallRunning()) {
        return;
    }
    switch (LOWORD(wParam)) {
    case IDC_TERMINATE_NOW:
        RefreshLocations();
        RefreshStatus();
        break;
    case IDC_AUTO_TERMINATE:
        OnAutoTerminateToggled(window);
        break;
    case IDC_UNINSTALL:
        OnUninstall(window);
        break;
    case IDC_ARCHIVE:
        // The sweep comes before the dialog so that launchers running now are terminated and can
        // enter the register from which the dialog makes its offers.
        RefreshLocations();
        RefreshStatus();
        ArchiveExecutables(window);
        break;
    case IDC_RESTORE:
        OnRestore(window);
        break;
    // Escape arrives here as IDCANCEL through IsDialogMessageW and has no effect, so it does not
    // close the window.
    default:
        break;
    }
}

static wchar_t HintText[HINT_TEXT_CHARS];
static wchar_t WaitFileName[WAIT_FILE_NAME_CHARS];

// The width in pixels of the text's first line in the device context's font; 0 when it cannot be told.
static LONG FirstLineWidth(HDC context, const wchar_t* text) {
    int chars = 0;
    while (text[chars] != L'\0' && text[chars] != L'\n') {
        ++chars;
    }
    SIZE extent;
    if (!GetTextExtentPoint32W(context, text, chars, &extent)) {
        return 0;
    }
    return extent.cx;
}

// The wait hint in HintText, with as much of WaitFileName as lets its first line fit the hint label in
// the body font: a line too long for the label would wrap and push the second line out of sight.
static int ComposeFittingWaitHint(UninstallWaitKind kind, TargetIndex target, LONG position, LONG count) {
    DWORD shownChars = static_cast<DWORD>(lstrlenW(WaitFileName));
    if (!ComposeWaitHint(kind, target, position, count, WaitFileName, shownChars, HintText)) {
        return 0;
    }
    RECT label;
    HDC context = GetDC(HintLabel);
    if (context == NULL) {
        return 1;
    }
    HGDIOBJ previous = SelectObject(context, BodyFont);
    if (GetClientRect(HintLabel, &label)) {
        while (shownChars > 0 && FirstLineWidth(context, HintText) > label.right) {
            --shownChars;
            ComposeWaitHint(kind, target, position, count, WaitFileName, shownChars, HintText);
        }
    }
    SelectObject(context, previous);
    ReleaseDC(HintLabel, context);
    return 1;
}

// What a WM_UNINSTALL_WAIT says, on the hint line: what the run waits for, or, once the uninstallers are
// over, that auto-termination stays paused until the run has ended.
static void ShowUninstallWait(WPARAM wParam, LPARAM lParam) {
    // Any program of the session can post to the window: outside a run the message is not the worker's,
    // and within one a message with fields outside those of a run is ignored.
    if (!IsUninstallRunning()) {
        return;
    }
    if (lParam == 0) {
        SetWindowTextW(HintLabel, RUN_PAUSED_TEXT);
        return;
    }
    if (LOWORD(wParam) > WAIT_CANNOT_FOLLOW) {
        return;
    }
    const UninstallWaitKind kind = static_cast<UninstallWaitKind>(LOWORD(wParam));
    CopyUninstallWaitFile(WaitFileName);
    if (ComposeFittingWaitHint(kind, HIWORD(wParam), LOWORD(lParam), HIWORD(lParam))) {
        SetWindowTextW(HintLabel, HintText);
    }
}

static void OnUninstallDone(HWND window) {
    if (IsUninstallRunning()) {
        return;
    }
    EnableCommands(1);
    if (ResumeAfterUninstall) {
        RefreshLocations();
        SetAutoTerminate(window, 1);
    } else {
        ShowAutoTerminateHint();
    }
    ResumeAfterUninstall = 0;
}

static void OnClose(HWND window) {
    if (!IsUninstallRunning()) {
        DestroyWindow(window);
        return;
    }
    int answer = MessageBoxW(
        window, L"제거 작업이 진행 중입니다. 지금 닫으면 다음 제거기는 실행되지 않습니다. 닫을까요?",
        APP_TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer == IDYES) {
        DestroyWindow(window);
    }
}

static int IsStatusLabel(HWND control) {
    for (HWND label : StatusLabels) {
        if (control != NULL && control == label) {
            return 1;
        }
    }
    return 0;
}

// While nothing checks, a status label's last words must not read as the present state.
static COLORREF StaticTextColor(HWND control) {
    if (control == TitleLabel) {
        return TITLE_TEXT_COLOR;
    }
    if (!AutoTerminateOn && IsStatusLabel(control)) {
        return STALE_TEXT_COLOR;
    }
    return BODY_TEXT_COLOR;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateControls(window);
        RememberRunningFile();
        AddAboutItem(window);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUT) {
            ShowAboutBox(window);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    case WM_CTLCOLORSTATIC: {
        HDC deviceContext = reinterpret_cast<HDC>(wParam);
        SetBkMode(deviceContext, TRANSPARENT);
        SetTextColor(deviceContext, StaticTextColor(reinterpret_cast<HWND>(lParam)));
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_COMMAND:
        OnCommand(window, wParam);
        return 0;
    case WM_TIMER:
        if (wParam == ID_SWEEP_TIMER && AutoTerminateOn) {
            RefreshStatus();
        } else if (wParam == ID_WATCH_TIMER) {
            OnWatchTimer(window);
        }
        return 0;
    case WM_UNINSTALL_WAIT:
        ShowUninstallWait(wParam, lParam);
        return 0;
    case WM_UNINSTALL_DONE:
        OnUninstallDone(window);
        return 0;
    case WM_CLOSE:
        OnClose(window);
        return 0;
    case WM_DESTROY:
        KillTimer(window, ID_SWEEP_TIMER);
        StopWindowWatch(window);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
