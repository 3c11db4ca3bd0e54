// The built QuillmoorControl.exe archiving and restoring a launcher with a Korean file name: terminated at
// start-up, moved into Quillmoor_Backup through the tool's own boxes, answered from this process, and
// moved back with auto-termination left off.
#include "tests/support/move_fixtures.h"
#include "tests/support/support.h"
#include "tests/support/tool_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

namespace {

// These numbers reach the tool as a WM_COMMAND id and through GetDlgItem, so they must equal the
// ids its window gives the checkbox and the two buttons.
const int IDC_AUTO_TERMINATE = 101;
const int IDC_ARCHIVE = 103;
const int IDC_RESTORE = 104;
const DWORD BOX_TIMEOUT_MS = 15000;

// Travels through EnumWindows as its LPARAM: the first two members are what to look for, `found`
// is the answer and must start false.
struct BoxSearch {
    DWORD processId;
    HWND owner;
    bool found;
};

// Matches a visible top-level window of the tool's process, owned by its main window, whose class
// is #32770, the system's dialog class that message boxes use. The class name is read before it is
// compared, so the uninitialised buffer is not looked at when GetClassNameW fails.
BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    BoxSearch* search = reinterpret_cast<BoxSearch*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    wchar_t className[16];
    if (processId == search->processId && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == search->owner && GetClassNameW(window, className, 16) != 0 &&
        lstrcmpW(className, L"#32770") == 0) {
        search->found = true;
        // Stops the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

bool IsBoxShown(const support::RunningTool& tool) {
    BoxSearch search = {tool.ProcessId(), tool.Window(), false};
    // The return value of EnumWindows cannot serve as the answer: it is FALSE both on an error and
    // when FindBox stops early. `found` tells them apart.
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitForBox(const support::RunningTool& tool) {
    return support::PumpUntil([&] { return IsBoxShown(tool); }, BOX_TIMEOUT_MS);
}

// Answers the next box of the tool's window and waits until it is gone, so that the next answer cannot
// go to the same box.
support::SeenMessageBox Answer(const support::RunningTool& tool, int button) {
    support::MessageBoxAnswerer answerer(tool.Window(), button, BOX_TIMEOUT_MS, tool.ProcessId());
    const support::SeenMessageBox seen = answerer.Result();
    support::PumpUntil([&] { return !IsBoxShown(tool); }, BOX_TIMEOUT_MS);
    return seen;
}

const wchar_t USUAL_HINT[] = L"최소화해도 작동하며, 창을 닫으면 자동 종료가 멈춥니다.";
const wchar_t AUTO_OFF_HINT[] = L"자동 종료가 꺼져 있습니다. 다시 켜려면 위의 체크 상자를 누르세요.";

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

bool HintComesToRead(HWND hint, const std::wstring& text) {
    return support::PumpUntil([&] { return support::WindowText(hint) == text; }, 5000);
}

// Asks the checkbox in the other process directly. BM_GETCHECK carries no pointers, so it works
// across the process boundary, and SendMessageW returns once the control has answered.
bool IsAutoTerminateChecked(const support::RunningTool& tool) {
    return SendMessageW(GetDlgItem(tool.Window(), IDC_AUTO_TERMINATE), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

TEST(ArchiveEndToEnd, AKoreanLauncherIsArchivedAndRestoredThroughTheToolsBoxes) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring folder = scratch.Join(L"게임\\게임허브");
    support::FixtureProcess launcher;
    ASSERT_TRUE(launcher.Start(folder, L"게임허브.exe"));
    const std::wstring imagePath = launcher.ImagePath();
    const std::wstring backupFolder = folder + L"\\Quillmoor_Backup";
    const std::wstring backupPath = backupFolder + L"\\게임허브.exe";
    std::string bytes;
    ASSERT_TRUE(support::ReadBytes(imagePath, &bytes));

    // The tool's boxes close at once instead of two seconds after each answer.
    support::UnmanagedWindows unmanaged(L"QuillmoorControl.exe");
    ASSERT_TRUE(unmanaged.Applied());
    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput());
    ASSERT_TRUE(launcher.WaitForExit(0)) << "the start-up sweep did not end the launcher";
    ASSERT_TRUE(IsAutoTerminateChecked(tool));
    HWND hint = HintLabelOf(tool.Window());
    ASSERT_NE(nullptr, hint);
    EXPECT_EQ(USUAL_HINT, support::WindowText(hint));

    // Posted, not sent: the command runs its boxes inside the tool's own message loop.
    ASSERT_TRUE(PostMessageW(tool.Window(), WM_COMMAND, IDC_ARCHIVE, 0));
    ASSERT_TRUE(WaitForBox(tool));
    // The timer keeps sweeping under the open question.
    support::FixtureProcess promotionHub;
    ASSERT_TRUE(promotionHub.Start(scratch.Join(L"Promo"), L"PromotionHub.exe"));
    EXPECT_TRUE(promotionHub.WaitForExit(3500)) << "no sweep ran while the archive question was open";
    std::string promotionBytes;
    ASSERT_TRUE(support::ReadBytes(promotionHub.ImagePath(), &promotionBytes));
    const support::SeenMessageBox question = Answer(tool, IDYES);
    ASSERT_TRUE(question.seen) << "no archive question";
    EXPECT_EQ(L"실행 파일 보관", question.caption);
    EXPECT_EQ(
        L"매장 허락을 받은 경우에만 진행하세요. GameHub 실행 파일을 옮기면 원래 경로에서 실행할 수 "
        L"없습니다.\n\n"
        L"현재 위치\n" +
            imagePath + L"\n\n보관 위치\n" + backupPath +
            L"\n\n이 도구를 닫은 뒤에는 탐색기에서 보관한 EXE를 한 단계 위 폴더로 옮겨 복원할 수 있습니다. "
            L"옮길까요?",
        question.text);
    EXPECT_EQ(IDNO, question.defaultButton);
    const support::SeenMessageBox summary = Answer(tool, IDOK);
    ASSERT_TRUE(summary.seen) << "no summary";
    EXPECT_EQ(L"실행 파일 1개를 보관했습니다. 이 도구가 열려 있는 동안 ‘원위치 복원’으로 되돌릴 수 있습니다. "
              L"도구를 "
              L"닫은 뒤에는 Quillmoor_Backup의 EXE를 한 단계 위 폴더로 옮기세요.",
              summary.text);
    EXPECT_FALSE(support::FileExists(imagePath)) << "still at its original path";
    std::string moved;
    ASSERT_TRUE(support::ReadBytes(backupPath, &moved)) << "not in the backup folder";
    EXPECT_EQ(bytes, moved);
    EXPECT_TRUE(IsAutoTerminateChecked(tool)) << "archiving leaves auto-termination as it was";

    // A restore answered No moves nothing and switches auto-termination back on.
    ASSERT_TRUE(PostMessageW(tool.Window(), WM_COMMAND, IDC_RESTORE, 0));
    ASSERT_TRUE(WaitForBox(tool));
    EXPECT_FALSE(IsAutoTerminateChecked(tool)) << "auto-termination runs during the restore question";
    EXPECT_TRUE(Answer(tool, IDNO).seen);
    EXPECT_TRUE(support::PumpUntil([&] { return IsAutoTerminateChecked(tool); }, 5000))
        << "auto-termination stays off after a restore that moved nothing";
    EXPECT_FALSE(IsBoxShown(tool)) << "a closing box after every answer No";
    EXPECT_TRUE(HintComesToRead(hint, USUAL_HINT)) << "after a restore that moved nothing";
    EXPECT_TRUE(support::FileExists(backupPath));

    ASSERT_TRUE(PostMessageW(tool.Window(), WM_COMMAND, IDC_RESTORE, 0));
    const support::SeenMessageBox restore = Answer(tool, IDYES);
    ASSERT_TRUE(restore.seen) << "no restore question";
    EXPECT_EQ(L"실행 파일 복원", restore.caption);
    EXPECT_EQ(L"GameHub 실행 파일을 원래 위치로 되돌릴까요?\n\n현재 위치\n" + backupPath +
                  L"\n\n복원 위치\n" + imagePath,
              restore.text);
    const support::SeenMessageBox restored = Answer(tool, IDOK);
    ASSERT_TRUE(restored.seen) << "no restore summary";
    EXPECT_EQ(L"실행 파일 1개를 원래 위치로 복원했습니다. 자동 종료를 껐습니다. 다시 켜려면 ‘자동 종료 유지 "
              L"(2초마다 확인)’ 체크 상자를 누르세요.",
              restored.text);
    std::string back;
    ASSERT_TRUE(support::ReadBytes(imagePath, &back)) << "not back at its original path";
    EXPECT_EQ(bytes, back);
    EXPECT_FALSE(support::FileExists(backupPath));
    const DWORD backupAttributes = GetFileAttributesW(backupFolder.c_str());
    EXPECT_TRUE(backupAttributes != INVALID_FILE_ATTRIBUTES &&
                (backupAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        << "the backup folder stays";
    EXPECT_TRUE(support::PumpUntil([&] { return !IsAutoTerminateChecked(tool); }, 5000))
        << "auto-termination is still on after a restore that moved a file";
    EXPECT_TRUE(HintComesToRead(hint, AUTO_OFF_HINT)) << "the hint line reads as if auto-termination were on";
    const std::map<std::wstring, std::string> expected = {{L"게임\\", ""},
                                                          {L"게임\\게임허브\\", ""},
                                                          {L"게임\\게임허브\\Quillmoor_Backup\\", ""},
                                                          {L"게임\\게임허브\\게임허브.exe", bytes},
                                                          {L"Promo\\", ""},
                                                          {L"Promo\\PromotionHub.exe", promotionBytes}};
    EXPECT_TRUE(expected == support::TreeState(scratch.Path()))
        << "something else changed in the scratch tree";
}

} // namespace
