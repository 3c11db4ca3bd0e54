// The verified move of one executable, on real files in scratch folders directly under C:\ (no folder on
// the way is one of the prefix's Unix links), with its failure boxes answered by a test thread. What
// Wine cannot produce (a junction or a reparse point, access denied, a failing call, a pause between two
// steps) comes from import patches that call the real functions for everything else.
//
// Every move test ends with the state of the whole scratch tree: each file at its original or its
// backup path, byte-identical, nothing created elsewhere, the backup folder present where it was made.
#include "archive/move.h"
#include "sweep/sweep.h"

#include "tests/support/move_fixtures.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using State = std::map<std::wstring, std::string>;

// The scene's default launcher content. Its 32 characters stay below the 40 that Describe prints
// in full, so a mismatch shows the text itself; ModifyInPlace overwrites the first byte and keeps
// the length at 32.
const char LAUNCHER_BYTES[] = "MZ GameHub launcher as installed";
// These texts are compared whole in ExpectFailureBox, together with the path and the error line,
// so a change of one character in the wording that the move shows has to be made here as well.
const wchar_t FAILED_CAPTION[] = L"파일을 옮기지 못했습니다";
const wchar_t RUNNING[] = L"같은 실행 파일을 사용 중이거나 실행 상태를 확인할 권한이 없습니다.";
const wchar_t HOME_FOLDERS[] = L"원본 폴더가 사용 중이거나 일반 로컬 폴더인지 확인할 수 없습니다.";
const wchar_t BACKUP_FOLDER[] = L"보관 폴더가 사용 중이거나 일반 로컬 폴더인지 확인할 수 없습니다.";
const wchar_t DESTINATION[] = L"목적지에 같은 이름의 파일이 있거나 목적지를 확인할 권한이 없습니다.";
const wchar_t OPEN[] = L"파일이 사용 중이거나 이동 권한이 없거나 이미 사라졌습니다.";
const wchar_t IDENTITY[] = L"종료할 때 확인한 파일과 현재 파일이 다르거나 파일 정보를 읽을 수 없습니다.";
const wchar_t CREATE_FOLDER[] = L"설치 폴더에 보관 폴더를 만들 수 없습니다.";
const wchar_t RENAME[] = L"파일이 사용 중이거나 권한이 제한되어 있거나 목적지에 이미 파일이 있습니다.";

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// A folder's key ends in a backslash and its value is empty, so it prints without " = ". An empty
// file prints that way too and is told apart by the missing backslash. Content above 40 bytes,
// such as a copied program, is reduced to its size.
std::string Describe(const State& state) {
    std::string text;
    for (const auto& item : state) {
        const std::string& bytes = item.second;
        const std::string shown =
            bytes.size() > 40 ? std::to_string(bytes.size()) + " bytes" : "\"" + bytes + "\"";
        text += "  " + Narrow(item.first) + (bytes.empty() ? "" : " = " + shown) + "\n";
    }
    return text;
}

// Comparing the whole maps catches a missing entry, an extra one and changed bytes in a single
// check. The check is not fatal, so the checks after it still run.
void ExpectState(const State& expected, const State& actual) {
    EXPECT_EQ(expected, actual) << "expected:\n" << Describe(expected) << "actual:\n" << Describe(actual);
}

// Works by asking for the handle's flags, which fails once the value is closed. A closed value can
// be handed out again for another object, so the answer is only meaningful soon after the close,
// before other code opens anything.
bool HandleIsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

// ---- Import patches: each fake calls the real function unless its fault is armed -----------------------

struct SeenOpen {
    // One CreateFileW call as the caller made it, logged only while recording is on. A failed open
    // is logged too, with INVALID_HANDLE_VALUE as its result.
    std::wstring name;
    DWORD access, share, disposition, flags;
    HANDLE result;
};

struct Faults {
    bool recording = false;
    std::vector<SeenOpen> opens;
    std::vector<HANDLE> closes;
    std::map<HANDLE, std::wstring> openNames;
    std::wstring denyOpenOf; // CreateFileW of this name fails with ERROR_ACCESS_DENIED
    std::wstring reparseAt;  // GetFileInformationByHandle of a handle to this name shows a reparse point
    int reparsesShown = 0;
    std::wstring alterAt; // ... or is changed by `alter`
    std::function<void(BY_HANDLE_FILE_INFORMATION*)> alter;
    int alterations = 0;
    std::wstring denyAttributesOf; // GetFileAttributesW of this name fails with `attributesError`
    DWORD attributesError = ERROR_ACCESS_DENIED;
    int attributesRefused = 0;
    DWORD createFolderError = 0;
    std::vector<std::wstring> foldersCreated;
    std::function<void()> beforeRename;
    std::vector<std::vector<BYTE>> renames;
    std::vector<DWORD> renameSizes;
    std::vector<int> renameClasses;
    DWORD denyProcessId = 0; // OpenProcess of this id fails with `processError`
    DWORD processError = 0;
    DWORD imageNameError = 0; // QueryFullProcessImageNameW fails with this error
    bool failTerminate = false;
    bool failSnapshot = false;
    DWORD walkError = 0;   // Process32NextW fails with this error
    DWORD renameError = 0; // SetFileInformationByHandle fails with this error
    std::vector<HANDLE> processesOpened;
    std::vector<DWORD> processAccess; // of every OpenProcess call, denied ones too
    std::vector<BOOL> processInherit;
    int snapshotCalls = 0; // every CreateToolhelp32Snapshot call, failed ones too
    std::vector<HANDLE> snapshotsOpened;
    int snapshotsClosed = 0;
};

// Shared by the fakes and the tests. Constructing a Patches object empties it, so faults have to
// be armed after that, never before.
Faults g;

// These pointers are null until Patches::Add fills them for the first time, so a fake or a test
// may call through one only once a Patches object has been built.
decltype(&CreateFileW) RealCreateFileW;
decltype(&CloseHandle) RealCloseHandle;
decltype(&GetFileInformationByHandle) RealGetFileInformationByHandle;
decltype(&GetFileAttributesW) RealGetFileAttributesW;
decltype(&CreateDirectoryW) RealCreateDirectoryW;
decltype(&SetFileInformationByHandle) RealSetFileInformationByHandle;
decltype(&OpenProcess) RealOpenProcess;
decltype(&QueryFullProcessImageNameW) RealQueryFullProcessImageNameW;
decltype(&TerminateProcess) RealTerminateProcess;
decltype(&CreateToolhelp32Snapshot) RealCreateToolhelp32Snapshot;
decltype(&Process32NextW) RealProcess32NextW;

// Compares ordinally and ignores case, as Windows does for file names: "C:\\X\\games" matches
// "C:\\X\\Games". The path is not normalised, so a trailing backslash prevents a match. An empty
// `a` never matches, which is what keeps an unarmed fault off.
bool SameName(const std::wstring& a, const wchar_t* b) {
    return !a.empty() && b != nullptr && CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Fails the one armed name without touching the disk and passes the rest on. The handle is then
// tied to its name, so that the other fakes can recognise the file by its handle.
HANDLE WINAPI FakeCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    HANDLE result = INVALID_HANDLE_VALUE;
    if (SameName(g.denyOpenOf, name)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        result = RealCreateFileW(name, access, share, security, disposition, flags, templateFile);
    }
    // Saved before the vector and the map are changed, since their allocations may overwrite the
    // last error, and restored just before returning. The failure box prints this number, for
    // example 32 for a sharing violation.
    const DWORD error = GetLastError();
    if (g.recording) {
        g.opens.push_back({name, access, share, disposition, flags, result});
    }
    // Replaces whatever name an earlier handle of the same value had.
    if (result != INVALID_HANDLE_VALUE) {
        g.openNames[result] = name;
    }
    SetLastError(error);
    return result;
}

// The bookkeeping comes before the real close, because from then on the system may give the same
// value to a new object.
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    // Only handles that came from FakeCreateFileW are logged, which keeps process and snapshot
    // handles out of the recorded closing order.
    if (g.recording && g.openNames.count(handle) != 0) {
        g.closes.push_back(handle);
    }
    // Without this, a later handle with the same value could be taken for this file and be shown
    // the reparse point or the alteration meant for it.
    g.openNames.erase(handle);
    // A snapshot handle counts as closed once; the value may be handed out again afterwards.
    auto snapshot = std::find(g.snapshotsOpened.begin(), g.snapshotsOpened.end(), handle);
    if (snapshot != g.snapshotsOpened.end()) {
        *snapshot = INVALID_HANDLE_VALUE;
        ++g.snapshotsClosed;
    }
    return RealCloseHandle(handle);
}

// The real query runs first and single fields are changed afterwards, so everything not named by a
// fault is the file's true information. When the real query fails, its own last error reaches the
// caller.
BOOL WINAPI FakeGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    if (!RealGetFileInformationByHandle(file, info)) {
        return FALSE;
    }
    auto found = g.openNames.find(file);
    if (found != g.openNames.end() && SameName(g.reparseAt, found->second.c_str())) {
        // The bit is added and the others are kept: a folder still reports itself as a directory,
        // just as a junction does.
        info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        ++g.reparsesShown;
    }
    // The function is tested too because calling an empty std::function throws.
    if (found != g.openNames.end() && SameName(g.alterAt, found->second.c_str()) && g.alter) {
        g.alter(info);
        ++g.alterations;
    }
    return TRUE;
}

DWORD WINAPI FakeGetFileAttributesW(LPCWSTR name) {
    if (SameName(g.denyAttributesOf, name)) {
        ++g.attributesRefused;
        SetLastError(g.attributesError);
        return INVALID_FILE_ATTRIBUTES;
    }
    return RealGetFileAttributesW(name);
}

BOOL WINAPI FakeCreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    // Logged before the fault is considered, so that a refused creation can still be shown to have
    // been attempted.
    g.foldersCreated.push_back(name);
    if (g.createFolderError != 0) {
        SetLastError(g.createFolderError);
        return FALSE;
    }
    return RealCreateDirectoryW(name, security);
}

// The order is log, hook, fault, real call. The hook can therefore change the disk at the last
// moment, and the real rename then meets the changed disk. Each call is logged here whatever its
// class, so a single entry in `renames` also means that no other information was set through this
// function.
BOOL WINAPI FakeSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                           DWORD bytes) {
    const BYTE* start = static_cast<const BYTE*>(information);
    g.renames.emplace_back(start, start + bytes);
    g.renameSizes.push_back(bytes);
    g.renameClasses.push_back(static_cast<int>(kind));
    if (g.beforeRename) {
        g.beforeRename();
    }
    if (g.renameError != 0) {
        SetLastError(g.renameError);
        return FALSE;
    }
    return RealSetFileInformationByHandle(file, kind, information, bytes);
}

// The access and the inherit flag are logged before the fault, so a denied request is checked for
// excessive rights as well. An id of 0 in denyProcessId means that no process is denied.
HANDLE WINAPI FakeOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    g.processAccess.push_back(access);
    g.processInherit.push_back(inherit);
    if (g.denyProcessId != 0 && processId == g.denyProcessId) {
        SetLastError(g.processError);
        return NULL;
    }
    HANDLE process = RealOpenProcess(access, inherit, processId);
    // Kept across the push_back, because the error carries meaning for the caller: an invalid
    // parameter says the process has ended, while access denied leaves open what it is running.
    const DWORD error = GetLastError();
    if (process != NULL) {
        g.processesOpened.push_back(process);
    }
    SetLastError(error);
    return process;
}

BOOL WINAPI FakeQueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD chars) {
    if (g.imageNameError != 0) {
        SetLastError(g.imageNameError);
        return FALSE;
    }
    return RealQueryFullProcessImageNameW(process, flags, name, chars);
}

// A real termination is waited for, so that the process has left the process list by the next snapshot
// and the number of waiting rounds does not depend on how fast it goes.
BOOL WINAPI FakeTerminateProcess(HANDLE process, UINT exitCode) {
    // The process keeps running and the caller sees access denied, as with a program that the user
    // has no right to end.
    if (g.failTerminate) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The sweep's handle has no right to wait on; a handle of its own has.
    HANDLE waitable = RealOpenProcess(SYNCHRONIZE, FALSE, GetProcessId(process));
    // The second handle is already open at this point. If it could not be opened, the termination
    // still goes ahead and is merely not waited for.
    const BOOL terminated = RealTerminateProcess(process, exitCode);
    // Waiting and closing the handle may change the last error, while the caller should see the
    // one from the termination.
    const DWORD error = GetLastError();
    if (waitable != NULL) {
        if (terminated) {
            WaitForSingleObject(waitable, 5000);
        }
        // Closed through the real function, so that this helper handle does not show up in the
        // bookkeeping of FakeCloseHandle.
        RealCloseHandle(waitable);
    }
    SetLastError(error);
    return terminated;
}

HANDLE WINAPI FakeCreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    // Counted before the fault, so the tests can count rounds of looking at the process list even
    // when no snapshot is produced.
    ++g.snapshotCalls;
    if (g.failSnapshot) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE snapshot = RealCreateToolhelp32Snapshot(flags, processId);
    if (snapshot != INVALID_HANDLE_VALUE) {
        g.snapshotsOpened.push_back(snapshot);
    }
    return snapshot;
}

// Only the step to the next entry fails; the first entry, which comes from another function, is
// still delivered. The armed error differs from ERROR_NO_MORE_FILES, the regular end of the list,
// and so means a walk that broke off.
BOOL WINAPI FakeProcess32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    if (g.walkError != 0) {
        SetLastError(g.walkError);
        return FALSE;
    }
    return RealProcess32NextW(snapshot, entry);
}

// Every fake in place for the scope, all of them passing through until a fault is armed.
class Patches {
  public:
    // The state is emptied before the first fake is installed, so that no fault of an earlier test
    // can act on this one.
    Patches() {
        g = Faults();
        Add("kernel32.dll", "CreateFileW", &FakeCreateFileW, &RealCreateFileW);
        Add("kernel32.dll", "CloseHandle", &FakeCloseHandle, &RealCloseHandle);
        Add("kernel32.dll", "GetFileInformationByHandle", &FakeGetFileInformationByHandle,
            &RealGetFileInformationByHandle);
        Add("kernel32.dll", "GetFileAttributesW", &FakeGetFileAttributesW, &RealGetFileAttributesW);
        Add("kernel32.dll", "CreateDirectoryW", &FakeCreateDirectoryW, &RealCreateDirectoryW);
        Add("kernel32.dll", "SetFileInformationByHandle", &FakeSetFileInformationByHandle,
            &RealSetFileInformationByHandle);
        Add("kernel32.dll", "OpenProcess", &FakeOpenProcess, &RealOpenProcess);
        Add("kernel32.dll", "QueryFullProcessImageNameW", &FakeQueryFullProcessImageNameW,
            &RealQueryFullProcessImageNameW);
        Add("kernel32.dll", "TerminateProcess", &FakeTerminateProcess, &RealTerminateProcess);
        Add("kernel32.dll", "CreateToolhelp32Snapshot", &FakeCreateToolhelp32Snapshot,
            &RealCreateToolhelp32Snapshot);
        Add("kernel32.dll", "Process32NextW", &FakeProcess32NextW, &RealProcess32NextW);
    }
    ~Patches() {
        // The imports are put back before the state is dropped. Emptying it also releases the
        // hooks, which may refer to local variables of the test that is ending.
        patches_.clear();
        g = Faults();
    }
    // Tests assert this before they rely on a fault. With a patch missing, the fault would simply
    // not occur and the test would examine an ordinary move.
    bool Applied() const {
        for (const auto& patch : patches_) {
            if (!patch->Applied()) {
                return false;
            }
        }
        return true;
    }

  private:
    // The fake and the pointer to the real function share one template type, so a fake whose
    // signature differs from the real function does not compile.
    template <class Function> void Add(const char* dll, const char* name, Function fake, Function* real) {
        patches_.emplace_back(new support::ImportPatch(dll, name, reinterpret_cast<const void*>(fake)));
        *real = patches_.back()->Original<Function>();
    }
    std::vector<std::unique_ptr<support::ImportPatch>> patches_;
};

// ---- One launcher registered at C:\qc-…\Games\GameHub\GameHub.exe -------------------------------------

HWND CreateOwner() {
    // STATIC is a class that Windows provides, so nothing has to be registered, and without
    // WS_VISIBLE the window stays hidden. It has to be destroyed by the thread that created it.
    return CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                           GetModuleHandleW(NULL), NULL);
}

class Scene {
  public:
    // Builds folders, file, record and paths in that order and sets `ready` only at the end. A
    // constructor cannot use the fatal assertions, so each failure returns early and the test has
    // to assert `ready` first. The scene resets process-wide variables, so two scenes must not be
    // alive together.
    explicit Scene(const std::wstring& source = L"") {
        // Starts with an empty list, so the record made below lands in entry 0, the one that Entry
        // returns.
        std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
        MoveInProgress = 0;
        owner = CreateOwner();
        imagePath = scratch.Join(L"Games\\GameHub\\GameHub.exe");
        if (!scratch.Created() || owner == NULL || !support::MakeFolders(scratch.Join(L"Games\\GameHub"))) {
            return;
        }
        // Without a source the launcher is a small text file; tests that must run it pass a real
        // program. TRUE makes the copy fail if the file exists.
        if (source.empty() ? !support::WriteBytes(imagePath, LAUNCHER_BYTES)
                           : !CopyFileW(source.c_str(), imagePath.c_str(), TRUE)) {
            return;
        }
        // Read back from the disk, so the expected states use the same variable whether the
        // launcher was written or copied.
        support::ReadBytes(imagePath, &bytes);
        // Must follow the last write to the file. The record holds its times, size and index, and
        // the move compares the current file with them, so a write after this line would already
        // count as a different file.
        RecordTerminatedExecutable(0, imagePath.c_str());
        FormBackupPaths(imagePath.c_str(), backupFolder, backupPath);
        // Taken before any move; the expected trees of Archived and Restored are derived from it.
        initial = Now();
        ready = TerminatedExecutables.count == 1;
    }
    ~Scene() {
        DestroyWindow(owner);
        std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
        MoveInProgress = 0;
    }

    TerminatedExecutable& Entry() {
        return TerminatedExecutables.entries[0];
    }
    // The path where the file lies before a move in this direction, which is also the path that
    // the first line of a failure box names.
    const wchar_t* Source(int direction) const {
        return direction == MOVE_ARCHIVE ? imagePath.c_str() : backupPath;
    }
    // The extra 1 skips the backslash after the scratch folder: with "C:\\qc-1", 7 characters
    // long, "C:\\qc-1\\Games" is cut at 8 and gives "Games", the form of key used in a State. The
    // path has to lie below the scratch folder.
    std::wstring Relative(const std::wstring& path) const {
        return path.substr(scratch.Path().size() + 1);
    }
    State Now() const {
        return support::TreeState(scratch.Path());
    }
    // The tree with the launcher in its backup folder.
    State Archived() const {
        // Derived from the initial tree and not read from the disk, so that it can serve as the
        // expectation. The launcher is taken out at its old path and added with the same bytes at
        // the new one.
        State state = initial;
        state.erase(Relative(imagePath));
        state[Relative(backupFolder) + L"\\"] = "";
        state[Relative(backupPath)] = bytes;
        return state;
    }
    // The tree with the launcher back in place and the emptied backup folder left there.
    State Restored() const {
        State state = initial;
        state[Relative(backupFolder) + L"\\"] = "";
        return state;
    }

    // One move with every box it shows answered (OK); `boxShownAfterMs`, when given, receives the time
    // from the call to the first box.
    // `whileShown` runs while the first box is open.
    int Move(int direction, std::vector<support::SeenMessageBox>* boxes, DWORD* boxShownAfterMs = nullptr,
             std::function<void()> whileShown = nullptr) {
        // Read before the call, so the time includes the waiting that precedes the box. Unsigned
        // subtraction keeps the difference right even if the tick counter wraps in between.
        const DWORD start = GetTickCount();
        // Must exist before the move begins, because the move does not return while a box is open.
        // The callback acts on index 0 only: a second box would be answered too, but would neither
        // change the time nor run `whileShown` again.
        support::BoxConversation conversation(owner, {}, [=](size_t index, const support::SeenMessageBox&) {
            if (index == 0 && boxShownAfterMs != nullptr) {
                *boxShownAfterMs = GetTickCount() - start;
            }
            if (index == 0 && whileShown) {
                whileShown();
            }
        });
        const int moved = MoveVerifiedExecutable(owner, &Entry(), direction, backupFolder, backupPath);
        *boxes = conversation.Finish();
        return moved;
    }

    support::TempFolder scratch{L"C:"};
    HWND owner = NULL;
    std::wstring imagePath;
    std::string bytes;
    wchar_t backupFolder[MAX_PATH] = {};
    wchar_t backupPath[MAX_PATH] = {};
    State initial;
    bool ready = false;
};

void ExpectNoBox(const std::vector<support::SeenMessageBox>& boxes) {
    EXPECT_TRUE(boxes.empty()) << "a box said: " << Narrow(boxes.empty() ? L"" : boxes[0].text);
}

// Assembles the complete text: the path, a blank line and the reason, then, for a nonzero error
// only, another blank line and the number. With ERROR_SHARING_VIOLATION the text ends in "Windows
// 오류 32". An error of 0 thus also demands that no error line is shown.
void ExpectFailureBox(const std::vector<support::SeenMessageBox>& boxes, HWND owner,
                      const std::wstring& source, const wchar_t* reason, DWORD error) {
    // Guards the access to boxes[0]. It leaves only this helper on failure; the calling test goes
    // on with its own checks.
    ASSERT_EQ(1u, boxes.size()) << "one failure box";
    const support::SeenMessageBox& box = boxes[0];
    std::wstring expected = source + L"\n\n" + reason;
    if (error != 0) {
        expected += L"\n\nWindows 오류 " + std::to_wstring(error);
    }
    EXPECT_EQ(expected, box.text);
    EXPECT_EQ(FAILED_CAPTION, box.caption);
    EXPECT_EQ(owner, box.owner);
    EXPECT_EQ(support::BoxIcon::Warning, box.icon);
    EXPECT_EQ(std::vector<int>{IDOK}, box.buttons);
}

// ---- Moves that succeed ------------------------------------------------------------------------------

TEST(VerifiedMoveTest, ArchiveMakesTheBackupFolderAndRestoreLeavesIt) {
    // One scene and one record serve all three moves, so the file has to keep its recorded
    // identity through both renames for the second archive to succeed.
    Scene scene;
    ASSERT_TRUE(scene.ready);
    std::vector<support::SeenMessageBox> boxes;
    ASSERT_FALSE(support::FileExists(scene.backupFolder)) << "no backup folder yet";

    EXPECT_EQ(1, scene.Move(MOVE_ARCHIVE, &boxes));
    ExpectNoBox(boxes);
    EXPECT_EQ(1u, scene.Entry().archived);
    ExpectState(scene.Archived(), scene.Now());

    EXPECT_EQ(1, scene.Move(MOVE_RESTORE, &boxes));
    ExpectNoBox(boxes);
    EXPECT_EQ(0u, scene.Entry().archived);
    ExpectState(scene.Restored(), scene.Now());

    // The backup folder now exists: a second archive uses it as it is.
    EXPECT_EQ(1, scene.Move(MOVE_ARCHIVE, &boxes));
    ExpectNoBox(boxes);
    EXPECT_EQ(1u, scene.Entry().archived);
    ExpectState(scene.Archived(), scene.Now());
}

TEST(VerifiedMoveTest, KoreanNamesAreMovedAsTheyAre) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring imagePath = scratch.Join(L"게임\\게임허브\\게임허브.exe");
    ASSERT_TRUE(support::MakeFolders(scratch.Join(L"게임\\게임허브")));
    ASSERT_TRUE(support::WriteBytes(imagePath, "MZ 게임허브"));
    // No Scene is used here because its names are fixed, so the list is cleared by hand, before
    // for a record in entry 0 and afterwards for the next test.
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
    RecordTerminatedExecutable(0, imagePath.c_str());
    ASSERT_EQ(1, TerminatedExecutables.count);
    wchar_t folder[MAX_PATH];
    wchar_t backup[MAX_PATH];
    FormBackupPaths(imagePath.c_str(), folder, backup);
    HWND owner = CreateOwner();
    support::BoxConversation conversation(owner, {});
    EXPECT_EQ(1,
              MoveVerifiedExecutable(owner, &TerminatedExecutables.entries[0], MOVE_ARCHIVE, folder, backup));
    ExpectNoBox(conversation.Finish());
    // Written out in full, including the name of the backup folder, so that this test checks the
    // result of FormBackupPaths independently of the Scene helpers, which take that name from it.
    const State expected = {{L"게임\\", ""},
                            {L"게임\\게임허브\\", ""},
                            {L"게임\\게임허브\\Quillmoor_Backup\\", ""},
                            {L"게임\\게임허브\\Quillmoor_Backup\\게임허브.exe", "MZ 게임허브"}};
    ExpectState(expected, support::TreeState(scratch.Path()));
    DestroyWindow(owner);
    std::memset(&TerminatedExecutables, 0, sizeof TerminatedExecutables);
}

// Archive: the home folders, the source, then the backup folder once it is made. Restore: the home
// folders, the backup folder, then the source. Closed the other way round, the source first.
TEST(VerifiedMoveTest, HoldsOpensRenamesAndClosesInOrder) {
    for (int direction : {MOVE_ARCHIVE, MOVE_RESTORE}) {
        SCOPED_TRACE(direction == MOVE_ARCHIVE ? "archive" : "restore");
        Scene scene;
        ASSERT_TRUE(scene.ready);
        std::vector<support::SeenMessageBox> boxes;
        // This archive runs before the patches are in place, so the recording that follows
        // contains the restore alone.
        if (direction == MOVE_RESTORE) {
            ASSERT_EQ(1, scene.Move(MOVE_ARCHIVE, &boxes));
        }
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        // Limited to the move itself: reading the tree for the comparison afterwards must not add
        // opens to the list.
        g.recording = true;
        EXPECT_EQ(1, scene.Move(direction, &boxes));
        g.recording = false;
        ExpectNoBox(boxes);
        ExpectState(direction == MOVE_ARCHIVE ? scene.Archived() : scene.Restored(), scene.Now());

        // Sharing without FILE_SHARE_DELETE is what stops others from renaming or removing a held
        // folder. Opening a directory requires FILE_FLAG_BACKUP_SEMANTICS, and
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so its reparse bit can be seen, where
        // otherwise its target would be opened.
        const DWORD holdAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
        const DWORD holdShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
        const DWORD holdFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
        struct Open {
            std::wstring name;
            DWORD access, share, flags;
        };
        // A rename through a handle needs DELETE access. Sharing nothing means the open succeeds
        // only if nobody else has the file open for reading, writing or deleting, and that nobody
        // can open it so until the move is done.
        const Open source = {scene.Source(direction), DELETE | FILE_READ_ATTRIBUTES, 0,
                             FILE_FLAG_OPEN_REPARSE_POINT};
        const Open backupHold = {scene.backupFolder, holdAccess, holdShare, holdFlags};
        // Ordered from the outermost folder inwards. The root of the drive is not among them.
        std::vector<Open> expected = {
            {scene.scratch.Path(), holdAccess, holdShare, holdFlags},
            {scene.scratch.Join(L"Games"), holdAccess, holdShare, holdFlags},
            {scene.scratch.Join(L"Games\\GameHub"), holdAccess, holdShare, holdFlags},
        };
        expected.push_back(direction == MOVE_ARCHIVE ? source : backupHold);
        expected.push_back(direction == MOVE_ARCHIVE ? backupHold : source);
        // Five opens are expected. The source is the fourth when archiving, index 3, and the last
        // when restoring, index 4.
        const size_t sourceIndex = direction == MOVE_ARCHIVE ? 3 : 4;
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(expected.size(), g.opens.size());
        for (size_t i = 0; i < g.opens.size(); ++i) {
            SCOPED_TRACE(Narrow(expected[i].name));
            EXPECT_EQ(expected[i].name, g.opens[i].name);
            EXPECT_EQ(expected[i].access, g.opens[i].access);
            EXPECT_EQ(expected[i].share, g.opens[i].share)
                << "a hold shares reading and writing, never deleting";
            EXPECT_EQ(static_cast<DWORD>(OPEN_EXISTING), g.opens[i].disposition);
            EXPECT_EQ(expected[i].flags, g.opens[i].flags);
            ASSERT_NE(INVALID_HANDLE_VALUE, g.opens[i].result);
            EXPECT_FALSE(HandleIsOpen(g.opens[i].result)) << "closed after the move";
        }
        // The source first, then the holds from the last acquired to the first.
        std::vector<HANDLE> expectedCloses = {g.opens[sourceIndex].result};
        // Counts down without letting the unsigned index go below zero. When archiving, the source
        // at 3 comes first and then 4, 2, 1, 0; when restoring, the source at 4 and then 3, 2, 1,
        // 0.
        for (size_t i = g.opens.size(); i-- > 0;) {
            if (i != sourceIndex) {
                expectedCloses.push_back(g.opens[i].result);
            }
        }
        std::vector<HANDLE> closes;
        for (HANDLE handle : g.closes) {
            // Closes of other files are left out, so that only the order among these five handles
            // is compared.
            if (std::find(expectedCloses.begin(), expectedCloses.end(), handle) != expectedCloses.end()) {
                closes.push_back(handle);
            }
        }
        EXPECT_EQ(expectedCloses, closes);
        // A restore must not create any folder, not even as an attempt, since failed attempts are
        // listed as well.
        EXPECT_EQ(direction == MOVE_ARCHIVE ? std::vector<std::wstring>{scene.backupFolder}
                                            : std::vector<std::wstring>{},
                  g.foldersCreated);

        // The rename: no replacing, no root, the whole 544-byte buffer, the full destination with its
        // terminator.
        ASSERT_EQ(1u, g.renames.size());
        EXPECT_EQ(static_cast<int>(FileRenameInfo), g.renameClasses[0]);
        EXPECT_EQ(544u, g.renameSizes[0]);
        const std::vector<BYTE>& rename = g.renames[0];
        // The flag is a single byte at the start of the structure. Reading all four bytes also
        // covers the rest of the word, which newer forms of the structure use for flags.
        DWORD firstWord;
        std::memcpy(&firstWord, rename.data(), 4);
        EXPECT_EQ(0u, firstWord) << "ReplaceIfExists";
        const FILE_RENAME_INFO* info = reinterpret_cast<const FILE_RENAME_INFO*>(rename.data());
        EXPECT_EQ(nullptr, info->RootDirectory);
        const std::wstring destination = direction == MOVE_ARCHIVE ? scene.backupPath : scene.imagePath;
        // The length counts bytes and leaves out the terminator: a destination of 40 characters
        // gives 80. The comparison below takes one more character to include the terminator.
        EXPECT_EQ(destination.size() * sizeof(wchar_t), info->FileNameLength);
        EXPECT_EQ(
            0, std::memcmp(info->FileName, destination.c_str(), (destination.size() + 1) * sizeof(wchar_t)));
    }
}

// Another process tries to rename each held folder while the move waits just before its rename; with
// FILE_TRAVERSE in the holds' access it meets a sharing violation, and the tool's own rename still works.
TEST(VerifiedMoveTest, HeldFoldersCannotBeRenamedByAnotherProcessDuringTheMove) {
    Scene scene;
    ASSERT_TRUE(scene.ready);
    // Precondition: the other process can rename these folders when nobody holds them.
    const std::wstring games = scene.scratch.Join(L"Games");
    // Renamed there and back, so the scene's paths are valid again. If this failed, a refusal
    // later on would prove nothing about the holds.
    ASSERT_EQ(0u, support::RenameInOtherProcess(games, games + L"-moved"))
        << "the rename fixture does not work";
    ASSERT_EQ(0u, support::RenameInOtherProcess(games + L"-moved", games));

    for (int direction : {MOVE_ARCHIVE, MOVE_RESTORE}) {
        SCOPED_TRACE(direction == MOVE_ARCHIVE ? "archive" : "restore");
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        // The backup folder can be in the list even for the first archive, because by the time the
        // hook runs the move has created and held it.
        const std::wstring held[] = {scene.scratch.Path(), games, scene.scratch.Join(L"Games\\GameHub"),
                                     scene.backupFolder};
        std::vector<DWORD> errors;
        // Runs inside the call to Move, while the local variables it refers to are alive.
        g.beforeRename = [&] {
            for (const std::wstring& folder : held) {
                errors.push_back(support::RenameInOtherProcess(folder, folder + L"-moved"));
            }
        };
        std::vector<support::SeenMessageBox> boxes;
        EXPECT_EQ(1, scene.Move(direction, &boxes));
        ExpectNoBox(boxes);
        // Four folders, four sharing violations. An empty list would fail here too, so this also
        // shows that the hook was reached.
        EXPECT_EQ(std::vector<DWORD>(std::size(held), ERROR_SHARING_VIOLATION), errors);
        ExpectState(direction == MOVE_ARCHIVE ? scene.Archived() : scene.Restored(), scene.Now());
    }
}

// The error of an open of `folder` for `access` that shares reading and writing, as the rename's own
// open of its destination folder does; ERROR_SUCCESS when it opens.
DWORD FolderOpenError(const std::wstring& folder, DWORD access) {
    // Without FILE_SHARE_DELETE this open also conflicts with a handle that has delete access,
    // besides conflicting with one that does not share what is asked for here.
    HANDLE handle = CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    CloseHandle(handle);
    return ERROR_SUCCESS;
}

// Windows' rename opens the destination's folder for adding a file, sharing reading and writing: a hold
// of that folder that does not share writing refuses the rename, one that does (as the move's own holds
// of it do) lets it through. The other process asks the holds' own access, so the move still gets its
// hold of the folder and reaches the rename.
TEST(VerifiedMoveTest, TheRenameFailsOnlyWhileTheDestinationFolderIsHeldWithoutWriteSharing) {
    if (support::RealWine()) {
        GTEST_SKIP() << "Wine's rename makes no open of the destination folder";
    }
    const struct {
        const char* comment;
        int direction;
        DWORD share;
        bool moves;
    } rows[] = {
        {"archive: the backup folder held sharing reading only", MOVE_ARCHIVE, FILE_SHARE_READ, false},
        {"archive: the backup folder held sharing writing too", MOVE_ARCHIVE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {"restore: the launcher's folder held sharing reading only", MOVE_RESTORE, FILE_SHARE_READ, false},
        {"restore: the launcher's folder held sharing writing too", MOVE_RESTORE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        Scene scene;
        ASSERT_TRUE(scene.ready);
        std::vector<support::SeenMessageBox> boxes;
        if (row.direction == MOVE_RESTORE) {
            ASSERT_EQ(1, scene.Move(MOVE_ARCHIVE, &boxes));
        } else {
            // An archive would normally create the folder itself, but the other process can hold
            // it only if it exists beforehand.
            ASSERT_TRUE(support::MakeFolders(scene.backupFolder));
        }
        const std::wstring destinationFolder = row.direction == MOVE_ARCHIVE
                                                   ? std::wstring(scene.backupFolder)
                                                   : scene.scratch.Join(L"Games\\GameHub");
        // Taken after the preparation, so it already contains the backup folder; a refused move
        // has to leave precisely this tree.
        const State before = scene.Now();
        support::FileHolder holder;
        ASSERT_TRUE(holder.Start(destinationFolder, FILE_TRAVERSE | FILE_READ_ATTRIBUTES, row.share,
                                 FILE_FLAG_BACKUP_SEMANTICS));
        // Preconditions: the folder is held (nobody may delete it), and an open like the rename's is
        // refused exactly when the hold does not share writing.
        ASSERT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), FolderOpenError(destinationFolder, DELETE));
        ASSERT_EQ(row.moves ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_SHARING_VIOLATION),
                  FolderOpenError(destinationFolder, FILE_ADD_FILE));

        EXPECT_EQ(row.moves ? 1 : 0, scene.Move(row.direction, &boxes));

        holder.Stop();
        if (row.moves) {
            ExpectNoBox(boxes);
            ExpectState(row.direction == MOVE_ARCHIVE ? scene.Archived() : scene.Restored(), scene.Now());
        } else {
            ExpectFailureBox(boxes, scene.owner, scene.Source(row.direction), RENAME,
                             ERROR_SHARING_VIOLATION);
            ExpectState(before, scene.Now());
        }
        // The flag should be set when an archive succeeded or a restore was refused. For a refused
        // restore, `moves` is false and so is "is an archive", false == false gives true, and the
        // file is still archived; a refused archive gives false == true, so the flag is clear.
        EXPECT_EQ(row.moves == (row.direction == MOVE_ARCHIVE), scene.Entry().archived != 0);
    }
}

// ---- Refusals ----------------------------------------------------------------------------------------

struct RefusalRow {
    const char* comment;
    // For MOVE_RESTORE the loop archives the launcher before it arranges the fault, so `arrange`
    // finds the file at its backup path.
    int direction;
    // Prepares the fault; false when the fixture is not what the row needs.
    std::function<bool(Scene&, support::FileHolder&)> arrange;
    const wchar_t* reason;
    // 0 stands for a refusal whose box has no line with a Windows error.
    DWORD error;
    // Checked after the move: the patch reached the call it was meant for.
    std::function<bool()> faultReached;
    // What the tree holds afterwards beyond the state before the move, when anything.
    std::function<void(const Scene&, State*)> changes = nullptr;
};

// A file named "appeared" at the destination, in the backup folder that the archive made.
void AppearedAtBackupPath(const Scene& s, State* state) {
    (*state)[s.Relative(s.backupFolder) + L"\\"] = "";
    (*state)[s.Relative(s.backupPath)] = "appeared";
}

// Adds no folder, because in a restore the backup folder and the copy inside it are already part
// of the state before the move.
void AppearedAtImagePath(const Scene& s, State* state) {
    (*state)[s.Relative(s.imagePath)] = "appeared";
}

// The backup folder that the failed archive has just made stays.
void MadeBackupFolder(const Scene& s, State* state) {
    (*state)[s.Relative(s.backupFolder) + L"\\"] = "";
}

// An earlier run's file at the backup path, which the arrangement wrote after the state was taken.
void EarlierRunAtBackupPath(const Scene& s, State* state) {
    (*state)[s.Relative(s.backupFolder) + L"\\"] = "";
    (*state)[s.Relative(s.backupPath)] = "earlier run";
}

// For rows in which no counter of the fakes is consulted; there the arrangement's own checks and
// the reason shown in the box have to tell the fault apart.
bool Always() {
    return true;
}

// Keeps the original file alive under another name, so that its file index is not handed out again, and
// puts a copy with the same bytes, size and times at its path.
bool ReplaceWithLookAlike(Scene& scene) {
    // Sits outside the launcher's own folder but on the same volume, so the move keeps the file's
    // index in use.
    const std::wstring kept = scene.scratch.Join(L"Kept\\GameHub.exe");
    if (!support::MakeFolders(scene.scratch.Join(L"Kept")) ||
        !MoveFileW(scene.imagePath.c_str(), kept.c_str()) ||
        !support::WriteBytes(scene.imagePath, scene.bytes)) {
        return false;
    }
    const BY_HANDLE_FILE_INFORMATION& recorded = scene.Entry().fileInfo;
    HANDLE file =
        CreateFileW(scene.imagePath.c_str(), FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
    // Set after the content is written, because writing updates the last-write time. The last
    // access time is left alone, as it is not part of the comparison.
    const BOOL timed = SetFileTime(file, &recorded.ftCreationTime, NULL, &recorded.ftLastWriteTime);
    CloseHandle(file);
    BY_HANDLE_FILE_INFORMATION now;
    // Confirms that size and both times match and that the low half of the index differs, so a
    // refusal can come only from the index and not from an imperfect copy.
    return timed && support::ReadFileIdentity(scene.imagePath, &now) &&
           now.nFileSizeLow == recorded.nFileSizeLow &&
           std::memcmp(&now.ftLastWriteTime, &recorded.ftLastWriteTime, sizeof(FILETIME)) == 0 &&
           std::memcmp(&now.ftCreationTime, &recorded.ftCreationTime, sizeof(FILETIME)) == 0 &&
           now.nFileIndexLow != recorded.nFileIndexLow;
}

bool ModifyInPlace(Scene& scene) {
    // Gives the system clock time to advance; otherwise the new last-write time could equal the
    // recorded one and the change would go unnoticed.
    Sleep(50);
    std::string changed = scene.bytes;
    changed[0] = 'X';
    if (!support::WriteBytes(scene.imagePath, changed)) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION now;
    const BY_HANDLE_FILE_INFORMATION& recorded = scene.Entry().fileInfo;
    // The same index and size with another last-write time: the row shows that the time alone is
    // enough for a refusal.
    return support::ReadFileIdentity(scene.imagePath, &now) && now.nFileIndexLow == recorded.nFileIndexLow &&
           now.nFileSizeLow == recorded.nFileSizeLow &&
           std::memcmp(&now.ftLastWriteTime, &recorded.ftLastWriteTime, sizeof(FILETIME)) != 0;
}

// Both names lead to the same file, so index, size and last-write time stay as recorded and the
// link count, now 2, is what the move has to notice.
bool AddHardLink(Scene& scene) {
    BY_HANDLE_FILE_INFORMATION now;
    return CreateHardLinkW(scene.scratch.Join(L"Games\\Second.exe").c_str(), scene.imagePath.c_str(), NULL) &&
           support::ReadFileIdentity(scene.imagePath, &now) && now.nNumberOfLinks == 2;
}

// Another process holds the folder open with the right to delete it, as one does that is about to
// rename or remove it; proven by an open that does not share deleting.
bool HoldForDelete(support::FileHolder& holder, const std::wstring& folder) {
    // The holder shares everything, so it does not itself forbid the opens of others. The conflict
    // comes from its DELETE access, which collides with any later open that does not share
    // deleting.
    if (!holder.Start(folder, DELETE | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS)) {
        return false;
    }
    HANDLE probe = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    // Read directly after the open, before another call can replace it. It is used only if the
    // probe failed; a successful probe means the folder is not held as required.
    const DWORD error = GetLastError();
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return error == ERROR_SHARING_VIOLATION;
}

// The destination was looked at through the patch, and the look was refused.
bool AttributesRefused() {
    return g.attributesRefused >= 1;
}

TEST(VerifiedMoveTest, EveryRefusalShowsItsReasonAndLeavesEverythingInPlace) {
    // clang-format off
    const RefusalRow rows[] = {
        {"home folders: the outermost folder is a junction", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.reparseAt = s.scratch.Path(); return true; }, HOME_FOLDERS, 0, [] { return g.reparsesShown == 1; }},
        {"home folders: the launcher's own folder is a mount point", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.reparseAt = s.scratch.Join(L"Games\\GameHub"); return true; }, HOME_FOLDERS, 0, [] { return g.reparsesShown == 1; }},
        {"home folders: a folder cannot be opened", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.denyOpenOf = s.scratch.Join(L"Games"); return true; }, HOME_FOLDERS, 0, Always},
        {"home folders: another process holds a folder for deleting", MOVE_ARCHIVE, [](Scene& s, support::FileHolder& h) { return HoldForDelete(h, s.scratch.Join(L"Games")); }, HOME_FOLDERS, 0, Always},
        {"home folders: held for deleting, and the backup path is taken too", MOVE_ARCHIVE, [](Scene& s, support::FileHolder& h) { return support::MakeFolders(s.backupFolder) && support::WriteBytes(s.backupPath, "earlier run") && HoldForDelete(h, s.scratch.Join(L"Games")); }, HOME_FOLDERS, 0, Always, EarlierRunAtBackupPath},
        {"home folders, on restore", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { g.reparseAt = s.scratch.Join(L"Games"); return true; }, HOME_FOLDERS, 0, [] { return g.reparsesShown == 1; }},
        {"backup folder: a plain file of that name", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { return support::WriteBytes(s.backupFolder, "not a folder"); }, BACKUP_FOLDER, 0, Always},
        {"backup folder: a junction", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.reparseAt = s.backupFolder; return support::MakeFolders(s.backupFolder); }, BACKUP_FOLDER, 0, [] { return g.reparsesShown == 1; }},
        {"backup folder, on restore: held for deleting by another process", MOVE_RESTORE, [](Scene& s, support::FileHolder& h) { return HoldForDelete(h, s.backupFolder); }, BACKUP_FOLDER, 0, Always},
        {"backup folder, on restore: a junction", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { g.reparseAt = s.backupFolder; return true; }, BACKUP_FOLDER, 0, [] { return g.reparsesShown == 1; }},
        {"destination: an earlier archive left a file there", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { return support::MakeFolders(s.backupFolder) && support::WriteBytes(s.backupPath, "earlier run"); }, DESTINATION, 0, Always},
        {"destination: the launcher was installed again", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { return support::WriteBytes(s.imagePath, "MZ reinstalled"); }, DESTINATION, 0, Always},
        {"destination: not allowed to look", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { g.denyAttributesOf = s.imagePath; return true; }, DESTINATION, 0, AttributesRefused},
        // Only "not found" proves the place free: an error that hides what is there is a refusal too.
        {"destination: another process holds it without sharing", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.denyAttributesOf = s.backupPath; g.attributesError = ERROR_SHARING_VIOLATION; return true; }, DESTINATION, 0, AttributesRefused},
        {"destination, on restore: another process holds it without sharing", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { g.denyAttributesOf = s.imagePath; g.attributesError = ERROR_SHARING_VIOLATION; return true; }, DESTINATION, 0, AttributesRefused},
        {"destination: its network path cannot be reached", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.denyAttributesOf = s.backupPath; g.attributesError = ERROR_BAD_NETPATH; return true; }, DESTINATION, 0, AttributesRefused},
        {"destination, on restore: its drive is not ready", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { g.denyAttributesOf = s.imagePath; g.attributesError = ERROR_NOT_READY; return true; }, DESTINATION, 0, AttributesRefused},
        {"open: another process has the file open", MOVE_ARCHIVE, [](Scene& s, support::FileHolder& h) { return h.Start(s.imagePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE); }, OPEN, ERROR_SHARING_VIOLATION, Always},
        {"open: access denied", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.denyOpenOf = s.imagePath; return true; }, OPEN, ERROR_ACCESS_DENIED, Always},
        {"open: the file is gone", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { return DeleteFileW(s.backupPath) != 0; }, OPEN, ERROR_FILE_NOT_FOUND, Always},
        {"identity: replaced by a copy of the same size and times", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { return ReplaceWithLookAlike(s); }, IDENTITY, 0, Always},
        {"identity: modified in place", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { return ModifyInPlace(s); }, IDENTITY, 0, Always},
        {"identity: gained a hard link", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { return AddHardLink(s); }, IDENTITY, 0, Always},
        {"identity: the source is a reparse point", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.reparseAt = s.imagePath; return true; }, IDENTITY, 0, [] { return g.reparsesShown == 1; }},
        {"identity, on restore: the backup copy was modified", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { Sleep(50); return support::WriteBytes(s.backupPath, "MZ changed in the backup"); }, IDENTITY, 0, Always},
        {"create folder: not allowed", MOVE_ARCHIVE, [](Scene&, support::FileHolder&) { g.createFolderError = ERROR_ACCESS_DENIED; return true; }, CREATE_FOLDER, ERROR_ACCESS_DENIED, [] { return g.foldersCreated.size() == 1; }},
        {"rename: a file appears at the destination after it was found free", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { const std::wstring a = s.backupPath; g.beforeRename = [a] { support::WriteBytes(a, "appeared"); }; return true; }, RENAME, ERROR_ALREADY_EXISTS, [] { return g.renames.size() == 1; }, AppearedAtBackupPath},
        {"rename, on restore: a file appears at the original path", MOVE_RESTORE, [](Scene& s, support::FileHolder&) { const std::wstring p = s.imagePath; g.beforeRename = [p] { support::WriteBytes(p, "appeared"); }; return true; }, RENAME, ERROR_ALREADY_EXISTS, [] { return g.renames.size() == 1; }, AppearedAtImagePath},
        {"rename: access denied, in a folder with no backup folder yet", MOVE_ARCHIVE, [](Scene& s, support::FileHolder&) { g.renameError = ERROR_ACCESS_DENIED; return !support::FileExists(s.backupFolder); }, RENAME, ERROR_ACCESS_DENIED, [] { return g.renames.size() == 1 && g.foldersCreated.size() == 1; }, MadeBackupFolder},
    };
    // clang-format on
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.comment);
        Scene scene;
        ASSERT_TRUE(scene.ready);
        std::vector<support::SeenMessageBox> boxes;
        if (row.direction == MOVE_RESTORE) {
            ASSERT_EQ(1, scene.Move(MOVE_ARCHIVE, &boxes));
        }
        support::FileHolder holder;
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        const State unarranged = scene.Now();
        ASSERT_TRUE(row.arrange(scene, holder)) << "the fixture is not what the row needs";
        // A folder held for deleting cannot be listed; the holder itself changes nothing on disk.
        const State before = holder.Running() ? unarranged : scene.Now();
        const DWORD flagBefore = scene.Entry().archived;

        EXPECT_EQ(0, scene.Move(row.direction, &boxes));

        EXPECT_TRUE(row.faultReached()) << "the fault did not reach the call it was meant for";
        ExpectFailureBox(boxes, scene.owner, scene.Source(row.direction), row.reason, row.error);
        EXPECT_EQ(flagBefore, scene.Entry().archived);
        for (const SeenOpen& open : g.opens) {
            EXPECT_FALSE(HandleIsOpen(open.result));
        }
        holder.Stop();
        State expected = before;
        if (row.changes) {
            row.changes(scene, &expected);
        }
        ExpectState(expected, scene.Now());
    }
}

// The failure box comes after every handle of the move is closed: the user can deal with the file and
// its folders while reading it.
TEST(VerifiedMoveTest, NothingStaysOpenWhileTheFailureBoxIsShown) {
    Scene scene;
    ASSERT_TRUE(scene.ready);
    // The rename fails once the folders are held and the source is open.
    Patches patches;
    ASSERT_TRUE(patches.Applied());
    const std::wstring appeared = scene.backupPath;
    // Makes the real rename fail, since it does not replace files: the destination is found free
    // and is taken only at the last moment.
    g.beforeRename = [appeared] { support::WriteBytes(appeared, "appeared"); };
    const std::wstring games = scene.scratch.Join(L"Games");
    // Neither value is a success code, so the checks for 0 below also fail if the callback never
    // ran.
    DWORD renameError = 0xFFFFFFFF;
    DWORD renameBackError = 0xFFFFFFFF;
    bool sourceFree = false;
    std::vector<support::SeenMessageBox> boxes;
    EXPECT_EQ(0, scene.Move(MOVE_ARCHIVE, &boxes, nullptr, [&] {
        // Asks for the file without sharing anything, which fails if the move still has its handle
        // open. The real function is called directly, so the probe leaves no trace in the state of
        // the fakes.
        HANDLE file = RealCreateFileW(scene.imagePath.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, NULL,
                                      OPEN_EXISTING, 0, NULL);
        sourceFree = file != INVALID_HANDLE_VALUE;
        if (sourceFree) {
            RealCloseHandle(file);
        }
        // Renaming the folder works only when no hold is left on it or below it. It is renamed
        // back at once, so that the tree can be compared by its usual paths.
        renameError = support::RenameInOtherProcess(games, games + L"-moved");
        renameBackError = support::RenameInOtherProcess(games + L"-moved", games);
    }));
    ExpectFailureBox(boxes, scene.owner, scene.imagePath, RENAME, ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(sourceFree) << "the source is still open while the box is shown";
    EXPECT_EQ(0u, renameError) << "a folder is still held while the box is shown";
    EXPECT_EQ(0u, renameBackError);
    // The rename was refused, so the launcher is still at its original path. The new folder and
    // the file that took the destination come on top.
    State expected = scene.initial;
    expected[scene.Relative(scene.backupFolder) + L"\\"] = "";
    expected[scene.Relative(appeared)] = "appeared";
    ExpectState(expected, scene.Now());
}

// Each recorded field on its own, changed in what the source handle reports: the ones that identify the
// file refuse the move, the attributes and the last access time do not.
TEST(VerifiedMoveTest, IdentityComparesEveryRecordedFieldAndNothingElse) {
    using Info = BY_HANDLE_FILE_INFORMATION;
    // clang-format off
    const struct { const char* comment; void (*alter)(Info*); int moved; } rows[] = {
        {"volume serial number", [](Info* i) { i->dwVolumeSerialNumber ^= 1; }, 0},
        {"file index, high half", [](Info* i) { i->nFileIndexHigh ^= 1; }, 0},
        {"file index, low half", [](Info* i) { i->nFileIndexLow ^= 1; }, 0},
        {"creation time, low half", [](Info* i) { i->ftCreationTime.dwLowDateTime ^= 1; }, 0},
        {"creation time, high half", [](Info* i) { i->ftCreationTime.dwHighDateTime ^= 1; }, 0},
        {"last-write time, low half", [](Info* i) { i->ftLastWriteTime.dwLowDateTime ^= 1; }, 0},
        {"last-write time, high half", [](Info* i) { i->ftLastWriteTime.dwHighDateTime ^= 1; }, 0},
        {"size, low half", [](Info* i) { i->nFileSizeLow ^= 1; }, 0},
        {"size, high half", [](Info* i) { i->nFileSizeHigh ^= 1; }, 0},
        {"two links", [](Info* i) { i->nNumberOfLinks = 2; }, 0},
        {"no link count", [](Info* i) { i->nNumberOfLinks = 0; }, 0},
        {"a folder", [](Info* i) { i->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY; }, 0},
        {"other attributes", [](Info* i) { i->dwFileAttributes |= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN; }, 1},
        {"last access time", [](Info* i) { i->ftLastAccessTime.dwHighDateTime ^= 1; }, 1},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        Scene scene;
        ASSERT_TRUE(scene.ready);
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        // Matches the source's handle and not those of the held folders, so the home folder checks
        // see true information and the refusal can come only from the identity.
        g.alterAt = scene.imagePath;
        // Most rows flip one bit by XOR, which gives a different value whatever the file's real
        // one is; adding a bit with OR could leave it unchanged.
        g.alter = row.alter;
        std::vector<support::SeenMessageBox> boxes;
        EXPECT_EQ(row.moved, scene.Move(MOVE_ARCHIVE, &boxes));
        EXPECT_EQ(1, g.alterations) << "the source's identity is read once, through its handle";
        if (row.moved) {
            ExpectNoBox(boxes);
            ExpectState(scene.Archived(), scene.Now());
        } else {
            ExpectFailureBox(boxes, scene.owner, scene.imagePath, IDENTITY, 0);
            ExpectState(scene.initial, scene.Now());
        }
    }
}

// ---- The running test ----------------------------------------------------------------------------------

// A copy of the waiting fixture registered as the launcher at P, and started from P again.
class RunningLauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RefreshLocations();
        ASSERT_TRUE(scene_.ready);
        // The scene's constructor has set this to 0, so it has to be raised here, after the scene
        // is built; the scene's destructor clears it again.
        MoveInProgress = 1; // as while a dialog runs
    }
    // Runs before scene_ is destroyed, which matters because Windows does not delete the file of a
    // running program. For a process that has already ended, the termination fails without harm
    // and the wait returns at once. The exit code 0xDEAD is distinct from the 0 that the sweep
    // gives.
    void TearDown() override {
        for (HANDLE process : started_) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    // The returned handle belongs to started_ and is closed in TearDown, so a test must not close
    // it. The thread handle is not needed and is closed here.
    HANDLE Start(const std::wstring& path) {
        PROCESS_INFORMATION started;
        if (!support::StartProgram(path, &started)) {
            return NULL;
        }
        CloseHandle(started.hThread);
        started_.push_back(started.hProcess);
        return started.hProcess;
    }
    Scene scene_{support::BinPath(L"qc_waiter.exe")};
    std::vector<HANDLE> started_;
};

// Every snapshot the move takes was closed again.
void ExpectSnapshotsClosed() {
    EXPECT_EQ(static_cast<int>(g.snapshotsOpened.size()), g.snapshotsClosed) << "snapshots opened and closed";
}

TEST_F(RunningLauncherTest, ARestartedLauncherIsSweptWaitedForAndMoved) {
    HANDLE launcher = Start(scene_.imagePath);
    ASSERT_NE(nullptr, launcher);
    // Establishes that the launcher is really seen as running. Otherwise the move would succeed
    // without a sweep and the test would show nothing.
    ASSERT_EQ(1, IsImageRunning(scene_.imagePath.c_str()));
    Patches patches;
    ASSERT_TRUE(patches.Applied());
    std::vector<support::SeenMessageBox> boxes;
    EXPECT_EQ(1, scene_.Move(MOVE_ARCHIVE, &boxes));
    ExpectNoBox(boxes);
    // The termination is waited for (FakeTerminateProcess), so the first round finds the launcher gone.
    EXPECT_EQ(3, g.snapshotCalls) << "the running test, the sweep, and one round that ends the waiting";
    ExpectSnapshotsClosed();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(launcher, 0)) << "the move's sweep did not end it";
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(launcher, &exitCode));
    EXPECT_EQ(0u, exitCode) << "terminated by the sweep";
    // Ending the launcher a second time must not add another entry for the same path.
    EXPECT_EQ(1, TerminatedExecutables.count);
    ExpectState(scene_.Archived(), scene_.Now());
}

TEST_F(RunningLauncherTest, ALauncherThatCannotBeEndedIsWaitedForAndRefused) {
    HANDLE launcher = Start(scene_.imagePath);
    ASSERT_NE(nullptr, launcher);
    Patches patches;
    ASSERT_TRUE(patches.Applied());
    // Affects the termination only; the process can still be opened and its path read, so the
    // running test answers 1 and the move goes on to its sweep.
    g.failTerminate = true;
    std::vector<support::SeenMessageBox> boxes;
    DWORD shownAfterMs = 0;
    EXPECT_EQ(0, scene_.Move(MOVE_ARCHIVE, &boxes, &shownAfterMs));
    // Measured up to the first box, so this is a lower bound on the waiting before the refusal; no
    // upper limit is checked.
    EXPECT_GE(shownAfterMs, 4 * RUNNING_WAIT_MS) << "four rounds of waiting";
    // 1 for the running test, 1 for the sweep and 4 for the rounds. One round more or less changes
    // the count even if the time still fits.
    EXPECT_EQ(6, g.snapshotCalls) << "the running test, the sweep and four rounds";
    ExpectSnapshotsClosed();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(launcher, 0));
    EXPECT_EQ(1u, SweepTally[0].restricted) << "the move's sweep tried to end it";
    ExpectFailureBox(boxes, scene_.owner, scene_.imagePath, RUNNING, 0);
    EXPECT_EQ(0u, scene_.Entry().archived);
    ExpectState(scene_.initial, scene_.Now());
}

TEST_F(RunningLauncherTest, ALauncherOfTheSameNameElsewhereCountsOnlyWhenItCannotBeOpened) {
    const std::wstring other = scene_.scratch.Join(L"Other\\GameHub.exe");
    ASSERT_TRUE(support::MakeFolders(scene_.scratch.Join(L"Other")));
    ASSERT_TRUE(CopyFileW(support::BinPath(L"qc_waiter.exe").c_str(), other.c_str(), TRUE));
    HANDLE elsewhere = Start(other);
    ASSERT_NE(nullptr, elsewhere);
    // Taken once the second folder and its program exist, so it differs from the scene's initial
    // state.
    const State before = scene_.Now();
    {
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        // Denies just this one process. Its name matches the launcher's, but its folder cannot be
        // read, so the move cannot rule out that it runs the file.
        g.denyProcessId = GetProcessId(elsewhere);
        g.processError = ERROR_ACCESS_DENIED;
        std::vector<support::SeenMessageBox> boxes;
        DWORD shownAfterMs = 0;
        EXPECT_EQ(0, scene_.Move(MOVE_ARCHIVE, &boxes, &shownAfterMs));
        EXPECT_LT(shownAfterMs, 4 * RUNNING_WAIT_MS) << "undecidable: no sweep and no waiting";
        ExpectFailureBox(boxes, scene_.owner, scene_.imagePath, RUNNING, 0);
        ExpectState(before, scene_.Now());
    }
    // The patches are gone at this point. The same process can now be opened, its full path shows
    // another folder, and the move goes ahead while it keeps running.
    std::vector<support::SeenMessageBox> boxes;
    EXPECT_EQ(1, scene_.Move(MOVE_ARCHIVE, &boxes)) << "readable, it runs another file";
    ExpectNoBox(boxes);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(elsewhere, 0));
    // Built from `before`, because Scene::Archived starts from the initial tree, which lacks the
    // folder "Other" and the program in it.
    State expected = before;
    expected.erase(scene_.Relative(scene_.imagePath));
    expected[scene_.Relative(scene_.backupFolder) + L"\\"] = "";
    expected[scene_.Relative(scene_.backupPath)] = scene_.bytes;
    ExpectState(expected, scene_.Now());
}

// When IsImageRunning cannot tell, the move neither sweeps nor waits: the only snapshot is its own.
TEST_F(RunningLauncherTest, AnUndecidableRunningStateNeitherSweepsNorWaits) {
    HANDLE launcher = Start(scene_.imagePath);
    ASSERT_NE(nullptr, launcher);
    const DWORD launcherId = GetProcessId(launcher);
    struct Row {
        const char* comment;
        std::function<void()> arm;
    };
    // clang-format off
    const Row rows[] = {
        {"no snapshot", [] { g.failSnapshot = true; }},
        {"the walk breaks off", [] { g.walkError = ERROR_ACCESS_DENIED; }},
        {"the launcher cannot be opened", [=] { g.denyProcessId = launcherId; g.processError = ERROR_ACCESS_DENIED; }},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        // Called after Patches is constructed, since the constructor would erase a fault armed
        // earlier.
        row.arm();
        std::vector<support::SeenMessageBox> boxes;
        EXPECT_EQ(0, scene_.Move(MOVE_ARCHIVE, &boxes));
        EXPECT_EQ(1, g.snapshotCalls) << "a sweep or a round of waiting followed";
        ExpectSnapshotsClosed();
        ExpectFailureBox(boxes, scene_.owner, scene_.imagePath, RUNNING, 0);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(launcher, 0)) << "terminated";
        EXPECT_EQ(0u, scene_.Entry().archived);
        // Each row leaves the launcher running and the tree untouched, so one process and one
        // scene can serve all the rows.
        ExpectState(scene_.initial, scene_.Now());
    }
}

TEST_F(RunningLauncherTest, RestoringWhileTheBackupCopyRunsNeitherSweepsNorWaits) {
    std::vector<support::SeenMessageBox> boxes;
    ASSERT_EQ(1, scene_.Move(MOVE_ARCHIVE, &boxes));
    // Started only after the archive, from the backup path, which is the source of the restore
    // that follows.
    HANDLE copy = Start(scene_.backupPath);
    ASSERT_NE(nullptr, copy);
    DWORD shownAfterMs = 0;
    EXPECT_EQ(0, scene_.Move(MOVE_RESTORE, &boxes, &shownAfterMs));
    // Waiting would take at least four rounds, so a box that appears sooner shows that the restore
    // refused without waiting.
    EXPECT_LT(shownAfterMs, 4 * RUNNING_WAIT_MS);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(copy, 0)) << "restore never terminates anything";
    ExpectFailureBox(boxes, scene_.owner, scene_.backupPath, RUNNING, 0);
    ExpectState(scene_.Archived(), scene_.Now());
}

TEST_F(RunningLauncherTest, IsImageRunningAnswersOneZeroOrUndecidable) {
    HANDLE launcher = Start(scene_.imagePath);
    ASSERT_NE(nullptr, launcher);
    const DWORD launcherId = GetProcessId(launcher);
    std::wstring upper = scene_.imagePath;
    // Changes the copy in place; the path in the scene keeps its letter case.
    CharUpperW(&upper[0]);
    struct Row {
        const char* comment;
        std::function<void()> arm;
        const std::wstring* path;
        int expected;
    };
    // No such file is created; only the name matters. In the row where the walk breaks off, a name
    // that no process has makes sure that the -1 comes from the interrupted walk and not from a
    // process that was found.
    const std::wstring missing = scene_.scratch.Join(L"Games\\GameHub\\Missing.exe");
    // Shares the file name with the running launcher but not the folder, so the answer 0 requires
    // comparing the full path.
    const std::wstring otherFolder = scene_.scratch.Join(L"Other\\GameHub.exe");
    // clang-format off
    const Row rows[] = {
        {"the launcher runs", [] {}, &scene_.imagePath, 1},
        {"the same path in other letter case", [] {}, &upper, 1},
        {"nothing of that name runs", [] {}, &missing, 0},
        {"the same name from another folder", [] {}, &otherFolder, 0},
        {"no snapshot", [] { g.failSnapshot = true; }, &scene_.imagePath, -1},
        {"the walk breaks off", [] { g.walkError = ERROR_ACCESS_DENIED; }, &missing, -1},
        {"the process has just ended (invalid parameter)", [=] { g.denyProcessId = launcherId; g.processError = ERROR_INVALID_PARAMETER; }, &scene_.imagePath, 0},
        {"the process has just ended (not found)", [=] { g.denyProcessId = launcherId; g.processError = ERROR_NOT_FOUND; }, &scene_.imagePath, 0},
        {"no right to open it", [=] { g.denyProcessId = launcherId; g.processError = ERROR_ACCESS_DENIED; }, &scene_.imagePath, -1},
        {"its path is gone", [] { g.imageNameError = ERROR_NOT_FOUND; }, &scene_.imagePath, 0},
        {"its path is unreadable", [] { g.imageNameError = ERROR_ACCESS_DENIED; }, &scene_.imagePath, -1},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        row.arm();
        EXPECT_EQ(row.expected, IsImageRunning(row.path->c_str()));
        // Covers the rows where the path could not be read as well: the handle had been opened by
        // then and must be closed on that way out too.
        for (HANDLE handle : g.processesOpened) {
            EXPECT_FALSE(HandleIsOpen(handle)) << "process handle left open";
        }
        EXPECT_EQ(1, g.snapshotCalls);
        ExpectSnapshotsClosed();
        // Demanded only for the answer 1, because a missing snapshot or a name that nobody has can
        // be answered without opening a process.
        if (row.expected == 1) {
            EXPECT_FALSE(g.processAccess.empty()) << "the launcher was not opened";
        }
        for (size_t i = 0; i < g.processAccess.size(); ++i) {
            EXPECT_EQ(static_cast<DWORD>(PROCESS_QUERY_LIMITED_INFORMATION), g.processAccess[i])
                << "the only right a running test needs";
            EXPECT_EQ(FALSE, g.processInherit[i]);
        }
    }
}

// ---- HoldDirectory ---------------------------------------------------------------------------------------

TEST(HoldDirectoryTest, HoldsOnlyRealDirectoriesAndAtMost130) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    ASSERT_TRUE(scratch.MakeFolder(L"Folder"));
    ASSERT_TRUE(scratch.WriteFile(L"File.exe", "MZ"));
    static DirectoryHolds holds;
    // The object is static and would keep its count if the test were repeated in the same process.
    holds.count = 0;
    EXPECT_EQ(0, HoldDirectory(&holds, scratch.Join(L"File.exe").c_str())) << "a file";
    EXPECT_EQ(0, HoldDirectory(&holds, scratch.Join(L"Missing").c_str())) << "nothing there";
    // A failed attempt must not use up a place among the holds.
    EXPECT_EQ(0u, holds.count);
    // The same folder can be held this often because the holds share reading and writing with one
    // another; each call adds its own handle.
    for (DWORD i = 0; i < MAX_DIRECTORY_HOLDS; ++i) {
        ASSERT_EQ(1, HoldDirectory(&holds, scratch.Join(L"Folder").c_str())) << i;
    }
    EXPECT_EQ(MAX_DIRECTORY_HOLDS, holds.count);
    {
        Patches patches;
        ASSERT_TRUE(patches.Applied());
        g.recording = true;
        EXPECT_EQ(0, HoldDirectory(&holds, scratch.Join(L"Folder").c_str())) << "the 131st";
        g.recording = false;
        // One open was made even though the list was full, so there is a handle that the refusal
        // has to close itself.
        ASSERT_EQ(1u, g.opens.size());
        EXPECT_FALSE(HandleIsOpen(g.opens[0].result)) << "the refused handle is closed";
    }
    EXPECT_EQ(MAX_DIRECTORY_HOLDS, holds.count);
    // The refused call must have left the earlier holds alone. They are closed by hand here, so
    // that the scratch folder is free when it is removed.
    for (DWORD i = 0; i < holds.count; ++i) {
        EXPECT_TRUE(HandleIsOpen(holds.handles[i]));
        CloseHandle(holds.handles[i]);
    }
}

} // namespace
