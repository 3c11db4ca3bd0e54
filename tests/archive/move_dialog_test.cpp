// The archive and restore dialogs as the user meets them: real message boxes owned by a window of this
// process, read and answered by a test thread, moving real files in scratch folders directly under C:\.
// Every conversation ends with the state of the whole scratch tree.
#include "archive/move.h"
#include "sweep/sweep.h"

#include "tests/support/move_fixtures.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using State = std::map<std::wstring, std::string>;
using support::BoxIcon;
using support::SeenMessageBox;

// Expected wording is written out in full and compared exactly, so a change of one character in a
// dialog's text fails these tests.
const wchar_t ARCHIVE_CAPTION_TEXT[] = L"실행 파일 보관";
const wchar_t RESTORE_CAPTION_TEXT[] = L"실행 파일 복원";
const wchar_t ARCHIVE_NOTHING[] =
    L"이번 실행에서 종료와 파일 위치를 모두 확인한 대상이 없습니다. 대상이 떠 있을 때 "
    L"‘지금 종료’를 누른 다음 다시 시도하세요.";
const wchar_t RESTORE_NOTHING[] =
    L"이번 실행에서 보관한 파일이 없습니다. 이전 실행에서 보관한 EXE는 설치 폴더의 "
    L"Quillmoor_Backup에서 한 단계 위로 옮기면 됩니다.";
const wchar_t BACKUP_FOLDER_REASON[] = L"보관 폴더가 사용 중이거나 일반 로컬 폴더인지 확인할 수 없습니다.";
// OwnerProc sweeps for this id alone; another timer on the window is swallowed without a sweep.
const UINT SWEEP_TIMER_ID = 77;
// Values from WM_APP upward are reserved for an application's own messages, so these two cannot
// collide with a system message that the box's modal loop dispatches.
const UINT WM_ARCHIVE_AGAIN = WM_APP + 1;
const UINT WM_RESTORE_AGAIN = WM_APP + 2;

// Builds the whole archive question for an exact comparison. Both paths are full file paths:
// `backup` ends in the EXE's name, not in the backup folder.
std::wstring ArchiveQuestion(const std::wstring& name, const std::wstring& current,
                             const std::wstring& backup) {
    return L"매장 허락을 받은 경우에만 진행하세요. " + name +
           L" 실행 파일을 옮기면 원래 경로에서 실행할 수 없습니다.\n\n현재 위치\n" + current +
           L"\n\n보관 위치\n" + backup +
           L"\n\n이 도구를 닫은 뒤에는 탐색기에서 보관한 EXE를 한 단계 위 폴더로 옮겨 복원할 수 있습니다. "
           L"옮길까요?";
}

// The backup path comes first here, because on a restore it is where the file is now. Swapping the
// two arguments still compiles but expects the wrong question.
std::wstring RestoreQuestion(const std::wstring& name, const std::wstring& backup,
                             const std::wstring& original) {
    return name + L" 실행 파일을 원래 위치로 되돌릴까요?\n\n현재 위치\n" + backup + L"\n\n복원 위치\n" +
           original;
}

// The count is that of files really moved, not of questions asked: one failure and two moves give
// ArchiveSummary(2).
std::wstring ArchiveSummary(int moved) {
    return L"실행 파일 " + std::to_wstring(moved) +
           L"개를 보관했습니다. 이 도구가 열려 있는 동안 ‘원위치 복원’으로 되돌릴 수 있습니다. 도구를 닫은 "
           L"뒤에는 "
           L"Quillmoor_Backup의 EXE를 한 단계 위 폴더로 옮기세요.";
}

std::wstring RestoreSummary(int moved) {
    return L"실행 파일 " + std::to_wstring(moved) +
           L"개를 원래 위치로 복원했습니다. 자동 종료를 껐습니다. 다시 켜려면 ‘자동 종료 유지 (2초마다 "
           L"확인)’ 체크 "
           L"상자를 누르세요.";
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// ---- The owner window: sweeps on its timer and starts a second dialog on request, as the main window
// ---- would while a box of the first is open.

struct OwnerLog {
    // The window's thread writes these fields while the thread answering the boxes may be polling
    // them, hence volatile LONG and the Interlocked calls.
    volatile LONG ticks = 0;
    // -1 means that no tick has come yet; a tick stores MoveInProgress, which the tests see as 0
    // or 1.
    volatile LONG flagSeenByTick = -1;
    volatile LONG archiveAgainDone = 0;
    // Starts at -1 because 0 is the awaited answer: a refused restore moves no file. With 0 as the
    // start, a request that never ran would look like a refusal.
    volatile LONG restoreAgainResult = -1;
};
// Global because the window procedure receives no pointer to the test. SetUp resets it, so nothing
// carries over from one test to the next.
OwnerLog Log;

// Runs on the thread that created the window, which is also the one blocked inside the dialog. Its
// messages get here during a dialog only because the message box's modal loop dispatches them.
LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == SWEEP_TIMER_ID) {
            // Read before the sweep, so the log holds the flag under which that sweep ran. Later
            // ticks overwrite earlier ones.
            Log.flagSeenByTick = MoveInProgress;
            SweepTargets();
            InterlockedIncrement(&Log.ticks);
        }
        return 0;
    case WM_ARCHIVE_AGAIN:
        // Called from within the first dialog's modal loop. If this call opened a box of its own
        // it would not return until that was answered, so the flag set after it reports that the
        // call came back.
        ArchiveExecutables(window);
        InterlockedExchange(&Log.archiveAgainDone, 1);
        return 0;
    case WM_RESTORE_AGAIN:
        InterlockedExchange(&Log.restoreAgainResult, RestoreExecutables(window));
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Creates a window that is never shown, since WS_VISIBLE is absent; timers and posted messages
// reach it all the same. Returns NULL on failure, which SetUp checks.
HWND CreateOwner() {
    // Kept across tests, because registering the same class name twice in one process fails. A
    // failed registration leaves 0 here and is tried again by the next call.
    static ATOM registered = 0;
    if (registered == 0) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = OwnerProc;
        windowClass.hInstance = GetModuleHandleW(NULL);
        windowClass.lpszClassName = L"QcMoveDialogOwner";
        registered = RegisterClassW(&windowClass);
    }
    return CreateWindowExW(0, L"QcMoveDialogOwner", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                           GetModuleHandleW(NULL), NULL);
}

// Polls every 10 ms and returns false on timeout. It pumps no messages, so it must not run on the
// owner window's thread: the handler that sets the value could then never run.
bool WaitFor(volatile LONG* value, LONG expected, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    // Exchanging 0 for 0 never changes the value; it is an atomic read.
    while (InterlockedCompareExchange(value, 0, 0) != expected) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, or 32 ms.
        if (GetTickCount() - start >= timeoutMs) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

// ---- Launchers registered in folders of one scratch tree --------------------------------------------------

struct Launcher {
    // One registered file together with the places where an archive is expected to put it. The
    // backup paths are only computed; AddLauncher does not create that folder.
    std::wstring imagePath;
    std::wstring backupFolder;
    std::wstring backupPath;
    // Made from the file's relative path, so launchers with different ASCII paths differ in
    // content and a mix-up of two files shows in the tree comparison.
    std::string bytes;
};

class MoveDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The register is a process-wide global. Clearing it makes the first launcher a test adds
        // entries[0], which the tests index directly.
        std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
        MoveInProgress = 0;
        Log = OwnerLog();
        // A failed ASSERT here skips the test body, but TearDown still runs, then with owner_ at
        // NULL.
        ASSERT_TRUE(scratch_.Created());
        owner_ = CreateOwner();
        ASSERT_NE(nullptr, owner_);
    }
    void TearDown() override {
        // Must happen on the thread that created the window; Windows refuses DestroyWindow from
        // another one.
        DestroyWindow(owner_);
        std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
        MoveInProgress = 0;
    }

    // A file at scratch\folder\fileName, registered under `target` as a sweep would register it.
    Launcher AddLauncher(const std::wstring& folder, const std::wstring& fileName, TargetIndex target) {
        Launcher launcher;
        launcher.imagePath = scratch_.Join(folder + L"\\" + fileName);
        launcher.bytes = "MZ " + Narrow(folder + L"\\" + fileName);
        // EXPECT instead of ASSERT, because ASSERT can only be used in a function returning void.
        // After a failed step the launcher is still returned and the test goes on.
        EXPECT_TRUE(scratch_.MakeFolder(folder));
        EXPECT_TRUE(support::WriteBytes(launcher.imagePath, launcher.bytes));
        // Taken before the call so that growth by exactly one proves the file was registered; a
        // refused file would leave the count as it was and shift the entries the tests look at.
        const LONG count = TerminatedExecutables.count;
        RecordTerminatedExecutable(target, launcher.imagePath.c_str());
        EXPECT_EQ(count + 1, TerminatedExecutables.count) << "not registered";
        // Worked out here independently of FormBackupPaths: Promo\PromotionHub.exe is expected at
        // Promo\Quillmoor_Backup\PromotionHub.exe.
        launcher.backupFolder = scratch_.Join(folder + L"\\Quillmoor_Backup");
        launcher.backupPath = launcher.backupFolder + L"\\" + fileName;
        return launcher;
    }

    // Turns a full path into a State key by cutting the scratch path and the one backslash after
    // it. The path must lie below the scratch folder; for the folder itself substr would throw.
    std::wstring Relative(const std::wstring& path) const {
        return path.substr(scratch_.Path().size() + 1);
    }
    // Keys are relative to the scratch folder; a folder's key ends in a backslash and has an empty
    // value, a file's value is its bytes.
    State Now() const {
        return support::TreeState(scratch_.Path());
    }
    // Applies to an expected state what one archive should do on disk: the original disappears,
    // the backup folder appears, and the file is in it with its bytes unchanged.
    void MarkArchived(State* state, const Launcher& launcher) const {
        state->erase(Relative(launcher.imagePath));
        (*state)[Relative(launcher.backupFolder) + L"\\"] = "";
        (*state)[Relative(launcher.backupPath)] = launcher.bytes;
    }
    // The backup folder's key is left in place: a restore takes the file out but is expected to
    // leave the empty folder behind.
    void MarkRestored(State* state, const Launcher& launcher) const {
        state->erase(Relative(launcher.backupPath));
        (*state)[Relative(launcher.imagePath)] = launcher.bytes;
    }

    // Runs one dialog with the answers given; every box it shows is returned.
    LONG Converse(int direction, std::vector<int> answers, std::vector<SeenMessageBox>* boxes,
                  std::function<void(size_t, const SeenMessageBox&)> onBox = nullptr) {
        // Has to exist before the dialog starts, because the dialog blocks this thread until its
        // boxes are answered from another one. The answers are used in the order of the boxes, so
        // they must also cover failure and summary boxes.
        support::BoxConversation conversation(owner_, std::move(answers), std::move(onBox));
        // Returns the number of files moved. A direction other than MOVE_ARCHIVE is taken as a
        // restore.
        const LONG moved =
            direction == MOVE_ARCHIVE ? RunMoveDialog(owner_, MOVE_ARCHIVE) : RestoreExecutables(owner_);
        *boxes = conversation.Finish();
        return moved;
    }

    support::TempFolder scratch_{L"C:"};
    HWND owner_ = NULL;
};

// Compares in both directions and goes on after a mismatch, so one run names each missing, changed
// and unexpected item instead of just saying that two maps differ.
void ExpectStates(const State& expected, const State& actual) {
    EXPECT_EQ(expected.size(), actual.size());
    for (const auto& item : expected) {
        auto found = actual.find(item.first);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing: " << Narrow(item.first);
        } else {
            EXPECT_EQ(item.second, found->second) << Narrow(item.first);
        }
    }
    for (const auto& item : actual) {
        EXPECT_NE(0u, expected.count(item.first)) << "unexpected: " << Narrow(item.first);
    }
}

// The default button is part of the check because it decides what a bare Enter does: with No as
// the default it moves nothing.
void ExpectQuestion(const SeenMessageBox& box, HWND owner, const wchar_t* caption, const std::wstring& text) {
    EXPECT_EQ(text, box.text);
    EXPECT_EQ(caption, box.caption);
    EXPECT_EQ(owner, box.owner);
    EXPECT_EQ(BoxIcon::Question, box.icon);
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), box.buttons);
    EXPECT_EQ(IDNO, box.defaultButton) << "No is the default";
}

// Serves both the summaries and the nothing-to-do messages. With OK as the single button there is
// no default to check.
void ExpectInformation(const SeenMessageBox& box, HWND owner, const wchar_t* caption,
                       const std::wstring& text) {
    EXPECT_EQ(text, box.text);
    EXPECT_EQ(caption, box.caption);
    EXPECT_EQ(owner, box.owner);
    EXPECT_EQ(BoxIcon::Information, box.icon);
    EXPECT_EQ(std::vector<int>{IDOK}, box.buttons);
}

// ---- Conversations --------------------------------------------------------------------------------------

TEST_F(MoveDialogTest, NothingToOfferSaysHowToGetThere) {
    std::vector<SeenMessageBox> boxes;
    // -1 is neither state of the flag, so a box that never appeared cannot pass for one seen with
    // the flag set.
    LONG flagWhileOpen = -1;
    auto readFlag = [&](size_t, const SeenMessageBox&) { flagWhileOpen = MoveInProgress; };
    EXPECT_EQ(0, Converse(MOVE_ARCHIVE, {IDOK}, &boxes, readFlag));
    ASSERT_EQ(1u, boxes.size());
    ExpectInformation(boxes[0], owner_, ARCHIVE_CAPTION_TEXT, ARCHIVE_NOTHING);
    EXPECT_EQ(1, flagWhileOpen) << "MoveInProgress is set while the box is open";
    EXPECT_EQ(0, MoveInProgress);

    // An entry that is not archived is nothing to restore.
    const Launcher launcher = AddLauncher(L"GameHub", L"GameHub.exe", 0);
    const State before = Now();
    // Reset, or the 1 left from the archive dialog would satisfy the check of the restore dialog.
    flagWhileOpen = -1;
    EXPECT_EQ(0, Converse(MOVE_RESTORE, {IDOK}, &boxes, readFlag));
    ASSERT_EQ(1u, boxes.size());
    ExpectInformation(boxes[0], owner_, RESTORE_CAPTION_TEXT, RESTORE_NOTHING);
    EXPECT_EQ(1, flagWhileOpen);
    EXPECT_EQ(0, MoveInProgress);
    ExpectStates(before, Now());
}

TEST_F(MoveDialogTest, OneLauncherArchivedRestoredAndOfferedAgain) {
    const Launcher launcher = AddLauncher(L"Promo", L"PromotionHub.exe", 1);
    // Carried through the whole test and edited after each step, so each comparison covers the sum
    // of all moves so far, not just the last one.
    State expected = Now();
    std::vector<SeenMessageBox> boxes;

    EXPECT_EQ(1, Converse(MOVE_ARCHIVE, {IDYES, IDOK}, &boxes));
    ASSERT_EQ(2u, boxes.size());
    ExpectQuestion(boxes[0], owner_, ARCHIVE_CAPTION_TEXT,
                   ArchiveQuestion(L"PromotionHub", launcher.imagePath, launcher.backupPath));
    ExpectInformation(boxes[1], owner_, ARCHIVE_CAPTION_TEXT, ArchiveSummary(1));
    // This mark decides which dialog offers the entry: at 1 the restore dialog asks about it, at 0
    // the archive dialog does.
    EXPECT_EQ(1u, TerminatedExecutables.entries[0].archived);
    MarkArchived(&expected, launcher);
    ExpectStates(expected, Now());

    EXPECT_EQ(1, Converse(MOVE_RESTORE, {IDYES, IDOK}, &boxes));
    ASSERT_EQ(2u, boxes.size());
    ExpectQuestion(boxes[0], owner_, RESTORE_CAPTION_TEXT,
                   RestoreQuestion(L"PromotionHub", launcher.backupPath, launcher.imagePath));
    ExpectInformation(boxes[1], owner_, RESTORE_CAPTION_TEXT, RestoreSummary(1));
    EXPECT_EQ(0u, TerminatedExecutables.entries[0].archived);
    MarkRestored(&expected, launcher);
    ExpectStates(expected, Now());

    // Offered again; No moves nothing and shows no closing box.
    EXPECT_EQ(0, Converse(MOVE_ARCHIVE, {IDNO}, &boxes));
    ASSERT_EQ(1u, boxes.size());
    ExpectQuestion(boxes[0], owner_, ARCHIVE_CAPTION_TEXT,
                   ArchiveQuestion(L"PromotionHub", launcher.imagePath, launcher.backupPath));
    EXPECT_EQ(0u, TerminatedExecutables.entries[0].archived);
    // The expected tree still contains the empty backup folder from the first round; declining
    // must not remove it.
    ExpectStates(expected, Now());
}

TEST_F(MoveDialogTest, EveryAnswerNoMovesNothingAndShowsNoClosingBox) {
    // A braced list is evaluated from left to right, so the launchers are registered in array
    // order and launchers[i] matches entries[i] and boxes[i].
    const Launcher launchers[] = {AddLauncher(L"GameHub", L"GameHub.exe", 0),
                                  AddLauncher(L"Promo", L"Promotion Hub.exe", 1),
                                  AddLauncher(L"Flix", L"AutoNetFlixLauncher.exe", 2)};
    // The question shows the target's fixed name, chosen by its index, not the file's name:
    // AutoNetFlixLauncher.exe under target 2 is called NETPLAY.
    const wchar_t* const names[] = {L"GameHub", L"PromotionHub", L"NETPLAY"};
    const State before = Now();
    std::vector<SeenMessageBox> boxes;
    EXPECT_EQ(0, Converse(MOVE_ARCHIVE, {IDNO, IDNO, IDNO}, &boxes));
    ASSERT_EQ(3u, boxes.size()) << "one question per entry, in register order, and nothing after";
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectQuestion(boxes[i], owner_, ARCHIVE_CAPTION_TEXT,
                       ArchiveQuestion(names[i], launchers[i].imagePath, launchers[i].backupPath));
        EXPECT_EQ(0u, TerminatedExecutables.entries[i].archived);
    }
    EXPECT_EQ(0, MoveInProgress);
    ExpectStates(before, Now());
}

TEST_F(MoveDialogTest, AFailureAndTwoMovesInOneDialogAndTheRestoreOfWhatMoved) {
    const Launcher blocked = AddLauncher(L"GameHub", L"GameHub.exe", 0);
    const Launcher promo = AddLauncher(L"Promo", L"PromotionHub.exe", 1);
    // Folder and file names outside ASCII go through the register, the questions and the real
    // moves here.
    const Launcher netplay = AddLauncher(L"넷플레이", L"넷플레이.exe", 2);
    // A plain file where the backup folder of the first would be.
    ASSERT_TRUE(support::WriteBytes(blocked.backupFolder, "a file, not a folder"));
    // Taken after the blocking file is written, so that file must survive both dialogs unchanged
    // too.
    State expected = Now();
    std::vector<SeenMessageBox> boxes;

    // Question, failure, question, question, summary.
    EXPECT_EQ(2, Converse(MOVE_ARCHIVE, {IDYES, IDOK, IDYES, IDYES, IDOK}, &boxes));
    ASSERT_EQ(5u, boxes.size());
    ExpectQuestion(boxes[0], owner_, ARCHIVE_CAPTION_TEXT,
                   ArchiveQuestion(L"GameHub", blocked.imagePath, blocked.backupPath));
    // The text ends with the reason and has no Windows error line, which is the form
    // ComposeMoveFailure gives for error code 0.
    EXPECT_EQ(blocked.imagePath + L"\n\n" + BACKUP_FOLDER_REASON, boxes[1].text);
    EXPECT_EQ(L"파일을 옮기지 못했습니다", boxes[1].caption);
    EXPECT_EQ(BoxIcon::Warning, boxes[1].icon);
    ExpectQuestion(boxes[2], owner_, ARCHIVE_CAPTION_TEXT,
                   ArchiveQuestion(L"PromotionHub", promo.imagePath, promo.backupPath));
    ExpectQuestion(boxes[3], owner_, ARCHIVE_CAPTION_TEXT,
                   ArchiveQuestion(L"NETPLAY", netplay.imagePath, netplay.backupPath));
    ExpectInformation(boxes[4], owner_, ARCHIVE_CAPTION_TEXT, ArchiveSummary(2));
    // A failed move leaves its entry unmarked. This is what keeps GameHub out of the restore
    // dialog below.
    EXPECT_EQ(0u, TerminatedExecutables.entries[0].archived);
    EXPECT_EQ(1u, TerminatedExecutables.entries[1].archived);
    EXPECT_EQ(1u, TerminatedExecutables.entries[2].archived);
    MarkArchived(&expected, promo);
    MarkArchived(&expected, netplay);
    ExpectStates(expected, Now());

    // Only what moved is offered back.
    EXPECT_EQ(2, Converse(MOVE_RESTORE, {IDYES, IDYES, IDOK}, &boxes));
    ASSERT_EQ(3u, boxes.size());
    ExpectQuestion(boxes[0], owner_, RESTORE_CAPTION_TEXT,
                   RestoreQuestion(L"PromotionHub", promo.backupPath, promo.imagePath));
    ExpectQuestion(boxes[1], owner_, RESTORE_CAPTION_TEXT,
                   RestoreQuestion(L"NETPLAY", netplay.backupPath, netplay.imagePath));
    ExpectInformation(boxes[2], owner_, RESTORE_CAPTION_TEXT, RestoreSummary(2));
    MarkRestored(&expected, promo);
    MarkRestored(&expected, netplay);
    ExpectStates(expected, Now());
}

TEST_F(MoveDialogTest, AllMovesFailingShowsNoClosingBox) {
    const Launcher launcher = AddLauncher(L"GameHub", L"GameHub.exe", 0);
    ASSERT_TRUE(support::WriteBytes(launcher.backupFolder, "a file, not a folder"));
    const State before = Now();
    std::vector<SeenMessageBox> boxes;
    // The second answer closes the failure box. The summary appears only when at least one file
    // was moved, and here the count is 0.
    EXPECT_EQ(0, Converse(MOVE_ARCHIVE, {IDYES, IDOK}, &boxes));
    ASSERT_EQ(2u, boxes.size()) << "the question and the failure, no summary";
    EXPECT_EQ(launcher.imagePath + L"\n\n" + BACKUP_FOLDER_REASON, boxes[1].text);
    ExpectStates(before, Now());
}

// Sweeps keep running under the open box (the timer's ticks come through its modal loop), but the
// launcher they terminate meanwhile does not enter the register the dialog is walking.
TEST_F(MoveDialogTest, TimerSweepsUnderTheOpenBoxLeaveTheRegisterStill) {
    RefreshLocations();
    const Launcher launcher = AddLauncher(L"GameHub", L"GameHub.exe", 0);
    // Taken before the newcomer's folder exists, so that folder and file are added to the expected
    // state by hand further down.
    const State before = Now();
    const std::wstring newcomer = scratch_.Join(L"Later\\PromotionHub.exe");
    ASSERT_TRUE(scratch_.MakeFolder(L"Later"));
    // A real program under a target's file name, so that the sweep has a live process to
    // terminate. TRUE makes the copy fail if the file already exists.
    ASSERT_TRUE(CopyFileW(support::BinPath(L"qc_waiter.exe").c_str(), newcomer.c_str(), TRUE));
    ASSERT_NE(0u, SetTimer(owner_, SWEEP_TIMER_ID, 100, NULL));
    bool terminatedUnderTheBox = false;
    std::vector<SeenMessageBox> boxes;
    // The callback runs on the answering thread while this one sits in the box's modal loop, where
    // the timer's ticks are dispatched.
    EXPECT_EQ(0, Converse(MOVE_ARCHIVE, {IDNO}, &boxes, [&](size_t, const SeenMessageBox&) {
                  PROCESS_INFORMATION started;
                  if (support::StartProgram(newcomer, &started)) {
                      // Only the end of the process within five seconds counts; at 100 ms a tick
                      // that leaves room for dozens of sweeps.
                      terminatedUnderTheBox = WaitForSingleObject(started.hProcess, 5000) == WAIT_OBJECT_0;
                      // Ends the process if no sweep did, so it cannot keep running and hold its
                      // file open. On a process that has already ended the call has no effect.
                      TerminateProcess(started.hProcess, 0xDEAD);
                      CloseHandle(started.hThread);
                      CloseHandle(started.hProcess);
                  }
              }));
    // Stopped before the second half, so that the direct call to SweepTargets there is the one
    // sweep that can register the newcomer.
    KillTimer(owner_, SWEEP_TIMER_ID);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_TRUE(terminatedUnderTheBox) << "no sweep ran while the box was open";
    EXPECT_EQ(1, Log.flagSeenByTick);
    EXPECT_EQ(1, TerminatedExecutables.count) << "a sweep under the box changed the register";
    EXPECT_EQ(launcher.imagePath, TerminatedExecutables.entries[0].imagePath);
    State expected = before;
    expected[L"Later\\"] = "";
    // The newcomer was terminated, not moved, so it is expected where it was copied.
    support::ReadBytes(newcomer, &expected[Relative(newcomer)]);
    ExpectStates(expected, Now());

    // With the dialog closed the same termination registers the newcomer: the flag alone kept it out.
    PROCESS_INFORMATION started;
    ASSERT_TRUE(support::StartProgram(newcomer, &started));
    // The process handle is kept open, as the wait after the sweep needs it.
    CloseHandle(started.hThread);
    SweepTargets();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, 5000));
    CloseHandle(started.hProcess);
    EXPECT_EQ(2, TerminatedExecutables.count);
}

TEST_F(MoveDialogTest, ASecondDialogIsRefusedWhileOneIsOpen) {
    // With an entry to offer, the first dialog has a question to hold open, and a second one would
    // have something to ask if it were let in.
    const Launcher launcher = AddLauncher(L"GameHub", L"GameHub.exe", 0);
    const State before = Now();
    bool handledUnderTheBox = false;
    std::vector<SeenMessageBox> boxes;
    EXPECT_EQ(0, Converse(MOVE_ARCHIVE, {IDNO}, &boxes, [&](size_t index, const SeenMessageBox&) {
                  // The requests are posted from the first box only; a further box, should one
                  // appear, must not start them again.
                  if (index != 0) {
                      return;
                  }
                  // Posted, not sent: PostMessageW returns at once and the box's modal loop picks
                  // the messages up in this order.
                  PostMessageW(owner_, WM_ARCHIVE_AGAIN, 0, 0);
                  PostMessageW(owner_, WM_RESTORE_AGAIN, 0, 0);
                  // Waits for both handlers before the box is answered. The restore result has to
                  // change from -1 to 0, meaning that it ran and moved nothing.
                  handledUnderTheBox =
                      WaitFor(&Log.archiveAgainDone, 1, 5000) && WaitFor(&Log.restoreAgainResult, 0, 5000);
              }));
    EXPECT_TRUE(handledUnderTheBox) << "the requests did not run while the box was open";
    ASSERT_EQ(1u, boxes.size()) << "a second dialog showed a box";
    EXPECT_EQ(0, MoveInProgress);
    ExpectStates(before, Now());
}

} // namespace
