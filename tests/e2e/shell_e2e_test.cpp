// The built QuillmoorControl.exe started as a user starts it and driven from this process: its window,
// a second start, and closing.
#include "tests/support/support.h"
#include "tests/support/tool_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using support::RunningTool;
using support::TOOL_EXIT_TIMEOUT_MS;
using support::TOOL_START_TIMEOUT_MS;
using support::TOOL_WINDOW_CLASS;

std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != NULL; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

BOOL CALLBACK CountToolWindow(HWND window, LPARAM parameter) {
    wchar_t name[64];
    if (GetClassNameW(window, name, 64) != 0 && lstrcmpW(name, TOOL_WINDOW_CLASS) == 0) {
        ++*reinterpret_cast<int*>(parameter);
    }
    return TRUE;
}

int ToolWindowCount() {
    int count = 0;
    EnumWindows(CountToolWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

bool WaitUntil(bool (*done)(HWND), HWND window, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done(window)) {
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

TEST(ShellEndToEnd, StartsWithItsWindowAndControls) {
    RunningTool tool;
    ASSERT_TRUE(tool.Start());
    HWND window = tool.WaitForWindow();
    ASSERT_NE(nullptr, window) << "no visible window of class QuillmoorControl.Main.1";
    EXPECT_EQ(L"PC방 런처 관리", support::WindowText(window));
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(640, client.right - client.left);
    EXPECT_EQ(380, client.bottom - client.top);

    // Once the tool waits for input, the message loop runs: the first sweep has written the labels and the
    // timer has been started.
    EXPECT_EQ(0u, WaitForInputIdle(tool.Process(), TOOL_START_TIMEOUT_MS));
    const wchar_t* const texts[] = {
        L"런처 관리 센터",
        L"GameHub",
        nullptr,
        L"PromotionHub",
        nullptr,
        L"Netplay",
        nullptr,
        L"자동 종료 유지 (2초마다 확인)",
        L"최소화해도 작동하며, 창을 닫으면 자동 종료가 멈춥니다.",
        L"지금 종료",
        L"실행 파일 보관…",
        L"원위치 복원…",
        L"프로그램 제거…",
        L"",
        L"",
        L"",
        L"",
        L"",
    };
    std::vector<HWND> children = Children(window);
    ASSERT_EQ(std::size(texts), children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        std::wstring text = support::WindowText(children[i]);
        if (texts[i] != nullptr) {
            EXPECT_EQ(texts[i], text);
        } else {
            EXPECT_NE(L"확인 중…", text) << "a status label still shows its first text";
        }
    }
    EXPECT_EQ(BST_CHECKED, SendMessageW(GetDlgItem(window, 101), BM_GETCHECK, 0, 0)) << "auto-termination on";
}

// The window's class carries the tool's icon. Wine's GetClassLongPtrW answers 0 for the class of
// another process's window, so under Wine only the resource test sees them.
TEST(ShellEndToEnd, TheWindowClassCarriesTheIcon) {
    if (support::RealWine()) {
        GTEST_SKIP() << "Wine's GetClassLongPtrW(GCLP_HICON) answers 0 for another process's window";
    }
    RunningTool tool;
    ASSERT_TRUE(tool.Start());
    HWND window = tool.WaitForWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_NE(0u, GetClassLongPtrW(window, GCLP_HICON)) << "the class has no icon";
}

TEST(ShellEndToEnd, SecondStartBringsTheFirstWindowForwardAndEndsWithZero) {
    struct Row {
        const char* comment;
        bool minimise;
    } const rows[] = {
        {"first window minimised: restored and brought forward", true},
        {"first window behind another one: brought forward", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        RunningTool first;
        ASSERT_TRUE(first.Start());
        HWND window = first.WaitForWindow();
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(0u, WaitForInputIdle(first.Process(), TOOL_START_TIMEOUT_MS));
        if (row.minimise) {
            ShowWindow(window, SW_MINIMIZE);
            ASSERT_TRUE(WaitUntil([](HWND w) { return IsIconic(w) != FALSE; }, window, 5000));
        }
        // Wine leaves a minimised window in the foreground: another window takes it, so that bringing the
        // tool forward can be seen.
        support::ForegroundWindow other;
        ASSERT_TRUE(WaitUntil([](HWND w) { return GetForegroundWindow() == w; }, other.Handle(), 5000));

        RunningTool second;
        ASSERT_TRUE(second.Start());
        ASSERT_TRUE(second.WaitForExit(TOOL_EXIT_TIMEOUT_MS)) << "the second copy keeps running";
        EXPECT_EQ(0u, second.ExitCode());
        EXPECT_TRUE(WaitUntil([](HWND w) { return IsIconic(w) == FALSE; }, window, 5000))
            << "still minimised";
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_TRUE(WaitUntil([](HWND w) { return GetForegroundWindow() == w; }, window, 5000))
            << "not brought to the front";
        EXPECT_EQ(1, ToolWindowCount()) << "the second copy made a window of its own";
        EXPECT_FALSE(first.WaitForExit(0)) << "the first copy must keep running";
    }
}

TEST(ShellEndToEnd, ClosingTheWindowEndsTheProcessWithZero) {
    RunningTool tool;
    ASSERT_TRUE(tool.Start());
    HWND window = tool.WaitForWindow();
    ASSERT_NE(nullptr, window);
    ASSERT_EQ(0u, WaitForInputIdle(tool.Process(), TOOL_START_TIMEOUT_MS));
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    ASSERT_TRUE(tool.WaitForExit(TOOL_EXIT_TIMEOUT_MS)) << "still running after WM_CLOSE";
    EXPECT_EQ(0u, tool.ExitCode());
    EXPECT_FALSE(IsWindow(window));

    // The mutex went with the process: the next start is a first instance again.
    RunningTool next;
    ASSERT_TRUE(next.Start());
    EXPECT_NE(nullptr, next.WaitForWindow());
}

} // namespace
