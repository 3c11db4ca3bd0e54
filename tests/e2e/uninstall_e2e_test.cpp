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

TEST(UninstallEndToEnd, RunsBothUninstallersAndUnlocksTheWindow) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring gameHub = scratch.Join(L"GameHub\\unins000.exe");
    const std::wstring promotionHub = scratch.Join(L"PromotionHub\\uninstall.exe");
    // Each copy gets a folder of its own, so ReadLog can tell the two runs apart by folder.
    ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", gameHub));
    ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", promotionHub));
    UninstallEntries entries;
    // The two entries differ on purpose. The last argument, given only here, shows up in brackets
    // on the GameHub line of the summary, and the exit codes 0 and 1 lead to different lines in
    // the outcome box.
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub 1.0",
                            L"\"" + gameHub + L"\" /exit=0", L"퀼무어"));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"프로모션 허브",
                            L"\"" + promotionHub + L"\" /exit=1"));

    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    HWND window = tool.Window();
    HWND uninstallButton = GetDlgItem(window, 102);
    HWND autoTerminate = GetDlgItem(window, 101);
    ASSERT_NE(nullptr, uninstallButton);
    // Auto-termination has to be on at the start, or finding it off during the run and on again
    // afterwards would show nothing.
    ASSERT_EQ(BST_CHECKED, SendMessageW(autoTerminate, BM_GETCHECK, 0, 0));

    {
        // The answerer must be in place before the click: SendMessageW returns only when the tool
        // has handled it, and the summary box is open during that time.
        support::MessageBoxAnswerer summary(window, IDYES, RUN_TIMEOUT_MS, tool.ProcessId());
        SendMessageW(uninstallButton, BM_CLICK, 0, 0);
        const support::SeenMessageBox& seen = summary.Result();
        ASSERT_TRUE(seen.seen) << "no summary box";
        EXPECT_EQ(L"GameHub · PromotionHub 제거", seen.caption);
        EXPECT_EQ(L"GameHub  ·  제거기 있음  (퀼무어)\nPromotionHub  ·  제거기 있음\n"
                  L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?",
                  seen.text);
        // No is the default, so a stray Enter does not start the uninstallers.
        EXPECT_EQ(IDNO, seen.defaultButton);
    }
    // Checked before the outcome box has an answerer, while the run is not yet concluded.
    EXPECT_FALSE(IsWindowEnabled(uninstallButton)) << "locked while the worker runs";
    EXPECT_EQ(BST_UNCHECKED, SendMessageW(autoTerminate, BM_GETCHECK, 0, 0));

    {
        // IDNO declines the offer to open the list of installed apps, so the test leaves no
        // further window behind.
        support::MessageBoxAnswerer outcome(window, IDNO, RUN_TIMEOUT_MS, tool.ProcessId());
        const support::SeenMessageBox& seen = outcome.Result();
        ASSERT_TRUE(seen.seen) << "no outcome box";
        EXPECT_EQ(L"GameHub · PromotionHub 제거", seen.caption);
        // Exit code 0 is reported as an uninstaller that ended, exit code 1 as a result the user
        // has to check.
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

    // Polled, because the tool unlocks in its own process some time after the box is answered.
    EXPECT_TRUE(WaitUntilEnabled(uninstallButton, 10000)) << "the window stayed locked";
    EXPECT_EQ(BST_CHECKED, SendMessageW(autoTerminate, BM_GETCHECK, 0, 0)) << "auto-termination resumed";
}

} // namespace
