// The built QuillmoorControl.exe terminating stand-in launchers: at start-up, on its 2-second timer, on
// "지금 종료" with the timer off, and through a desktop shortcut. Its labels are read from this process.
#include "tests/support/support.h"
#include "tests/support/shell_fixtures.h"
#include "tests/support/tool_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace {

using support::RunningTool;

const int IDC_TERMINATE_NOW = 100;
const int IDC_AUTO_TERMINATE = 101;
// support::ShellFolder index of the user's desktop.
const int USER_DESKTOP = 0;
const int USER_START_MENU = 2;
const wchar_t NOTHING_RUNNING[] = L"실행 중인 대상 없음";
const wchar_t ONE_TERMINATED[] = L"종료 요청 1개 · 종료 요청 누적 1회";
const wchar_t ONE_SO_FAR[] = L"실행 중인 대상 없음 · 종료 요청 누적 1회";

// The three status labels, each the control after its target's name.
std::array<std::wstring, 3> StatusTexts(const support::RunningTool& tool) {
    const wchar_t* const names[] = {L"GameHub", L"PromotionHub", L"Netplay"};
    std::array<std::wstring, 3> texts;
    int found = 0;
    HWND child = GetWindow(tool.Window(), GW_CHILD);
    while (child != NULL && found < 3) {
        HWND next = GetWindow(child, GW_HWNDNEXT);
        if (next != NULL && support::WindowText(child) == names[found]) {
            texts[found++] = support::WindowText(next);
        }
        child = next;
    }
    return texts;
}

bool WaitForStatus(const support::RunningTool& tool, int target, const std::wstring& text, DWORD timeoutMs) {
    return support::PumpUntil([&] { return StatusTexts(tool)[target] == text; }, timeoutMs);
}

void ExpectStatus(const RunningTool& tool, const std::array<std::wstring, 3>& expected) {
    const std::array<std::wstring, 3> shown = StatusTexts(tool);
    for (int target = 0; target < 3; ++target) {
        SCOPED_TRACE(target);
        EXPECT_EQ(expected[target], shown[target]);
    }
}

TEST(SweepEndToEnd, LaunchersRunningAtStartUpAreGoneBeforeTheMessageLoopRuns) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    support::FixtureProcess gameHub, netplay, ordinary;
    ASSERT_TRUE(gameHub.Start(scratch.Join(L"GameHub"), L"GameHub.exe"));
    ASSERT_TRUE(netplay.Start(scratch.Join(L"Netplay"), L"Netplay.exe"));
    ASSERT_TRUE(ordinary.Start(scratch.Join(L"Netplay"), L"NetplayChat.exe"));

    RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    // The first sweep runs before the first message is taken, so both have ended once the loop waits.
    EXPECT_TRUE(gameHub.WaitForExit(0)) << "GameHub still runs when the message loop waits for input";
    EXPECT_TRUE(netplay.WaitForExit(0)) << "Netplay still runs when the message loop waits for input";
    EXPECT_EQ(0u, gameHub.ExitCode());
    EXPECT_EQ(0u, netplay.ExitCode());
    EXPECT_TRUE(ordinary.IsRunning());
    // Read before the first tick (2 s) has rewritten the lines.
    ExpectStatus(tool, {ONE_TERMINATED, NOTHING_RUNNING, ONE_TERMINATED});
    EXPECT_TRUE(WaitForStatus(tool, 0, ONE_SO_FAR, 3000)) << "the next tick counts afresh";
}

TEST(SweepEndToEnd, ALauncherStartedWhileTheToolRunsEndsWithinTwoAndAHalfSeconds) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    ExpectStatus(tool, {NOTHING_RUNNING, NOTHING_RUNNING, NOTHING_RUNNING});

    support::FixtureProcess promotionHub;
    const DWORD started = GetTickCount();
    ASSERT_TRUE(promotionHub.Start(scratch.Join(L"Promo"), L"PromotionHub.exe"));
    ASSERT_TRUE(promotionHub.WaitForExit(2500)) << "still running 2.5 s after its start";
    const DWORD elapsed = GetTickCount() - started;
    EXPECT_EQ(0u, promotionHub.ExitCode());
    EXPECT_TRUE(WaitForStatus(tool, 1, ONE_TERMINATED, 1000))
        << "shown: " << testing::PrintToString(StatusTexts(tool)[1]);
    RecordProperty("terminated_after_ms", static_cast<int>(elapsed));
}

TEST(SweepEndToEnd, WithTheBoxUntickedALauncherRunsUntilTerminateNow) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    HWND box = GetDlgItem(tool.Window(), IDC_AUTO_TERMINATE);
    HWND terminateNow = GetDlgItem(tool.Window(), IDC_TERMINATE_NOW);
    ASSERT_NE(nullptr, box);
    ASSERT_NE(nullptr, terminateNow);
    SendMessageW(box, BM_CLICK, 0, 0);
    ASSERT_EQ(BST_UNCHECKED, SendMessageW(box, BM_GETCHECK, 0, 0));

    support::FixtureProcess netplay;
    ASSERT_TRUE(netplay.Start(scratch.Join(L"Flix"), L"AutoNetFlixLauncher.exe"));
    EXPECT_FALSE(netplay.WaitForExit(2600)) << "terminated although the box is unticked";
    ExpectStatus(tool, {NOTHING_RUNNING, NOTHING_RUNNING, NOTHING_RUNNING});

    // SendMessageW returns once the tool has handled the command, its sweep included.
    SendMessageW(terminateNow, BM_CLICK, 0, 0);
    EXPECT_TRUE(netplay.WaitForExit(1000)) << "still running after 지금 종료";
    EXPECT_EQ(0u, netplay.ExitCode());
    ExpectStatus(tool, {NOTHING_RUNNING, NOTHING_RUNNING, ONE_TERMINATED});
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(box, BM_GETCHECK, 0, 0));
}

// Launchers on a PC room's PC live under Korean folder and file names, behind Korean-named shortcuts.
// Wine's shell link hands a stored path back through the ANSI code page, so under Wine the Korean paths
// come back intact only under the Korean code page (949); Windows' keeps them in Unicode.
TEST(SweepEndToEnd, ALauncherKnownOnlyFromItsDesktopShortcutIsTerminated) {
    if (support::RealWine()) {
        ASSERT_EQ(949u, GetACP()) << "precondition: the prefix runs under the Korean locale";
    }
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring folder = scratch.Join(L"게임 허브");
    support::FixtureProcess launcher, sameNameElsewhere;
    ASSERT_TRUE(launcher.Start(folder, L"게임허브 클라이언트.exe"));
    ASSERT_TRUE(sameNameElsewhere.Start(scratch.Join(L"다른 폴더"), L"게임허브 클라이언트.exe"));
    // The tool started below reads the same HKCU, so it finds the shortcut on the redirected desktop.
    support::ShellFolderContents shortcuts;
    ASSERT_TRUE(shortcuts.Ready()) << "the user's desktop could not be redirected";
    ASSERT_TRUE(shortcuts.AddShortcut(USER_DESKTOP, L"게임 허브", folder + L"\\게임허브 클라이언트.exe"));

    RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    EXPECT_TRUE(launcher.WaitForExit(0)) << "the shortcut's executable still runs";
    EXPECT_EQ(0u, launcher.ExitCode());
    EXPECT_TRUE(sameNameElsewhere.IsRunning()) << "the same file name at another path is no target";
    ExpectStatus(tool, {ONE_TERMINATED, NOTHING_RUNNING, NOTHING_RUNNING});
}

TEST(SweepEndToEnd, AKoreanLauncherBehindAStartMenuShortcutIsTerminatedWhenItStartsLater) {
    if (support::RealWine()) {
        ASSERT_EQ(949u, GetACP()) << "precondition: the prefix runs under the Korean locale";
    }
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring folder = scratch.Join(L"프로모션허브");
    ASSERT_TRUE(support::CopyFixture(L"", folder + L"\\프로모션허브 런처.exe"));
    support::ShellFolderContents shortcuts;
    ASSERT_TRUE(shortcuts.Ready()) << "the user's desktop could not be redirected";
    ASSERT_TRUE(
        shortcuts.AddShortcut(USER_START_MENU, L"프로모션 허브", folder + L"\\프로모션허브 런처.exe"));

    RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    ExpectStatus(tool, {NOTHING_RUNNING, NOTHING_RUNNING, NOTHING_RUNNING});
    support::FixtureProcess launcher;
    ASSERT_TRUE(launcher.Start(folder, L"프로모션허브 런처.exe"));
    EXPECT_TRUE(launcher.WaitForExit(2500)) << "the Start-menu shortcut's executable still runs";
    EXPECT_EQ(0u, launcher.ExitCode());
    EXPECT_TRUE(WaitForStatus(tool, 1, ONE_TERMINATED, 1000))
        << "shown: " << testing::PrintToString(StatusTexts(tool)[1]);
}

} // namespace
