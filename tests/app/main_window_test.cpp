// The main window, created in this process as the entry point creates it: its class, controls, fonts and
// colours, the five commands and the sweep timer, the lock-out while an uninstall runs, the end of an
// uninstall, and closing.
//
// What the window does is read from the outside: the calls it makes are recorded by import patches that
// call the real functions (SetTimer, KillTimer, GetWindowsDirectoryW for RefreshLocations, SetWindowTextW
// on the status labels for RefreshStatus), so the tests do not depend on what the sweep finds.
#include "app/app.h"
#include "archive/archive.h"
#include "sweep/sweep.h"
#include "uninstall/uninstall.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t POISON[] = L"(poisoned)";
const COLORREF POISON_COLOR = RGB(1, 2, 3);
const wchar_t TIMER_FAILED_TEXT[] =
    L"자동 확인을 시작하지 못했습니다. ‘지금 종료’로 직접 실행할 수 있습니다.";
const wchar_t USUAL_HINT[] = L"최소화해도 작동하며, 창을 닫으면 자동 종료가 멈춥니다.";
const wchar_t AUTO_OFF_HINT[] = L"자동 종료가 꺼져 있습니다. 다시 켜려면 위의 체크 상자를 누르세요.";
const wchar_t RUN_PAUSED_HINT[] = L"자동 종료는 제거가 끝날 때까지 멈춥니다.";
const wchar_t CLOSE_QUESTION_TEXT[] =
    L"제거 작업이 진행 중입니다. 지금 닫으면 다음 제거기는 실행되지 않습니다. 닫을까요?";

// ---- Call recording --------------------------------------------------------------------------------------

// One line of what the window did, in order: "locations" (RefreshLocations), "label0".."label2"
// (RefreshStatus writing a status label), "SetTimer(10,2000ms)", "KillTimer(10)", "box" (a message box).
std::string Trace;
HWND TracedWindow;
int MessageBoxAnswer = IDNO;

decltype(&SetTimer) RealSetTimer;
decltype(&KillTimer) RealKillTimer;
decltype(&GetWindowsDirectoryW) RealGetWindowsDirectory;
decltype(&SetWindowTextW) RealSetWindowText;

void Note(const std::string& event) {
    Trace += Trace.empty() ? event : " " + event;
}

std::string WindowTag(HWND window) {
    return window == TracedWindow ? "" : "other window,";
}

UINT_PTR WINAPI RecordingSetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure) {
    Note("SetTimer(" + WindowTag(window) + std::to_string(id) + "," + std::to_string(elapseMs) + "ms" +
         (procedure != NULL ? ",procedure" : "") + ")");
    return RealSetTimer(window, id, elapseMs, procedure);
}

UINT_PTR WINAPI FailingSetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC) {
    Note("SetTimer(" + WindowTag(window) + std::to_string(id) + "," + std::to_string(elapseMs) +
         "ms) failed");
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return 0;
}

BOOL WINAPI RecordingKillTimer(HWND window, UINT_PTR id) {
    Note("KillTimer(" + WindowTag(window) + std::to_string(id) + ")");
    return RealKillTimer(window, id);
}

UINT WINAPI RecordingGetWindowsDirectory(LPWSTR buffer, UINT capacityChars) {
    Note("locations");
    return RealGetWindowsDirectory(buffer, capacityChars);
}

BOOL WINAPI RecordingSetWindowText(HWND window, LPCWSTR text) {
    for (int target = 0; target < TARGET_COUNT; ++target) {
        if (window == StatusLabels[target]) {
            Note("label" + std::to_string(target));
        }
    }
    return RealSetWindowText(window, text);
}

std::wstring LastBoxText;

int WINAPI AnsweringMessageBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
    Note("box");
    LastBoxText = text != nullptr ? text : L"(null)";
    return MessageBoxAnswer;
}

const char SWEEP[] = "label0 label1 label2";

// Records the calls for its lifetime. With `fakeBoxes`, message boxes are answered at once by
// `MessageBoxAnswer` instead of being shown, so that an unexpected box shows in the trace and cannot hang.
class CallRecorder {
  public:
    explicit CallRecorder(HWND window, bool fakeBoxes = true, bool failSetTimer = false)
        : setTimer_("user32.dll", "SetTimer",
                    failSetTimer ? reinterpret_cast<const void*>(&FailingSetTimer)
                                 : reinterpret_cast<const void*>(&RecordingSetTimer)),
          killTimer_("user32.dll", "KillTimer", reinterpret_cast<const void*>(&RecordingKillTimer)),
          windowsDirectory_("kernel32.dll", "GetWindowsDirectoryW",
                            reinterpret_cast<const void*>(&RecordingGetWindowsDirectory)),
          setWindowText_("user32.dll", "SetWindowTextW",
                         reinterpret_cast<const void*>(&RecordingSetWindowText)) {
        RealSetTimer = setTimer_.Original<decltype(&SetTimer)>();
        RealKillTimer = killTimer_.Original<decltype(&KillTimer)>();
        RealGetWindowsDirectory = windowsDirectory_.Original<decltype(&GetWindowsDirectoryW)>();
        RealSetWindowText = setWindowText_.Original<decltype(&SetWindowTextW)>();
        if (fakeBoxes) {
            messageBox_.reset(new support::ImportPatch("user32.dll", "MessageBoxW",
                                                       reinterpret_cast<const void*>(&AnsweringMessageBox)));
        }
        Trace.clear();
        TracedWindow = window;
    }

    bool Applied() const {
        return setTimer_.Applied() && killTimer_.Applied() && windowsDirectory_.Applied() &&
               setWindowText_.Applied() && (messageBox_ == nullptr || messageBox_->Applied());
    }

  private:
    support::ImportPatch setTimer_;
    support::ImportPatch killTimer_;
    support::ImportPatch windowsDirectory_;
    support::ImportPatch setWindowText_;
    std::unique_ptr<support::ImportPatch> messageBox_;
};

// ---- The window ------------------------------------------------------------------------------------------

std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != NULL; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64];
    int length = GetClassNameW(window, name, 64);
    return std::wstring(name, length > 0 ? length : 0);
}

bool IsChecked(HWND box) {
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Removes the WM_QUIT that WM_DESTROY posts; true when there was one with exit code 0.
bool TakeQuitMessage() {
    MSG message;
    bool found = false;
    while (PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        found = message.wParam == 0;
    }
    return found;
}

class MainWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        AppInstance = GetModuleHandleW(NULL);
        CreateFonts();
        ASSERT_NE(0, RegisterMainWindowClass());
    }

    static void TearDownTestSuite() {
        UnregisterClassW(MAIN_WINDOW_CLASS, AppInstance);
        DeleteFonts();
    }

    void SetUp() override {
        UninstallRunning = 0;
        ResumeAfterUninstall = 0;
        AutoTerminateOn = 0;
        MoveInProgress = 0;
        OpenWindow();
    }

    void TearDown() override {
        UninstallRunning = 0;
        MoveInProgress = 0;
        CloseWindow();
    }

    void OpenWindow() {
        window_ = CreateMainWindow();
        MainWindow = window_;
        ASSERT_NE(nullptr, window_);
        // Left hidden: under Wine without a window manager, destroying a shown top-level window waits
        // two seconds for the X server to report it withdrawn.
    }

    void CloseWindow() {
        if (IsWindow(window_)) {
            DestroyWindow(window_);
        }
        TakeQuitMessage();
        window_ = NULL;
        MainWindow = NULL;
    }

    // Every status label reads POISON, and every status line something else, so that a label that
    // changes shows that RefreshStatus ran.
    static void PoisonLabels() {
        for (int target = 0; target < TARGET_COUNT; ++target) {
            lstrcpyW(StatusLines[target], L"(status line)");
            SetWindowTextW(StatusLabels[target], POISON);
        }
    }

    static bool LabelsPoisoned() {
        for (HWND label : StatusLabels) {
            if (support::WindowText(label) != POISON) {
                return false;
            }
        }
        return true;
    }

    static bool LabelsShowStatusLines() {
        for (int target = 0; target < TARGET_COUNT; ++target) {
            if (support::WindowText(StatusLabels[target]) != StatusLines[target]) {
                return false;
            }
        }
        return true;
    }

    HWND window_ = NULL;
};

// ---- Class, window, controls, fonts and colours ----------------------------------------------------------

TEST_F(MainWindowTest, WindowHasItsClassTitleStyleAndClientArea) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    ASSERT_TRUE(GetClassInfoExW(AppInstance, MAIN_WINDOW_CLASS, &windowClass));
    EXPECT_EQ(0u, windowClass.style);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(&MainWindowProc), windowClass.lpfnWndProc);
    EXPECT_EQ(0, windowClass.cbClsExtra);
    EXPECT_EQ(0, windowClass.cbWndExtra);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), windowClass.hbrBackground);
    EXPECT_EQ(LoadCursorW(NULL, IDC_ARROW), windowClass.hCursor);
    EXPECT_EQ(nullptr, windowClass.lpszMenuName);

    EXPECT_EQ(L"QuillmoorControl.Main.1", ClassOf(window_));
    EXPECT_EQ(L"PC방 런처 관리", support::WindowText(window_));
    LONG style = GetWindowLongW(window_, GWL_STYLE);
    EXPECT_EQ(static_cast<LONG>(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD |
                       WS_POPUP));
    EXPECT_NE(0, GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_EQ(nullptr, GetParent(window_));
    EXPECT_EQ(nullptr, GetMenu(window_));
    RECT client;
    ASSERT_TRUE(GetClientRect(window_, &client));
    EXPECT_EQ(640, client.right - client.left);
    EXPECT_EQ(380, client.bottom - client.top);
}

TEST_F(MainWindowTest, FontsAreMalgunGothicBodyAndBoldTitle) {
    struct Row {
        const char* comment;
        HFONT font;
        LONG height;
        LONG weight;
    } const rows[] = {
        {"body font", BodyFont, -17, FW_NORMAL},
        {"title font", TitleFont, -26, FW_BOLD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        LOGFONTW font;
        std::memset(&font, 0x5A, sizeof font);
        ASSERT_EQ(static_cast<int>(sizeof font), GetObjectW(row.font, sizeof font, &font));
        EXPECT_EQ(row.height, font.lfHeight);
        EXPECT_EQ(0, font.lfWidth);
        EXPECT_EQ(0, font.lfEscapement);
        EXPECT_EQ(0, font.lfOrientation);
        EXPECT_EQ(row.weight, font.lfWeight);
        EXPECT_EQ(0, font.lfItalic);
        EXPECT_EQ(0, font.lfUnderline);
        EXPECT_EQ(0, font.lfStrikeOut);
        EXPECT_EQ(DEFAULT_CHARSET, font.lfCharSet);
        EXPECT_EQ(OUT_DEFAULT_PRECIS, font.lfOutPrecision);
        EXPECT_EQ(CLIP_DEFAULT_PRECIS, font.lfClipPrecision);
        EXPECT_EQ(CLEARTYPE_QUALITY, font.lfQuality);
        EXPECT_EQ(0, font.lfPitchAndFamily);
        EXPECT_STREQ(L"Malgun Gothic", font.lfFaceName);
    }
}

enum class FontOf { Body, Title, None };

struct ControlRow {
    const char* comment;
    const wchar_t* className;
    const wchar_t* text;
    DWORD style; // without WS_CHILD | WS_VISIBLE
    int x, y, width, height, id;
    FontOf font;
    bool etched;
};

const ControlRow CONTROLS[] = {
    {"title", L"Static", L"런처 관리 센터", SS_LEFT, 24, 20, 592, 35, 0, FontOf::Title, false},
    {"row name 0", L"Static", L"GameHub", SS_LEFT, 24, 76, 145, 28, 0, FontOf::Body, false},
    {"status 0", L"Static", L"확인 중…", SS_LEFT, 186, 76, 430, 28, 0, FontOf::Body, false},
    {"row name 1", L"Static", L"PromotionHub", SS_LEFT, 24, 120, 145, 28, 0, FontOf::Body, false},
    {"status 1", L"Static", L"확인 중…", SS_LEFT, 186, 120, 430, 28, 0, FontOf::Body, false},
    {"row name 2", L"Static", L"Netplay", SS_LEFT, 24, 164, 145, 28, 0, FontOf::Body, false},
    {"status 2", L"Static", L"확인 중…", SS_LEFT, 186, 164, 430, 28, 0, FontOf::Body, false},
    {"check box", L"Button", L"자동 종료 유지 (2초마다 확인)", 0x00010003, 24, 216, 592, 30, 101,
     FontOf::Body, false},
    {"hint, two lines high, a file name's ampersand no mnemonic", L"Static",
     L"최소화해도 작동하며, 창을 닫으면 자동 종료가 멈춥니다.", SS_LEFT | SS_NOPREFIX, 24, 250, 592, 48, 0,
     FontOf::Body, false},
    {"terminate now", L"Button", L"지금 종료", 0x00010000, 24, 316, 142, 44, 100, FontOf::Body, false},
    {"archive", L"Button", L"실행 파일 보관…", 0x00010000, 174, 316, 142, 44, 103, FontOf::Body, false},
    {"restore", L"Button", L"원위치 복원…", 0x00010000, 324, 316, 142, 44, 104, FontOf::Body, false},
    {"uninstall", L"Button", L"프로그램 제거…", 0x00010000, 474, 316, 142, 44, 102, FontOf::Body, false},
    {"line under the title", L"Static", L"", SS_ETCHEDHORZ, 24, 64, 592, 2, 0, FontOf::None, true},
    {"line under row 0", L"Static", L"", SS_ETCHEDHORZ, 24, 108, 592, 2, 0, FontOf::None, true},
    {"line under row 1", L"Static", L"", SS_ETCHEDHORZ, 24, 152, 592, 2, 0, FontOf::None, true},
    {"line under row 2", L"Static", L"", SS_ETCHEDHORZ, 24, 196, 592, 2, 0, FontOf::None, true},
    {"line above the buttons", L"Static", L"", SS_ETCHEDHORZ, 24, 304, 592, 2, 0, FontOf::None, true},
};

TEST_F(MainWindowTest, CreatesTheEighteenControlsInOrder) {
    std::vector<HWND> children = Children(window_);
    ASSERT_EQ(std::size(CONTROLS), children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        const ControlRow& row = CONTROLS[i];
        SCOPED_TRACE(row.comment);
        HWND child = children[i];
        EXPECT_EQ(0, lstrcmpiW(row.className, ClassOf(child).c_str())) << "class";
        EXPECT_EQ(row.text, support::WindowText(child));
        EXPECT_EQ(static_cast<LONG>(row.style | WS_CHILD | WS_VISIBLE), GetWindowLongW(child, GWL_STYLE));
        EXPECT_EQ(row.id, GetDlgCtrlID(child));
        RECT bounds;
        ASSERT_TRUE(GetWindowRect(child, &bounds));
        MapWindowPoints(NULL, window_, reinterpret_cast<POINT*>(&bounds), 2);
        EXPECT_EQ(row.x, bounds.left);
        EXPECT_EQ(row.y, bounds.top);
        EXPECT_EQ(row.height, bounds.bottom - bounds.top);
        if (row.etched) {
            // An etched line gives itself a static edge. Wine then refits its frame around an empty client
            // area, which widens it by the edge; Windows keeps the width it was given.
            EXPECT_EQ(WS_EX_STATICEDGE, GetWindowLongW(child, GWL_EXSTYLE));
            if (support::RealWine()) {
                EXPECT_GE(bounds.right - bounds.left, row.width);
                EXPECT_LE(bounds.right - bounds.left, row.width + 2);
            } else {
                EXPECT_EQ(row.width, bounds.right - bounds.left);
            }
        } else {
            EXPECT_EQ(0, GetWindowLongW(child, GWL_EXSTYLE));
            EXPECT_EQ(row.width, bounds.right - bounds.left);
        }
        HFONT expectedFont = row.font == FontOf::Body    ? BodyFont
                             : row.font == FontOf::Title ? TitleFont
                                                         : NULL;
        EXPECT_EQ(expectedFont, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
    }
    // The handles the window keeps are the controls of their rows.
    EXPECT_EQ(children[0], TitleLabel);
    EXPECT_EQ(children[2], StatusLabels[0]);
    EXPECT_EQ(children[4], StatusLabels[1]);
    EXPECT_EQ(children[6], StatusLabels[2]);
    EXPECT_EQ(children[7], AutoTerminateCheck);
    EXPECT_EQ(children[8], HintLabel);
    EXPECT_EQ(children[9], TerminateNowButton);
    EXPECT_EQ(children[10], ArchiveButton);
    EXPECT_EQ(children[11], RestoreButton);
    EXPECT_EQ(children[12], UninstallButton);
}

TEST_F(MainWindowTest, TabVisitsTheCheckBoxAndTheFourButtonsInOrder) {
    const HWND expected[] = {AutoTerminateCheck, TerminateNowButton, ArchiveButton, RestoreButton,
                             UninstallButton};
    HWND current = NULL;
    for (HWND next : expected) {
        current = GetNextDlgTabItem(window_, current, FALSE);
        EXPECT_EQ(next, current);
    }
    EXPECT_EQ(expected[0], GetNextDlgTabItem(window_, current, FALSE)) << "Tab wraps round";
}

bool IsStatusLabel(HWND control) {
    return control == StatusLabels[0] || control == StatusLabels[1] || control == StatusLabels[2];
}

// While auto-termination is off the status labels are greyed: their words are those of the last sweep,
// and nothing checks now.
TEST_F(MainWindowTest, StaticColoursAreDarkBlueTitleDarkSlateBodyAndGreyStaleRowsOnTransparent) {
    std::vector<HWND> children = Children(window_);
    ASSERT_EQ(std::size(CONTROLS), children.size());
    HDC memory = CreateCompatibleDC(NULL);
    ASSERT_NE(nullptr, memory);
    std::vector<HWND> asking = children;
    asking.push_back(NULL); // a handle the window does not know
    for (int on : {1, 0}) {
        SCOPED_TRACE(on ? "auto-termination on" : "auto-termination off");
        SetAutoTerminate(window_, on);
        ASSERT_EQ(on, AutoTerminateOn);
        for (size_t i = 0; i < asking.size(); ++i) {
            SCOPED_TRACE(i < children.size() ? CONTROLS[i].comment : "null control");
            SetTextColor(memory, POISON_COLOR);
            SetBkMode(memory, OPAQUE);
            LRESULT brush = SendMessageW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(memory),
                                         reinterpret_cast<LPARAM>(asking[i]));
            COLORREF expected = asking[i] == TitleLabel                                ? 0x009C451A
                                : !on && asking[i] != NULL && IsStatusLabel(asking[i]) ? 0x00807670
                                                                                       : 0x00403027;
            EXPECT_EQ(expected, GetTextColor(memory));
            EXPECT_EQ(TRANSPARENT, GetBkMode(memory));
            EXPECT_EQ(reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)), brush);
        }
    }
    DeleteDC(memory);
}

// The colour follows the switch at once: the status labels are drawn again, not only at the next sweep.
TEST_F(MainWindowTest, SwitchingAutoTerminationRedrawsTheStatusLabels) {
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    for (int on : {1, 0, 1}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        RedrawWindow(window_, NULL, NULL, RDW_UPDATENOW | RDW_ALLCHILDREN);
        for (HWND label : StatusLabels) {
            ASSERT_FALSE(GetUpdateRect(label, NULL, FALSE)) << "the fixture's shape: nothing left to draw";
        }
        SetAutoTerminate(window_, on);
        for (HWND label : StatusLabels) {
            EXPECT_TRUE(GetUpdateRect(label, NULL, FALSE)) << "not to be drawn again";
        }
    }
    ShowWindow(window_, SW_HIDE);
}

// ---- The commands ----------------------------------------------------------------------------------------

enum class Send { Click, Command };

struct CommandRow {
    const char* comment;
    bool autoOn;          // state before
    Send send;            // BM_CLICK on the control, or WM_COMMAND with `wParam` from the keyboard interface
    HWND* control;        // for Click
    WPARAM wParam;        // for Command
    const char* expected; // the trace
    bool autoOnAfter;
};

const CommandRow COMMANDS[] = {
    {"terminate now, auto off: refresh and one sweep, timer untouched", false, Send::Click,
     &TerminateNowButton, 0, "locations label0 label1 label2", false},
    {"terminate now, auto on: the timer keeps running", true, Send::Click, &TerminateNowButton, 0,
     "locations label0 label1 label2", true},
    {"terminate now with another notification code in the high word", false, Send::Command, nullptr,
     MAKEWPARAM(IDC_TERMINATE_NOW, BN_DOUBLECLICKED), "locations label0 label1 label2", false},
    {"box ticked: timer on, one sweep at once, no refresh of locations", false, Send::Click,
     &AutoTerminateCheck, 0, "SetTimer(10,2000ms) label0 label1 label2", true},
    {"box unticked: timer off, no sweep", true, Send::Click, &AutoTerminateCheck, 0, "KillTimer(10)", false},
    {"archive, auto on: refresh and one sweep before the conversation, timer untouched", true, Send::Click,
     &ArchiveButton, 0, "locations label0 label1 label2", true},
    {"archive, auto off", false, Send::Click, &ArchiveButton, 0, "locations label0 label1 label2", false},
    {"restore moving nothing, auto on: off for the conversation, then on again", true, Send::Click,
     &RestoreButton, 0, "KillTimer(10) SetTimer(10,2000ms)", true},
    {"restore moving nothing, auto off: stays off", false, Send::Click, &RestoreButton, 0, "KillTimer(10)",
     false},
    {"Enter from the dialog keyboard interface (IDOK)", true, Send::Command, nullptr, IDOK, "", true},
    {"Escape from the dialog keyboard interface (IDCANCEL)", false, Send::Command, nullptr, IDCANCEL, "",
     false},
    {"an id no control has", true, Send::Command, nullptr, 105, "", true},
};

void SendCommand(HWND window, const CommandRow& row) {
    if (row.send == Send::Click) {
        SendMessageW(*row.control, BM_CLICK, 0, 0);
    } else {
        SendMessageW(window, WM_COMMAND, row.wParam, 0);
    }
}

TEST_F(MainWindowTest, CommandsRefreshSweepAndSwitchTheTimer) {
    // With a move "in progress" the archive and restore conversations do nothing and restore moves nothing,
    // so the rows see only what the window itself does.
    MoveInProgress = 1;
    for (const CommandRow& row : COMMANDS) {
        SCOPED_TRACE(row.comment);
        SetAutoTerminate(window_, row.autoOn ? 1 : 0);
        PoisonLabels();
        {
            CallRecorder recorder(window_);
            ASSERT_TRUE(recorder.Applied());
            SendCommand(window_, row);
        }
        EXPECT_EQ(row.expected, Trace);
        EXPECT_EQ(row.autoOnAfter ? 1 : 0, AutoTerminateOn);
        EXPECT_EQ(row.autoOnAfter, IsChecked(AutoTerminateCheck)) << "the box shows AutoTerminateOn";
        bool swept = Trace.find(SWEEP) != std::string::npos;
        EXPECT_EQ(swept, LabelsShowStatusLines());
        EXPECT_EQ(!swept, LabelsPoisoned());
    }
}

// The archive command's own sweep comes before its dialog, also with auto-termination off: a launcher that
// runs when the button is pressed is terminated, registered and offered in the same command.
TEST_F(MainWindowTest, ArchiveOffersTheLauncherItsOwnSweepTerminatedWithAutoOff) {
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    support::FixtureProcess launcher;
    ASSERT_TRUE(launcher.Start(scratch.Join(L"GameHub"), L"GameHub.exe"));
    ASSERT_EQ(0, AutoTerminateOn);
    LastBoxText.clear();
    MessageBoxAnswer = IDNO;
    {
        CallRecorder recorder(window_);
        ASSERT_TRUE(recorder.Applied());
        SendMessageW(ArchiveButton, BM_CLICK, 0, 0);
    }
    EXPECT_TRUE(launcher.WaitForExit(5000)) << "the command did not sweep";
    // The second "locations" is the register asking for the Windows directory while the sweep records
    // the terminated launcher.
    EXPECT_EQ("locations locations label0 label1 label2 box", Trace) << "one question after the sweep";
    EXPECT_NE(std::wstring::npos, LastBoxText.find(L"GameHub 실행 파일을 옮기면"))
        << "not the archive question: " << LastBoxText.size() << " characters";
    EXPECT_NE(std::wstring::npos, LastBoxText.find(launcher.ImagePath()));
    EXPECT_EQ(1, TerminatedExecutables.count);
    EXPECT_EQ(0, AutoTerminateOn);
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
}

TEST_F(MainWindowTest, TickingTheBoxSweepsAtOnceAndEveryTwoSecondsUntilUnticked) {
    ASSERT_FALSE(IsChecked(AutoTerminateCheck));
    PoisonLabels();
    SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
    EXPECT_EQ(1, AutoTerminateOn);
    EXPECT_TRUE(IsChecked(AutoTerminateCheck));
    EXPECT_TRUE(LabelsShowStatusLines()) << "ticking sweeps at once";

    PoisonLabels();
    DWORD start = GetTickCount();
    ASSERT_TRUE(support::PumpUntil([] { return !LabelsPoisoned(); }, 5000)) << "no tick swept";
    DWORD elapsedMs = GetTickCount() - start;
    EXPECT_GE(elapsedMs, 1800u);
    EXPECT_LE(elapsedMs, 3000u);
    EXPECT_TRUE(LabelsShowStatusLines());

    SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
    EXPECT_EQ(0, AutoTerminateOn);
    EXPECT_FALSE(IsChecked(AutoTerminateCheck));
    PoisonLabels();
    support::PumpFor(2400);
    EXPECT_TRUE(LabelsPoisoned()) << "a tick swept after the box was unticked";
}

TEST_F(MainWindowTest, FailingTimerWarnsAndUnticksTheBox) {
    ASSERT_FALSE(IsChecked(AutoTerminateCheck));
    PoisonLabels();
    AutoTerminateOn = 7; // must be written
    {
        CallRecorder recorder(window_, false, true);
        ASSERT_TRUE(recorder.Applied());
        support::MessageBoxAnswerer answerer(window_, IDOK);
        SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
        const support::SeenMessageBox& seen = answerer.Result();
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(window_, seen.owner);
        EXPECT_EQ(L"PC방 런처 관리", seen.caption);
        EXPECT_EQ(TIMER_FAILED_TEXT, seen.text);
        EXPECT_EQ(support::BoxIcon::Warning, seen.icon);
        EXPECT_EQ(std::vector<int>{IDOK}, seen.buttons);
    }
    EXPECT_EQ("SetTimer(10,2000ms) failed", Trace);
    EXPECT_EQ(0, AutoTerminateOn);
    EXPECT_FALSE(IsChecked(AutoTerminateCheck));
    EXPECT_TRUE(LabelsPoisoned()) << "no sweep without a timer";

    // Sweeping by hand still works.
    SendMessageW(TerminateNowButton, BM_CLICK, 0, 0);
    EXPECT_TRUE(LabelsShowStatusLines());
}

struct TimerRow {
    const char* comment;
    bool autoOn;
    WPARAM id;
    bool sweeps;
};

TEST_F(MainWindowTest, OnlyTimerTenSweepsAndOnlyWhileAutoIsOn) {
    const TimerRow rows[] = {
        {"timer 10 while on", true, 10, true},
        {"timer 10 queued before the timer was stopped", false, 10, false},
        {"timer 11 while on", true, 11, false},
        {"timer 0 while on", true, 0, false},
        {"timer 10 plus 65536 while on", true, 10 + 0x10000, false},
    };
    for (const TimerRow& row : rows) {
        SCOPED_TRACE(row.comment);
        SetAutoTerminate(window_, row.autoOn ? 1 : 0);
        PoisonLabels();
        {
            CallRecorder recorder(window_);
            SendMessageW(window_, WM_TIMER, row.id, 0);
        }
        EXPECT_EQ(row.sweeps ? SWEEP : "", Trace);
        EXPECT_EQ(row.sweeps, LabelsShowStatusLines());
        EXPECT_EQ(row.autoOn ? 1 : 0, AutoTerminateOn);
    }
}

// ---- Uninstall lock-out and its end ----------------------------------------------------------------------

TEST_F(MainWindowTest, EnableCommandsSwitchesTheFiveCommandControlsOnly) {
    std::vector<HWND> children = Children(window_);
    ASSERT_EQ(std::size(CONTROLS), children.size());
    for (int enable : {0, 1}) {
        SCOPED_TRACE(enable ? "enable" : "disable");
        EnableCommands(enable);
        for (size_t i = 0; i < children.size(); ++i) {
            SCOPED_TRACE(CONTROLS[i].comment);
            bool command = CONTROLS[i].id != 0;
            EXPECT_EQ(command ? enable != 0 : true, IsWindowEnabled(children[i]) != FALSE);
        }
    }
}

TEST_F(MainWindowTest, WhileAnUninstallRunsEveryCommandIsIgnored) {
    MoveInProgress = 1; // should the lock-out fail, the conversations still show nothing
    for (bool autoOn : {false, true}) {
        SCOPED_TRACE(autoOn ? "auto on" : "auto off");
        SetAutoTerminate(window_, autoOn ? 1 : 0);
        EnableCommands(0);
        UninstallRunning = 1;
        PoisonLabels();
        for (const CommandRow& row : COMMANDS) {
            SCOPED_TRACE(row.comment);
            CallRecorder recorder(window_);
            SendCommand(window_, row);
            // The same command as the notification that a click would have sent.
            if (row.send == Send::Click) {
                SendMessageW(window_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(*row.control), BN_CLICKED),
                             reinterpret_cast<LPARAM>(*row.control));
            }
            EXPECT_EQ("", Trace);
        }
        {
            SCOPED_TRACE("uninstall again");
            CallRecorder recorder(window_);
            SendMessageW(UninstallButton, BM_CLICK, 0, 0);
            SendMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_UNINSTALL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(UninstallButton));
            EXPECT_EQ("", Trace);
        }
        EXPECT_EQ(autoOn ? 1 : 0, AutoTerminateOn);
        EXPECT_EQ(autoOn, IsChecked(AutoTerminateCheck));
        EXPECT_TRUE(LabelsPoisoned());
        for (HWND control :
             {TerminateNowButton, AutoTerminateCheck, UninstallButton, ArchiveButton, RestoreButton}) {
            EXPECT_FALSE(IsWindowEnabled(control));
        }
        UninstallRunning = 0;
    }
}

HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                  LPDWORD) {
    Note("CreateThread failed");
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

// The assistant cannot start (its thread is not created): it says so, the controls stay enabled and
// the timer is back as it was.
TEST_F(MainWindowTest, AnUninstallThatCannotStartPutsTheTimerBackAsItWas) {
    for (bool autoOn : {false, true}) {
        SCOPED_TRACE(autoOn ? "auto on" : "auto off");
        SetAutoTerminate(window_, autoOn ? 1 : 0);
        PoisonLabels();
        LastBoxText.clear();
        {
            CallRecorder recorder(window_);
            support::ImportPatch createThread("kernel32.dll", "CreateThread",
                                              reinterpret_cast<const void*>(&FailingCreateThread));
            ASSERT_TRUE(recorder.Applied());
            ASSERT_TRUE(createThread.Applied());
            SendMessageW(UninstallButton, BM_CLICK, 0, 0);
        }
        EXPECT_EQ(autoOn ? "KillTimer(10) CreateThread failed box SetTimer(10,2000ms)"
                         : "KillTimer(10) CreateThread failed box",
                  Trace);
        EXPECT_EQ(std::wstring(L"제거 창을 열 수 없습니다."), LastBoxText);
        EXPECT_EQ(0, IsUninstallRunning());
        EXPECT_EQ(autoOn ? 1 : 0, AutoTerminateOn);
        EXPECT_EQ(autoOn, IsChecked(AutoTerminateCheck));
        EXPECT_TRUE(LabelsPoisoned()) << "no sweep";
        for (HWND control :
             {TerminateNowButton, AutoTerminateCheck, UninstallButton, ArchiveButton, RestoreButton}) {
            EXPECT_TRUE(IsWindowEnabled(control));
        }
    }
}

struct UninstallDoneRow {
    const char* comment;
    LONG stillRunning;
    LONG resume;
    const char* expected;
    bool enabledAfter;
    LONG autoOnAfter;
    LONG resumeAfter;
    const wchar_t* hintAfter; // null: the hint line keeps what it read
};

TEST_F(MainWindowTest, UninstallDoneEnablesAndResumesWithoutSweeping) {
    const UninstallDoneRow rows[] = {
        {"flag still set: nothing changes", 1, 1, "", false, 0, 1, nullptr},
        {"ended, auto had been on: refresh, timer on, no sweep until the tick", 0, 1,
         "locations SetTimer(10,2000ms)", true, 1, 0, USUAL_HINT},
        {"ended, auto had been off: enabled, timer stays off", 0, 0, "", true, 0, 0, AUTO_OFF_HINT},
    };
    for (const UninstallDoneRow& row : rows) {
        SCOPED_TRACE(row.comment);
        // The state after a successful start of the uninstall.
        SetAutoTerminate(window_, 0);
        EnableCommands(0);
        ResumeAfterUninstall = row.resume;
        UninstallRunning = row.stillRunning;
        PoisonLabels();
        SetWindowTextW(HintLabel, POISON);
        {
            CallRecorder recorder(window_);
            ASSERT_TRUE(PostMessageW(window_, WM_UNINSTALL_DONE, 0, 0));
            support::PumpFor(50);
        }
        EXPECT_EQ(row.expected, Trace);
        EXPECT_EQ(row.hintAfter != nullptr ? row.hintAfter : POISON, support::WindowText(HintLabel));
        EXPECT_EQ(row.autoOnAfter, AutoTerminateOn);
        EXPECT_EQ(row.autoOnAfter == 1, IsChecked(AutoTerminateCheck));
        EXPECT_EQ(row.resumeAfter, ResumeAfterUninstall);
        EXPECT_TRUE(LabelsPoisoned()) << "the labels keep their texts until the first tick";
        for (HWND control :
             {TerminateNowButton, AutoTerminateCheck, UninstallButton, ArchiveButton, RestoreButton}) {
            EXPECT_EQ(row.enabledAfter, IsWindowEnabled(control) != FALSE);
        }
        UninstallRunning = 0;
    }
}

// ---- The hint line ---------------------------------------------------------------------------------------

// Dispatches what is queued for this thread now: the window's own posts, which need no waiting.
void DeliverQueued() {
    support::PumpUntil([] { return true; }, 0);
}

HANDLE WINAPI FailingCreateThreadForHint(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                         LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

void TickBox(HWND) {
    SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
}

void TickBoxWithAFailingTimer(HWND window) {
    CallRecorder recorder(window, true, true);
    SendMessageW(AutoTerminateCheck, BM_CLICK, 0, 0);
}

void StartWithAFailingTimer(HWND window) {
    CallRecorder recorder(window, true, true);
    SetAutoTerminate(window, 1);
}

void RestoreNothing(HWND) {
    MoveInProgress = 1; // the restore conversation then moves nothing
    SendMessageW(RestoreButton, BM_CLICK, 0, 0);
    MoveInProgress = 0;
}

void UninstallThatCannotStart(HWND window) {
    CallRecorder recorder(window);
    support::ImportPatch createThread("kernel32.dll", "CreateThread",
                                      reinterpret_cast<const void*>(&FailingCreateThreadForHint));
    SendMessageW(UninstallButton, BM_CLICK, 0, 0);
}

// The end of a run started with auto-termination as the row's state before it: the window's own
// ResumeAfterUninstall is what OnUninstall would have kept.
void EndOfARun(HWND window) {
    ResumeAfterUninstall = AutoTerminateOn;
    SetAutoTerminate(window, 0);
    EnableCommands(0);
    SetWindowTextW(HintLabel, POISON);
    SendMessageW(window, WM_UNINSTALL_DONE, 0, 0);
}

void WaitMessageOutsideARun(HWND window) {
    SendMessageW(window, WM_UNINSTALL_WAIT, MAKEWPARAM(WAIT_FOR_UNINSTALLER, 0), MAKELPARAM(1, 1));
}

void RunOverMessageOutsideARun(HWND window) {
    SendMessageW(window, WM_UNINSTALL_WAIT, 0, 0);
}

void WorkersReportOutsideARun(HWND window) {
    BeginUninstallerWaits(window, 0, 1, 1);
    ReportUninstallWait(WAIT_FOR_COPY, L"Au_.exe");
    EndUninstallerWaits();
    DeliverQueued();
}

struct HintRow {
    const char* comment;
    int autoOnBefore;
    void (*act)(HWND window);
    const wchar_t* hint; // null: the hint line keeps what it read
    LONG autoOnAfter;
};

// clang-format off
const HintRow HINT_ROWS[] = {
    {"box ticked", 0, &TickBox, USUAL_HINT, 1},
    {"box unticked", 1, &TickBox, AUTO_OFF_HINT, 0},
    {"box ticked while SetTimer fails", 0, &TickBoxWithAFailingTimer, AUTO_OFF_HINT, 0},
    {"switched on at start-up while SetTimer fails", 0, &StartWithAFailingTimer, AUTO_OFF_HINT, 0},
    {"restore moving nothing, auto had been on", 1, &RestoreNothing, USUAL_HINT, 1},
    {"restore moving nothing, auto had been off", 0, &RestoreNothing, AUTO_OFF_HINT, 0},
    {"an uninstall that cannot start, auto had been on", 1, &UninstallThatCannotStart, USUAL_HINT, 1},
    {"an uninstall that cannot start, auto had been off", 0, &UninstallThatCannotStart, AUTO_OFF_HINT, 0},
    {"the end of a run, auto had been on", 1, &EndOfARun, USUAL_HINT, 1},
    {"the end of a run, auto had been off", 0, &EndOfARun, AUTO_OFF_HINT, 0},
    {"a wait message outside a run, auto on", 1, &WaitMessageOutsideARun, nullptr, 1},
    {"a wait message outside a run, auto off", 0, &WaitMessageOutsideARun, nullptr, 0},
    {"the run-over message outside a run", 1, &RunOverMessageOutsideARun, nullptr, 1},
    {"the worker's reports outside a run", 0, &WorkersReportOutsideARun, nullptr, 0},
};
// clang-format on

TEST_F(MainWindowTest, TheHintLineSaysWhetherAutoTerminationIsOnAndHowToSwitchItOnAgain) {
    for (const HintRow& row : HINT_ROWS) {
        SCOPED_TRACE(row.comment);
        SetAutoTerminate(window_, row.autoOnBefore);
        ASSERT_EQ(row.autoOnBefore, AutoTerminateOn);
        EXPECT_EQ(row.autoOnBefore ? USUAL_HINT : AUTO_OFF_HINT, support::WindowText(HintLabel));
        SetWindowTextW(HintLabel, POISON);
        row.act(window_);
        EXPECT_EQ(row.hint != nullptr ? row.hint : POISON, support::WindowText(HintLabel));
        EXPECT_EQ(row.autoOnAfter, AutoTerminateOn);
        EXPECT_TRUE(IsWindowEnabled(UninstallButton)) << "the window is not locked";
    }
}

// A restore that moved a file back leaves auto-termination off, and the hint line says so: a real
// launcher is terminated, archived and restored, the boxes answered Yes.
TEST_F(MainWindowTest, ARestoreThatMovedAFileLeavesTheHintSayingAutoTerminationIsOff) {
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    support::FixtureProcess launcher;
    ASSERT_TRUE(launcher.Start(scratch.Join(L"GameHub"), L"GameHub.exe"));
    const std::wstring imagePath = launcher.ImagePath();
    // Terminated and registered first, and gone before the archive looks whether it still runs.
    SendMessageW(TerminateNowButton, BM_CLICK, 0, 0);
    ASSERT_TRUE(launcher.WaitForExit(10000)) << "the sweep did not end the launcher";
    ASSERT_EQ(1, TerminatedExecutables.count);
    MessageBoxAnswer = IDYES;
    {
        CallRecorder recorder(window_);
        ASSERT_TRUE(recorder.Applied());
        SendMessageW(ArchiveButton, BM_CLICK, 0, 0);
    }
    ASSERT_FALSE(support::FileExists(imagePath)) << "the fixture's shape: the launcher was archived";
    SetAutoTerminate(window_, 1);
    ASSERT_EQ(USUAL_HINT, support::WindowText(HintLabel));
    LastBoxText.clear();
    {
        CallRecorder recorder(window_);
        SendMessageW(RestoreButton, BM_CLICK, 0, 0);
    }
    MessageBoxAnswer = IDNO;
    EXPECT_TRUE(support::FileExists(imagePath)) << "not moved back";
    EXPECT_EQ(L"실행 파일 1개를 원래 위치로 복원했습니다. 자동 종료를 껐습니다. 다시 켜려면 ‘자동 종료 유지 "
              L"(2초마다 확인)’ 체크 상자를 누르세요.",
              LastBoxText);
    EXPECT_EQ(0, AutoTerminateOn);
    EXPECT_EQ(AUTO_OFF_HINT, support::WindowText(HintLabel));
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
}

// The whole of a real run, from the click to WM_UNINSTALL_DONE: the worker finds nothing to run here and
// its question is answered No at once.
TEST_F(MainWindowTest, AnUninstallRunPausesTheHintLineFromItsStartToItsEnd) {
    for (int autoOn : {1, 0}) {
        SCOPED_TRACE(autoOn ? "auto on before" : "auto off before");
        SetAutoTerminate(window_, autoOn);
        MessageBoxAnswer = IDNO;
        {
            CallRecorder recorder(window_);
            ASSERT_TRUE(recorder.Applied());
            SendMessageW(UninstallButton, BM_CLICK, 0, 0);
            EXPECT_FALSE(IsWindowEnabled(UninstallButton)) << "the run did not start";
            EXPECT_EQ(RUN_PAUSED_HINT, support::WindowText(HintLabel)) << "as the run starts";
            ASSERT_TRUE(support::PumpUntil([] { return IsWindowEnabled(UninstallButton) != FALSE; }, 10000))
                << "the run did not end";
        }
        EXPECT_EQ(autoOn ? USUAL_HINT : AUTO_OFF_HINT, support::WindowText(HintLabel)) << "after the run";
        EXPECT_EQ(autoOn, AutoTerminateOn);
    }
}

const wchar_t PAUSED_LINE[] = L"\n자동 종료는 제거가 끝날 때까지 멈춥니다.";
const wchar_t CANNOT_FOLLOW_LINE[] =
    L"\n복사본의 창에서 제거를 마치세요. 자동 종료는 제거가 끝날 때까지 멈춥니다.";

struct RunHintRow {
    const char* comment;
    TargetIndex target;
    LONG position, count;
    UninstallWaitKind kind;
    const wchar_t* name;
    std::wstring hint;
};

// clang-format off
const RunHintRow RUN_HINT_ROWS[] = {
    {"GameHub, first of two, its uninstaller by name", 0, 1, 2, WAIT_FOR_UNINSTALLER, L"uninstall.exe", std::wstring(L"제거 1/2 · GameHub 제거기(uninstall.exe)가 끝나기를 기다리는 중") + PAUSED_LINE},
    {"GameHub, its uninstaller without a name", 0, 1, 2, WAIT_FOR_UNINSTALLER, L"", std::wstring(L"제거 1/2 · GameHub 제거기가 끝나기를 기다리는 중") + PAUSED_LINE},
    {"PromotionHub, second of two, its copy by name", 1, 2, 2, WAIT_FOR_COPY, L"Au_.exe", std::wstring(L"제거 2/2 · PromotionHub 제거기 복사본(Au_.exe)을 기다리는 중") + PAUSED_LINE},
    {"PromotionHub, its copy without a name", 1, 2, 2, WAIT_FOR_COPY, L"", std::wstring(L"제거 2/2 · PromotionHub 제거기 복사본을 기다리는 중") + PAUSED_LINE},
    {"PromotionHub alone, a copy it cannot follow, by name", 1, 1, 1, WAIT_CANNOT_FOLLOW, L"Un_A.exe", std::wstring(L"제거 1/1 · PromotionHub 제거기 복사본(Un_A.exe)이 끝나는지 알 수 없음") + CANNOT_FOLLOW_LINE},
    {"a copy it cannot follow, without a name", 0, 1, 2, WAIT_CANNOT_FOLLOW, L"", std::wstring(L"제거 1/2 · GameHub 제거기 복사본이 끝나는지 알 수 없음") + CANNOT_FOLLOW_LINE},
    {"a Korean name with an ampersand", 0, 1, 1, WAIT_FOR_UNINSTALLER, L"게임&허브 제거.exe", std::wstring(L"제거 1/1 · GameHub 제거기(게임&허브 제거.exe)가 끝나기를 기다리는 중") + PAUSED_LINE},
};
// clang-format on

// The worker's reports as the run makes them (BeginUninstallerWaits, then ReportUninstallWait), delivered
// to the window; every other control keeps its text, and nothing sweeps, times or asks.
TEST_F(MainWindowTest, DuringARunTheHintLineNamesTheWaitedFileAndSaysAutoTerminationIsPaused) {
    std::vector<HWND> children = Children(window_);
    UninstallRunning = 1;
    for (const RunHintRow& row : RUN_HINT_ROWS) {
        SCOPED_TRACE(row.comment);
        PoisonLabels();
        SetWindowTextW(HintLabel, POISON);
        std::vector<std::wstring> before;
        for (HWND child : children) {
            before.push_back(child == HintLabel ? L"" : support::WindowText(child));
        }
        {
            CallRecorder recorder(window_);
            ASSERT_TRUE(recorder.Applied());
            BeginUninstallerWaits(window_, row.target, row.position, row.count);
            ReportUninstallWait(row.kind, row.name);
            DeliverQueued();
        }
        EXPECT_EQ("", Trace) << "no sweep, no timer, no box";
        EXPECT_EQ(row.hint, support::WindowText(HintLabel));
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i] != HintLabel) {
                EXPECT_EQ(before[i], support::WindowText(children[i])) << CONTROLS[i].comment;
            }
        }
    }
    SetWindowTextW(HintLabel, POISON);
    EndUninstallerWaits();
    DeliverQueued();
    EXPECT_EQ(RUN_PAUSED_HINT, support::WindowText(HintLabel)) << "after the uninstallers, before the end";
    UninstallRunning = 0;
}

struct ForeignWaitRow {
    const char* comment;
    WPARAM wParam;
    LPARAM lParam;
};

// clang-format off
const ForeignWaitRow FOREIGN_WAIT_ROWS[] = {
    {"an unknown kind", MAKEWPARAM(3, 0), MAKELPARAM(1, 2)},
    {"an unknown kind in the high bits", MAKEWPARAM(0x8000, 0), MAKELPARAM(1, 2)},
    {"Netplay, which has no uninstaller", MAKEWPARAM(WAIT_FOR_UNINSTALLER, 2), MAKELPARAM(1, 2)},
    {"a target word read as negative", MAKEWPARAM(WAIT_FOR_UNINSTALLER, 0xFFFF), MAKELPARAM(1, 2)},
    {"position 0", MAKEWPARAM(WAIT_FOR_UNINSTALLER, 0), MAKELPARAM(0, 2)},
    {"position after the count", MAKEWPARAM(WAIT_FOR_UNINSTALLER, 0), MAKELPARAM(3, 2)},
    {"more uninstallers than targets", MAKEWPARAM(WAIT_FOR_UNINSTALLER, 0), MAKELPARAM(3, 3)},
};
// clang-format on

TEST_F(MainWindowTest, DuringARunAWaitMessageWithFieldsNoRunHasChangesNothing) {
    UninstallRunning = 1;
    for (const ForeignWaitRow& row : FOREIGN_WAIT_ROWS) {
        SCOPED_TRACE(row.comment);
        SetWindowTextW(HintLabel, POISON);
        SendMessageW(window_, WM_UNINSTALL_WAIT, row.wParam, row.lParam);
        EXPECT_EQ(POISON, support::WindowText(HintLabel));
    }
    UninstallRunning = 0;
}

struct FitRow {
    const char* comment;
    UninstallWaitKind kind;
    std::wstring name;
    bool shownWhole;
};

std::wstring Repeated(const std::wstring& piece, int times) {
    std::wstring text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

const int LONGEST_NAME_CHARS = WAIT_FILE_NAME_CHARS - 1;

// clang-format off
const FitRow FIT_ROWS[] = {
    {"an uninstaller's usual name", WAIT_FOR_UNINSTALLER, L"uninstall.exe", true},
    {"a copy's usual name", WAIT_FOR_COPY, L"Au_.exe", true},
    {"a copy it cannot follow, usual name", WAIT_CANNOT_FOLLOW, L"Un_A.exe", true},
    {"a name of 24 Korean characters", WAIT_FOR_UNINSTALLER, Repeated(L"한", 20) + L".exe", false},
    {"the longest name, wide letters, uninstaller", WAIT_FOR_UNINSTALLER, Repeated(L"W", LONGEST_NAME_CHARS), false},
    {"the longest name, wide letters, copy", WAIT_FOR_COPY, Repeated(L"W", LONGEST_NAME_CHARS), false},
    {"the longest name, wide letters, cannot follow", WAIT_CANNOT_FOLLOW, Repeated(L"W", LONGEST_NAME_CHARS), false},
    {"the longest name, Korean, copy", WAIT_FOR_COPY, Repeated(L"한", LONGEST_NAME_CHARS), false},
    {"the longest name, narrow letters, cannot follow", WAIT_CANNOT_FOLLOW, Repeated(L"i", LONGEST_NAME_CHARS), false},
    {"a long name of surrogate pairs", WAIT_FOR_COPY, Repeated(L"\U0001F600", LONGEST_NAME_CHARS / 2), false},
};
// clang-format on

struct CutRow {
    const char* comment;
    const wchar_t* name;
    DWORD shownChars;
    const wchar_t* firstLine;
};

// clang-format off
const CutRow CUT_ROWS[] = {
    {"the whole name", L"uninstall.exe", 13, L"제거 1/1 · GameHub 제거기(uninstall.exe)가 끝나기를 기다리는 중"},
    {"more shown than the name has", L"uninstall.exe", 64, L"제거 1/1 · GameHub 제거기(uninstall.exe)가 끝나기를 기다리는 중"},
    {"the first four characters", L"uninstall.exe", 4, L"제거 1/1 · GameHub 제거기(unin…)가 끝나기를 기다리는 중"},
    {"no character", L"uninstall.exe", 0, L"제거 1/1 · GameHub 제거기(…)가 끝나기를 기다리는 중"},
    {"a cut inside a surrogate pair keeps neither half", L"a\U0001F600b", 2, L"제거 1/1 · GameHub 제거기(a…)가 끝나기를 기다리는 중"},
    {"a cut after a surrogate pair keeps it", L"a\U0001F600b", 3, L"제거 1/1 · GameHub 제거기(a\U0001F600…)가 끝나기를 기다리는 중"},
    {"no name, no parenthesis", L"", 5, L"제거 1/1 · GameHub 제거기가 끝나기를 기다리는 중"},
};
// clang-format on

TEST(WaitHintTextTest, AFileNameIsCutAtTheShownCharactersWithAnEllipsis) {
    for (const CutRow& row : CUT_ROWS) {
        SCOPED_TRACE(row.comment);
        wchar_t text[HINT_TEXT_CHARS];
        lstrcpyW(text, POISON);
        ASSERT_EQ(1, ComposeWaitHint(WAIT_FOR_UNINSTALLER, 0, 1, 1, row.name, row.shownChars, text));
        EXPECT_EQ(std::wstring(row.firstLine) + L"\n자동 종료는 제거가 끝날 때까지 멈춥니다.", text);
    }
}

TEST(WaitHintTextTest, FieldsNoRunHasLeaveTheTextAlone) {
    // clang-format off
    const struct {
        const char* comment;
        int kind;
        TargetIndex target;
        LONG position, count;
    } rows[] = {
        {"a kind after the last", WAIT_CANNOT_FOLLOW + 1, 0, 1, 1},
        {"a negative kind", -1, 0, 1, 1},
        {"Netplay", WAIT_FOR_UNINSTALLER, 2, 1, 1},
        {"position 0", WAIT_FOR_UNINSTALLER, 0, 0, 1},
        {"three of two targets", WAIT_FOR_UNINSTALLER, 0, 3, 3},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        wchar_t text[HINT_TEXT_CHARS];
        lstrcpyW(text, POISON);
        EXPECT_EQ(0, ComposeWaitHint(static_cast<UninstallWaitKind>(row.kind), row.target, row.position,
                                     row.count, L"uninstall.exe", 64, text));
        EXPECT_STREQ(POISON, text);
    }
}

// The label's lines as a static control draws them (word breaks, no prefix), in the body font: the text
// must take no more lines than it has and fit the label.
struct Measured {
    LONG width;
    LONG height;
    LONG lineHeight;
};

Measured MeasureInLabel(const std::wstring& text) {
    RECT label;
    GetClientRect(HintLabel, &label);
    HDC context = GetDC(HintLabel);
    HGDIOBJ previous = SelectObject(context, BodyFont);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(context, &metrics);
    RECT bounds = {0, 0, label.right, 0};
    DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &bounds,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(context, previous);
    ReleaseDC(HintLabel, context);
    return {bounds.right - bounds.left, bounds.bottom - bounds.top, metrics.tmHeight};
}

// The first line's width on one line, however long.
LONG FirstLineWidthOf(const std::wstring& text) {
    const std::wstring line = text.substr(0, text.find(L'\n'));
    HDC context = GetDC(HintLabel);
    HGDIOBJ previous = SelectObject(context, BodyFont);
    RECT bounds = {0, 0, 0, 0};
    DrawTextW(context, line.c_str(), static_cast<int>(line.size()), &bounds,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(context, previous);
    ReleaseDC(HintLabel, context);
    return bounds.right - bounds.left;
}

bool HasLoneSurrogate(const std::wstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (IS_HIGH_SURROGATE(text[i])) {
            if (i + 1 == text.size() || !IS_LOW_SURROGATE(text[i + 1])) {
                return true;
            }
            ++i;
        } else if (IS_LOW_SURROGATE(text[i])) {
            return true;
        }
    }
    return false;
}

// Every text of the hint line fits the label in the tool's font, each line on one line of the label:
// the texts outside a run, and those of a run with the longest name the run can report, which is cut
// with an ellipsis just where the first line is full.
TEST_F(MainWindowTest, EveryHintLineFitsTheLabel) {
    RECT label;
    ASSERT_TRUE(GetClientRect(HintLabel, &label));
    std::vector<std::pair<std::string, std::wstring>> shown = {
        {"auto-termination on", USUAL_HINT}, {"off", AUTO_OFF_HINT}, {"paused", RUN_PAUSED_HINT}};
    UninstallRunning = 1;
    for (const FitRow& row : FIT_ROWS) {
        SCOPED_TRACE(row.comment);
        BeginUninstallerWaits(window_, 1, 2, 2); // PromotionHub, the longer name
        ReportUninstallWait(row.kind, row.name.c_str());
        DeliverQueued();
        const std::wstring text = support::WindowText(HintLabel);
        const size_t open = text.find(L'(');
        const size_t close = text.find(L')');
        ASSERT_TRUE(open != std::wstring::npos && close != std::wstring::npos) << "no name shown";
        const std::wstring name = text.substr(open + 1, close - open - 1);
        EXPECT_FALSE(HasLoneSurrogate(text));
        if (row.shownWhole) {
            EXPECT_EQ(row.name, name);
        } else {
            ASSERT_GE(name.size(), 2u);
            EXPECT_EQ(L'…', name.back()) << "a cut name ends in an ellipsis";
            const std::wstring kept = name.substr(0, name.size() - 1);
            EXPECT_EQ(0u, row.name.find(kept)) << "the cut keeps the name's beginning";
            // One character more would not have fitted: the name is cut no shorter than it must be.
            const size_t more = kept.size() + (IS_HIGH_SURROGATE(row.name[kept.size()]) ? 2 : 1);
            std::wstring longer = text;
            longer.replace(open + 1, kept.size(), row.name.substr(0, more));
            EXPECT_GT(FirstLineWidthOf(longer), label.right) << "cut shorter than needed";
        }
        shown.push_back({row.comment, text});
    }
    EndUninstallerWaits();
    DeliverQueued();
    UninstallRunning = 0;
    for (const auto& text : shown) {
        SCOPED_TRACE(text.first);
        const Measured measured = MeasureInLabel(text.second);
        LONG lines = 1;
        for (wchar_t c : text.second) {
            lines += c == L'\n' ? 1 : 0;
        }
        std::printf("%s: %ld of %ld pixels wide, %ld of %ld high\n", text.first.c_str(), measured.width,
                    label.right, measured.height, label.bottom);
        EXPECT_LE(measured.width, label.right);
        EXPECT_EQ(lines * measured.lineHeight, measured.height) << "a line wrapped";
        EXPECT_LE(measured.height, label.bottom);
    }
}

// ---- The about item of the system menu ---------------------------------------------------------------

struct MenuItem {
    UINT type;
    UINT id;
    std::wstring text;
};

MenuItem ReadMenuItem(HMENU menu, int position) {
    wchar_t text[128] = L"(poisoned)";
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 128;
    if (!GetMenuItemInfoW(menu, position, TRUE, &info)) {
        return {0xFFFFFFFF, 0xFFFFFFFF, L"(unreadable)"};
    }
    return {info.fType, info.wID, (info.fType & MFT_SEPARATOR) != 0 ? L"" : std::wstring(text, info.cch)};
}

TEST_F(MainWindowTest, TheSystemMenuGetsASeparatorAndTheAboutItemAtItsEnd) {
    // A window of the same style without the item: what Windows puts in the menu itself.
    HWND plain = CreateWindowExW(0, L"STATIC", L"plain", MAIN_WINDOW_STYLE, 0, 0, 200, 100, NULL, NULL,
                                 AppInstance, NULL);
    ASSERT_NE(nullptr, plain);
    const int plainCount = GetMenuItemCount(GetSystemMenu(plain, FALSE));
    DestroyWindow(plain);
    ASSERT_GT(plainCount, 0);

    HMENU menu = GetSystemMenu(window_, FALSE);
    ASSERT_NE(nullptr, menu);
    const int count = GetMenuItemCount(menu);
    ASSERT_EQ(plainCount + 2, count) << "one separator and one item";
    const MenuItem separator = ReadMenuItem(menu, count - 2);
    EXPECT_EQ(static_cast<UINT>(MFT_SEPARATOR), separator.type & MFT_SEPARATOR);
    const MenuItem about = ReadMenuItem(menu, count - 1);
    EXPECT_EQ(static_cast<UINT>(MFT_STRING), about.type);
    EXPECT_EQ(L"Quillmoor Control 정보", about.text);
    EXPECT_EQ(IDM_ABOUT, about.id);
    EXPECT_LT(about.id, 0xF000u) << "below the system's own commands";
    EXPECT_EQ(0u, about.id & 0xF) << "Windows uses the low four bits of WM_SYSCOMMAND";
}

std::wstring OwnExecutablePath() {
    wchar_t path[MAX_PATH];
    const DWORD chars = GetModuleFileNameW(NULL, path, MAX_PATH);
    return std::wstring(path, chars < MAX_PATH ? chars : 0);
}

struct AboutRow {
    const char* comment;
    WPARAM wParam;
    LONG uninstallRunning;
};

TEST_F(MainWindowTest, TheAboutItemShowsItsBoxAlsoDuringAnUninstallAndChangesNothing) {
    // clang-format off
    const AboutRow rows[] = {
        {"the item", IDM_ABOUT, 0},
        {"with the low four bits Windows sets", IDM_ABOUT | 0x3, 0},
        {"with all four low bits set", IDM_ABOUT | 0xF, 0},
        {"during an uninstall run", IDM_ABOUT, 1},
    };
    // clang-format on
    // The test executable has no version resource, and it is nobody's installed file.
    const std::wstring expected =
        L"제품 버전: 확인할 수 없음\n실행 파일: " + OwnExecutablePath() + L"\n설치된 파일이 아닙니다.";
    for (const AboutRow& row : rows) {
        SCOPED_TRACE(row.comment);
        SetAutoTerminate(window_, 1);
        PoisonLabels();
        SetWindowTextW(HintLabel, POISON);
        UninstallRunning = row.uninstallRunning;
        {
            CallRecorder recorder(window_, false);
            ASSERT_TRUE(recorder.Applied());
            support::MessageBoxAnswerer answerer(window_, IDOK);
            SendMessageW(window_, WM_SYSCOMMAND, row.wParam, 0);
            const support::SeenMessageBox& seen = answerer.Result();
            ASSERT_TRUE(seen.seen) << "no box";
            EXPECT_EQ(window_, seen.owner);
            EXPECT_EQ(L"Quillmoor Control 정보", seen.caption);
            EXPECT_EQ(expected, seen.text);
            EXPECT_EQ(support::BoxIcon::Information, seen.icon);
            EXPECT_EQ(std::vector<int>{IDOK}, seen.buttons);
        }
        EXPECT_EQ("", Trace) << "no sweep, no timer";
        EXPECT_TRUE(LabelsPoisoned());
        EXPECT_EQ(POISON, support::WindowText(HintLabel));
        EXPECT_EQ(1, AutoTerminateOn);
        UninstallRunning = 0;
    }
}

TEST_F(MainWindowTest, OtherSystemCommandIdsShowNoBox) {
    for (WPARAM id : {static_cast<WPARAM>(0x0000), static_cast<WPARAM>(0x0020), static_cast<WPARAM>(0x0110),
                      static_cast<WPARAM>(0x1010)}) {
        SCOPED_TRACE(id);
        CallRecorder recorder(window_);
        ASSERT_TRUE(recorder.Applied());
        SendMessageW(window_, WM_SYSCOMMAND, id, 0);
        EXPECT_EQ("", Trace);
    }
}

DWORD WINAPI TooLongModuleFileName(HMODULE, LPWSTR buffer, DWORD capacityChars) {
    // What Windows does with a path that does not fit: the buffer cut and terminated, the full capacity
    // returned.
    for (DWORD i = 0; i + 1 < capacityChars; ++i) {
        buffer[i] = L'x';
    }
    buffer[capacityChars - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacityChars;
}

TEST_F(MainWindowTest, ARunningFileWhosePathDoesNotFitIsToldAsUnknown) {
    CloseWindow();
    {
        support::ImportPatch moduleFileName("kernel32.dll", "GetModuleFileNameW",
                                            reinterpret_cast<const void*>(&TooLongModuleFileName));
        ASSERT_TRUE(moduleFileName.Applied());
        OpenWindow();
    }
    LastBoxText.clear();
    {
        CallRecorder recorder(window_);
        ASSERT_TRUE(recorder.Applied());
        SendMessageW(window_, WM_SYSCOMMAND, IDM_ABOUT, 0);
    }
    EXPECT_EQ("box", Trace);
    EXPECT_EQ(L"제품 버전: 확인할 수 없음\n실행 파일: 확인할 수 없음\n설치된 파일인지 확인할 수 없습니다.",
              LastBoxText);
}

// ---- Closing ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ClosingWithoutAnUninstallAsksNothingAndQuits) {
    SetAutoTerminate(window_, 1);
    {
        CallRecorder recorder(window_);
        SendMessageW(window_, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ("KillTimer(10)", Trace) << "no question, and the timer stopped";
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_TRUE(TakeQuitMessage()) << "WM_QUIT with 0";
}

struct CloseRow {
    const char* comment;
    int answer;
    bool closes;
};

TEST_F(MainWindowTest, ClosingDuringAnUninstallAsksWithNoAsDefault) {
    const CloseRow rows[] = {
        {"No keeps the window", IDNO, false},
        {"Yes closes it", IDYES, true},
    };
    for (const CloseRow& row : rows) {
        SCOPED_TRACE(row.comment);
        UninstallRunning = 1;
        support::MessageBoxAnswerer answerer(window_, row.answer);
        SendMessageW(window_, WM_CLOSE, 0, 0);
        const support::SeenMessageBox& seen = answerer.Result();
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(L"PC방 런처 관리", seen.caption);
        EXPECT_EQ(CLOSE_QUESTION_TEXT, seen.text);
        EXPECT_EQ(support::BoxIcon::Question, seen.icon);
        EXPECT_EQ((std::vector<int>{IDYES, IDNO}), seen.buttons);
        EXPECT_EQ(IDNO, seen.defaultButton);
        EXPECT_EQ(!row.closes, IsWindow(window_) != FALSE);
        EXPECT_EQ(row.closes, TakeQuitMessage());
        UninstallRunning = 0;
        CloseWindow();
        OpenWindow();
    }
}

} // namespace
