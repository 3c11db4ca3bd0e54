// The built QuillmoorControl.exe runs the registered uninstallers of both targets: entries under the
// user's Uninstall key point at copies of the fixture uninstaller, the tool's summary and outcome boxes
// are read and answered from this process, and the window is unlocked again afterwards.
#include "uninstall/uninstall.h"

#include "tests/support/shell_fixtures.h"
#include "tests/support/support.h"
#include "tests/support/tool_process.h"
#include "tests/uninstall/uninstall_entries.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using uninstall_test::UNINSTALL_VIEWS;
using uninstall_test::UninstallEntries;

// Upper limit in milliseconds for each of the two message box waits; the second one spans the run
// of both uninstallers.
const DWORD RUN_TIMEOUT_MS = 60000;

// The runs.log lines of the fixture uninstaller in `folder` (see tests/fixtures/fake_uninstaller.cpp).
std::wstring ReadLog(const std::wstring& folder) {
    // All three share modes are given so that the open succeeds while another process still has
    // the log open. A log that cannot be opened reads as empty text, which makes the caller's
    // searches fail instead of ending the test here.
    HANDLE file =
        CreateFileW((folder + L"\\runs.log").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return L"";
    }
    std::wstring text;
    wchar_t buffer[2048];
    DWORD readBytes = 0;
    // The log is taken as raw UTF-16, at most 4096 bytes a round, and bytes are turned into
    // characters by the division: 10 bytes append 5. A successful read of 0 bytes is the end of
    // the file.
    while (ReadFile(file, buffer, sizeof buffer, &readBytes, NULL) && readBytes > 0) {
        text.append(buffer, readBytes / sizeof(wchar_t));
    }
    CloseHandle(file);
    return text;
}

// The control is looked at before the clock, so one that is already enabled passes even with a
// timeout of 0. The unsigned subtraction stays right when the tick count wraps.
bool WaitUntilEnabled(HWND control, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!IsWindowEnabled(control)) {
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        Sleep(50);
    }
    return true;
}

// Copies of the fixture uninstaller in `scratch` (GameHub\unins000.exe, PromotionHub\uninstall.exe),
// registered for both targets under the user's Uninstall key with the switches given.
bool RegisterBothUninstallers(const support::TempFolder& scratch, UninstallEntries* entries,
                              const std::wstring& gameHubSwitches, const std::wstring& promotionHubSwitches,
                              const std::wstring& gameHubPublisher = L"") {
    const std::wstring gameHub = scratch.Join(L"GameHub\\unins000.exe");
    const std::wstring promotionHub = scratch.Join(L"PromotionHub\\uninstall.exe");
    return support::CopyFixture(L"qc_fake_uninstaller.exe", gameHub) &&
           support::CopyFixture(L"qc_fake_uninstaller.exe", promotionHub) &&
           entries->Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub 1.0",
                        L"\"" + gameHub + L"\" " + gameHubSwitches, gameHubPublisher) &&
           entries->Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"프로모션 허브",
                        L"\"" + promotionHub + L"\" " + promotionHubSwitches);
}

TEST(UninstallEndToEnd, RunsBothUninstallersAndUnlocksTheWindow) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring gameHub = scratch.Join(L"GameHub\\unins000.exe");
    const std::wstring promotionHub = scratch.Join(L"PromotionHub\\uninstall.exe");
    UninstallEntries entries;
    ASSERT_TRUE(RegisterBothUninstallers(scratch, &entries, L"/exit=0", L"/exit=1", L"퀼무어"));

    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    HWND window = tool.Window();
    HWND uninstallButton = GetDlgItem(window, 102);
    HWND autoTerminate = GetDlgItem(window, 101);
    ASSERT_NE(nullptr, uninstallButton);
    ASSERT_EQ(BST_CHECKED, SendMessageW(autoTerminate, BM_GETCHECK, 0, 0));

    {
        support::MessageBoxAnswerer summary(window, IDYES, RUN_TIMEOUT_MS, tool.ProcessId());
        SendMessageW(uninstallButton, BM_CLICK, 0, 0);
        const support::SeenMessageBox& seen = summary.Result();
        ASSERT_TRUE(seen.seen) << "no summary box";
        EXPECT_EQ(L"GameHub · PromotionHub 제거", seen.caption);
        EXPECT_EQ(L"GameHub  ·  제거기 있음  (퀼무어)\nPromotionHub  ·  제거기 있음\n"
                  L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?",
                  seen.text);
        EXPECT_EQ(IDNO, seen.defaultButton);
    }
    EXPECT_FALSE(IsWindowEnabled(uninstallButton)) << "locked while the worker runs";
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(autoTerminate, BM_GETCHECK, 0, 0));

    {
        support::MessageBoxAnswerer outcome(window, IDNO, RUN_TIMEOUT_MS, tool.ProcessId());
        const support::SeenMessageBox& seen = outcome.Result();
        ASSERT_TRUE(seen.seen) << "no outcome box";
        EXPECT_EQ(L"GameHub · PromotionHub 제거", seen.caption);
        EXPECT_EQ(L"GameHub  ·  제거기 종료\nPromotionHub  ·  완료 여부 확인 필요\n"
                  L"\nWindows 설치된 앱 목록에서 결과를 확인할까요?",
                  seen.text);
    }
    const std::wstring gameHubLog = ReadLog(scratch.Join(L"GameHub"));
    const std::wstring promotionHubLog = ReadLog(scratch.Join(L"PromotionHub"));
    EXPECT_NE(std::wstring::npos, gameHubLog.find(L"cmd=\"" + gameHub + L"\" /exit=0"));
    EXPECT_NE(std::wstring::npos, gameHubLog.find(L"end pid="));
    EXPECT_NE(std::wstring::npos, promotionHubLog.find(L"cmd=\"" + promotionHub + L"\" /exit=1"));
    EXPECT_NE(std::wstring::npos, promotionHubLog.find(L"exit=1"));

    EXPECT_TRUE(WaitUntilEnabled(uninstallButton, 10000)) << "the window stayed locked";
    EXPECT_EQ(BST_CHECKED, SendMessageW(autoTerminate, BM_GETCHECK, 0, 0)) << "auto-termination resumed";
}

const wchar_t USUAL_HINT[] = L"최소화해도 작동하며, 창을 닫으면 자동 종료가 멈춥니다.";
const wchar_t RUN_PAUSED_HINT[] = L"자동 종료는 제거가 끝날 때까지 멈춥니다.";
const std::wstring PAUSED_LINE = L"\n자동 종료는 제거가 끝날 때까지 멈춥니다.";
const UINT IDM_ABOUT = 0x0010;

// The hint line under the check box: the static control at (24, 250) of the client area.
HWND HintLabelOf(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child != NULL; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT bounds;
        if (!GetWindowRect(child, &bounds)) {
            continue;
        }
        MapWindowPoints(NULL, window, reinterpret_cast<POINT*>(&bounds), 2);
        if (bounds.left == 24 && bounds.top == 250) {
            return child;
        }
    }
    return NULL;
}

// Every child's text but the hint line's, in order.
std::vector<std::wstring> OtherTexts(HWND window, HWND hint) {
    std::vector<std::wstring> texts;
    for (HWND child = GetWindow(window, GW_CHILD); child != NULL; child = GetWindow(child, GW_HWNDNEXT)) {
        if (child != hint) {
            texts.push_back(support::WindowText(child));
        }
    }
    return texts;
}

// Until the hint line reads `text`; what it read last otherwise.
::testing::AssertionResult HintReads(HWND hint, const std::wstring& text, DWORD timeoutMs = RUN_TIMEOUT_MS) {
    std::wstring seen;
    if (support::PumpUntil([&] { return (seen = support::WindowText(hint)) == text; }, timeoutMs)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the hint line still reads a text of " << seen.size() << " characters";
}

// Lets the held fixture uninstaller (or copy) named `name` in `folder` go on.
bool Release(const support::TempFolder& scratch, const std::wstring& folder, const std::wstring& name) {
    return scratch.WriteFile(folder + L"\\" + name + L".release");
}

bool Holds(const std::wstring& log, const std::wstring& line) {
    return log.find(line) != std::wstring::npos;
}

// Until the runs.log in `folder` holds `line`: a fixture writes its start line once it runs.
bool LogComesToHold(const std::wstring& folder, const std::wstring& line) {
    return support::PumpUntil([&] { return Holds(ReadLog(folder), line); }, RUN_TIMEOUT_MS);
}

// A run of two: GameHub's uninstaller is waited for while it runs; PromotionHub's first runs, then hands
// over to a copy of itself and ends, and the copy is waited for. Each fixture is held until the test
// releases it, so every state is read while it lasts.
TEST(UninstallEndToEnd, TheHintLineTellsWhichUninstallerRunsAndWhatIsWaitedFor) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    UninstallEntries entries;
    ASSERT_TRUE(RegisterBothUninstallers(scratch, &entries, L"/hold", L"/hand=1 /hold"));

    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    HWND window = tool.Window();
    HWND hint = HintLabelOf(window);
    ASSERT_NE(nullptr, hint);
    ASSERT_EQ(USUAL_HINT, support::WindowText(hint));
    {
        support::MessageBoxAnswerer summary(window, IDYES, RUN_TIMEOUT_MS, tool.ProcessId());
        SendMessageW(GetDlgItem(window, 102), BM_CLICK, 0, 0);
        ASSERT_TRUE(summary.Result().seen) << "no summary box";
    }
    const std::vector<std::wstring> others = OtherTexts(window, hint);

    EXPECT_TRUE(HintReads(hint, L"제거 1/2 · GameHub 제거기가 끝나기를 기다리는 중" + PAUSED_LINE));
    EXPECT_TRUE(LogComesToHold(scratch.Join(L"GameHub"), L"name=unins000.exe cwd="));
    EXPECT_FALSE(Holds(ReadLog(scratch.Join(L"GameHub")), L"end pid=")) << "the fixture's shape: it is held";
    {
        // The about box changes nothing, also during a run.
        support::MessageBoxAnswerer about(window, IDOK, RUN_TIMEOUT_MS, tool.ProcessId());
        PostMessageW(window, WM_SYSCOMMAND, IDM_ABOUT, 0);
        const support::SeenMessageBox& seen = about.Result();
        ASSERT_TRUE(seen.seen) << "no about box during the run";
        EXPECT_EQ(L"Quillmoor Control 정보", seen.caption);
        EXPECT_EQ(0u, seen.text.find(L"제품 버전: ")) << seen.text.size() << " characters";
    }
    EXPECT_EQ(L"제거 1/2 · GameHub 제거기가 끝나기를 기다리는 중" + PAUSED_LINE, support::WindowText(hint));

    ASSERT_TRUE(Release(scratch, L"GameHub", L"unins000.exe"));
    EXPECT_TRUE(HintReads(hint, L"제거 2/2 · PromotionHub 제거기가 끝나기를 기다리는 중" + PAUSED_LINE));
    EXPECT_TRUE(Holds(ReadLog(scratch.Join(L"GameHub")), L"end pid="));
    EXPECT_TRUE(LogComesToHold(scratch.Join(L"PromotionHub"), L"name=uninstall.exe cwd="));
    EXPECT_FALSE(Holds(ReadLog(scratch.Join(L"PromotionHub")), L"name=Au_1.exe")) << "not handed over yet";

    ASSERT_TRUE(Release(scratch, L"PromotionHub", L"uninstall.exe"));
    EXPECT_TRUE(HintReads(hint, L"제거 2/2 · PromotionHub 제거기 복사본을 기다리는 중" + PAUSED_LINE));
    EXPECT_TRUE(LogComesToHold(scratch.Join(L"PromotionHub"), L"name=Au_1.exe cwd=")) << "its copy runs";
    const std::wstring handedOver = ReadLog(scratch.Join(L"PromotionHub"));
    EXPECT_TRUE(Holds(handedOver, L"name=uninstall.exe exit=")) << "the started uninstaller has ended";
    EXPECT_FALSE(Holds(handedOver, L"name=Au_1.exe exit=")) << "and is held";
    EXPECT_EQ(others, OtherTexts(window, hint)) << "nothing else of the window changed";

    ASSERT_TRUE(Release(scratch, L"PromotionHub", L"Au_1.exe"));
    {
        // The outcome box comes after the uninstallers: auto-termination stays paused while it is open.
        HWND box = NULL;
        support::PumpUntil(
            [&] {
                return (box = support::FindVisibleWindow(tool.ProcessId(), L"#32770", true, window)) != NULL;
            },
            RUN_TIMEOUT_MS);
        ASSERT_NE(nullptr, box) << "no outcome box";
        EXPECT_TRUE(HintReads(hint, RUN_PAUSED_HINT, 5000)) << "during the outcome box";
        support::MessageBoxAnswerer outcome(window, IDNO, RUN_TIMEOUT_MS, tool.ProcessId());
        EXPECT_EQ(L"GameHub  ·  제거기 종료\nPromotionHub  ·  제거기 종료\n"
                  L"\nWindows 설치된 앱 목록에서 결과를 확인할까요?",
                  outcome.Result().text);
    }
    EXPECT_TRUE(WaitUntilEnabled(GetDlgItem(window, 102), 10000)) << "the window stayed locked";
    // The window is unlocked first and switches auto-termination on after that.
    EXPECT_TRUE(HintReads(hint, USUAL_HINT, 10000));
    EXPECT_EQ(others, OtherTexts(window, hint));
}

// Only PromotionHub has an uninstaller: it is the first of one, whatever its place among the targets.
TEST(UninstallEndToEnd, TheHintLineCountsOnlyTheAcceptedUninstallers) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring promotionHub = scratch.Join(L"PromotionHub\\uninstall.exe");
    ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", promotionHub));
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                            L"\"" + promotionHub + L"\" /hold"));

    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    HWND window = tool.Window();
    HWND hint = HintLabelOf(window);
    ASSERT_NE(nullptr, hint);
    {
        // While the summary box is open no uninstaller runs yet, and auto-termination is already off.
        ASSERT_TRUE(PostMessageW(GetDlgItem(window, 102), BM_CLICK, 0, 0));
        ASSERT_TRUE(support::PumpUntil(
            [&] { return support::FindVisibleWindow(tool.ProcessId(), L"#32770", true, window) != NULL; },
            RUN_TIMEOUT_MS))
            << "no summary box";
        EXPECT_EQ(RUN_PAUSED_HINT, support::WindowText(hint)) << "during the summary box";
        support::MessageBoxAnswerer summary(window, IDYES, RUN_TIMEOUT_MS, tool.ProcessId());
        const support::SeenMessageBox& seen = summary.Result();
        ASSERT_TRUE(seen.seen) << "no summary box";
        ASSERT_EQ(0u, seen.text.find(L"GameHub  ·  개별 제거 항목 없음\nPromotionHub  ·  제거기 있음\n"))
            << "the fixture's shape: only PromotionHub can be run";
    }
    EXPECT_TRUE(HintReads(hint, L"제거 1/1 · PromotionHub 제거기가 끝나기를 기다리는 중" + PAUSED_LINE));
    EXPECT_TRUE(LogComesToHold(scratch.Join(L"PromotionHub"), L"name=uninstall.exe cwd="));
    ASSERT_TRUE(Release(scratch, L"PromotionHub", L"uninstall.exe"));
    {
        support::MessageBoxAnswerer outcome(window, IDNO, RUN_TIMEOUT_MS, tool.ProcessId());
        EXPECT_TRUE(outcome.Result().seen) << "no outcome box";
    }
    EXPECT_TRUE(WaitUntilEnabled(GetDlgItem(window, 102), 10000)) << "the window stayed locked";
    // The window is unlocked first and switches auto-termination on after that.
    EXPECT_TRUE(HintReads(hint, USUAL_HINT, 10000));
}

// Another program of the session posts a well-formed wait message while no run is going on: the hint
// line and the controls stay as they are. The about item, posted after it, shows that it was handled.
TEST(UninstallEndToEnd, AWaitMessageFromAnotherProgramOutsideARunChangesNothing) {
    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    HWND window = tool.Window();
    HWND hint = HintLabelOf(window);
    ASSERT_NE(nullptr, hint);
    ASSERT_TRUE(HintReads(hint, USUAL_HINT, 10000));
    const std::vector<std::wstring> others = OtherTexts(window, hint);
    for (WPARAM kind : {WAIT_FOR_UNINSTALLER, WAIT_FOR_COPY, WAIT_CANNOT_FOLLOW}) {
        ASSERT_TRUE(PostMessageW(window, WM_UNINSTALL_WAIT, MAKEWPARAM(kind, 0), MAKELPARAM(1, 1)));
    }
    ASSERT_TRUE(PostMessageW(window, WM_UNINSTALL_WAIT, 0, 0));
    {
        support::MessageBoxAnswerer about(window, IDOK, RUN_TIMEOUT_MS, tool.ProcessId());
        ASSERT_TRUE(PostMessageW(window, WM_SYSCOMMAND, IDM_ABOUT, 0));
        ASSERT_TRUE(about.Result().seen) << "no about box";
    }
    EXPECT_EQ(USUAL_HINT, support::WindowText(hint));
    EXPECT_EQ(others, OtherTexts(window, hint));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 102)));
}

} // namespace
