// What the worker posts to the window about the run of the uninstallers: one message per change of what
// is waited for, the end of the run, and nothing outside a run.
#include "uninstall/uninstall.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The WM_UNINSTALL_WAIT messages posted so far, taken from the queue: "kind,target,position/count" or
// "end", and "to the thread" for one posted without a window.
std::vector<std::string> TakeWaitMessages(HWND window) {
    std::vector<std::string> taken;
    MSG message;
    while (PeekMessageW(&message, window, WM_UNINSTALL_WAIT, WM_UNINSTALL_WAIT, PM_REMOVE)) {
        if (message.lParam == 0) {
            taken.push_back(message.wParam == 0 ? "end"
                                                : "end with wParam " + std::to_string(message.wParam));
            continue;
        }
        taken.push_back(
            std::to_string(LOWORD(message.wParam)) + "," + std::to_string(HIWORD(message.wParam)) + "," +
            std::to_string(LOWORD(message.lParam)) + "/" + std::to_string(HIWORD(message.lParam)));
    }
    while (
        PeekMessageW(&message, reinterpret_cast<HWND>(-1), WM_UNINSTALL_WAIT, WM_UNINSTALL_WAIT, PM_REMOVE)) {
        taken.push_back("to the thread");
    }
    return taken;
}

class UninstallProgress : public testing::Test {
  protected:
    void SetUp() override {
        window_ = CreateWindowExW(0, L"STATIC", L"progress", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                                  GetModuleHandleW(NULL), NULL);
        ASSERT_NE(nullptr, window_);
        TakeWaitMessages(window_);
    }
    void TearDown() override {
        EndUninstallerWaits();
        TakeWaitMessages(window_);
        DestroyWindow(window_);
    }
    HWND window_ = NULL;
};

TEST_F(UninstallProgress, EachChangeIsPostedOnceAndTheEndOfTheRunLast) {
    const std::string U = std::to_string(WAIT_FOR_UNINSTALLER);
    const std::string C = std::to_string(WAIT_FOR_COPY);
    BeginUninstallerWaits(window_, 0, 1, 2);
    ReportUninstallWait(WAIT_FOR_UNINSTALLER, L""); // what the run waits for already
    EXPECT_EQ((std::vector<std::string>{U + ",0,1/2"}), TakeWaitMessages(window_)) << "GameHub started";

    ReportUninstallWait(WAIT_FOR_COPY, L"");
    ReportUninstallWait(WAIT_FOR_COPY, L""); // the wait reports it at every look
    EXPECT_EQ((std::vector<std::string>{C + ",0,1/2"}), TakeWaitMessages(window_)) << "GameHub handed over";

    BeginUninstallerWaits(window_, 1, 2, 2);
    EXPECT_EQ((std::vector<std::string>{U + ",1,2/2"}), TakeWaitMessages(window_)) << "PromotionHub started";
    ReportUninstallWait(WAIT_FOR_COPY, L"");
    ReportUninstallWait(WAIT_FOR_UNINSTALLER, L"");
    EXPECT_EQ((std::vector<std::string>{C + ",1,2/2", U + ",1,2/2"}), TakeWaitMessages(window_))
        << "every change";

    EndUninstallerWaits();
    EXPECT_EQ((std::vector<std::string>{"end"}), TakeWaitMessages(window_));
    ReportUninstallWait(WAIT_FOR_COPY, L"");
    EndUninstallerWaits();
    EXPECT_EQ((std::vector<std::string>{}), TakeWaitMessages(window_)) << "nothing after the run";
}

TEST_F(UninstallProgress, AWaitOutsideARunPostsNothing) {
    ReportUninstallWait(WAIT_FOR_UNINSTALLER, L"");
    ReportUninstallWait(WAIT_FOR_COPY, L"");
    EndUninstallerWaits();
    EXPECT_EQ((std::vector<std::string>{}), TakeWaitMessages(window_));
}

} // namespace
