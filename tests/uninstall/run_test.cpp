// The uninstall worker against real processes and real message boxes: copies of the fixture
// uninstaller (which records its command line, working folder, start and end in runs.log beside the
// uninstaller that was started) are registered under the Uninstall keys of the test prefix, started
// suspended in a job of the run (or, where the job cannot be had or the uninstaller needs elevation,
// by ShellExecuteExW and followed by parent id) and waited for, together with their hand-over copies
// (called "copy" below). A real
// NSIS uninstaller (built by makensis) and a real Windows Installer package (built by wixl) are
// installed and removed too, their pages answered by their buttons. The boxes of the worker are read
// and answered by a test thread. Launch failures, processes that cannot be opened and similar faults
// come from import patches.
//
// Seen only under Wine 8: the Tool Help snapshot gives a started process's parent id; ShellExecuteExW
// of "ms-settings:appsfeatures" fails and first shows Wine's own error box, owned by the given window;
// QueryFullProcessImageNameW gives the long form of a process started by a short path (the short form
// Windows may give comes from an import patch), and fails (ERROR_INVALID_HANDLE) for a process that has
// not finished starting or has ended; GetProcessTimes gives 0x5555555555555555 as the creation time of
// a process that has just started; msiexec /x removes a product without asking; the drive letter at
// whose root TEMP lies is mapped through Wine's mount manager.
#include "app/app.h"
#include "uninstall/uninstall.h"

#include "tests/support/shell_fixtures.h"
#include "tests/support/support.h"
#include "tests/support/wine_mounts.h"
#include "tests/uninstall/uninstall_entries.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

using uninstall_test::UNINSTALL_VIEWS;
using uninstall_test::UninstallEntries;

const wchar_t CAPTION[] = L"GameHub · PromotionHub 제거";
const wchar_t LAUNCH_FAILED_TEXT[] = L"실행 취소 또는 실패";
const wchar_t REQUESTED_TEXT[] = L"제거기 실행 요청됨";
const wchar_t ENDED_TEXT[] = L"제거기 종료";
const wchar_t CANCELLED_TEXT[] = L"제거 취소됨";
const wchar_t UNCERTAIN_TEXT[] = L"완료 여부 확인 필요";
const wchar_t ASK_RUN[] = L"\n‘예’를 누르면 위에서 확인한 제거기를 차례대로 실행합니다. 계속할까요?";
const wchar_t ASK_SETTINGS[] = L"\nWindows 설치된 앱 목록을 열까요?";
const wchar_t ASK_RESULTS[] = L"\nWindows 설치된 앱 목록에서 결과를 확인할까요?";
const wchar_t FALLBACK_TEXT[] = L"시작 메뉴에서 ‘설치된 앱’ 또는 ‘앱 및 기능’을 열어 주세요.";
const DWORD RUN_TIMEOUT_MS = 60000;

// ---- The record the fixture uninstaller keeps ---------------------------------------------------------

struct LoggedEvent {
    // True when the line begins with "start ". An end line and a line of other form both leave it
    // false, so a line without a name counts as an end with an empty name.
    bool start = false;
    // Zero when the line carries no pid, because wcstoul turns the empty field into 0; exitCode
    // falls back the same way, so an end line without an exit field reads as exit 0.
    DWORD processId = 0;
    // Read from hexadecimal text and compared only by size, to order events that different
    // processes wrote into different logs.
    ULONGLONG time = 0;
    std::wstring name;
    std::wstring folder;      // start lines
    std::wstring commandLine; // start lines
    DWORD exitCode = 0;       // end lines
};

// Finds the value after " key=". The leading blank keeps a key from matching inside a longer one,
// and the value starts key.size() + 2 characters on: for "pid" that is 5, past the blank, the
// three letters and the equals sign. The value ends at the next blank, so only values without
// blanks can be read this way; toEnd takes the rest of the line instead. A missing key gives an
// empty text.
std::wstring Field(const std::wstring& line, const std::wstring& key, bool toEnd) {
    const size_t at = line.find(L" " + key + L"=");
    if (at == std::wstring::npos) {
        return L"";
    }
    const size_t from = at + key.size() + 2;
    if (toEnd) {
        return line.substr(from);
    }
    const size_t end = line.find(L' ', from);
    return line.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
}

// Parses the whole log afresh on each call, so callers can poll it while fixture processes still
// write. A log that does not exist yet gives an empty list, which callers take to mean that
// nothing has started. The file is read as raw UTF-16 units without conversion.
std::vector<LoggedEvent> ReadLog(const std::wstring& folder) {
    std::vector<LoggedEvent> events;
    // All three share flags are given so that this reader does not get in the way of a fixture
    // process that opens, appends to or deletes the same log at that moment.
    HANDLE file =
        CreateFileW((folder + L"\\runs.log").c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return events;
    }
    std::wstring text;
    wchar_t buffer[4096];
    DWORD readBytes = 0;
    while (ReadFile(file, buffer, sizeof buffer, &readBytes, NULL) && readBytes > 0) {
        text.append(buffer, readBytes / sizeof(wchar_t));
    }
    CloseHandle(file);
    size_t from = 0;
    // Only text up to a line feed becomes an event. A last line that is still being written has no
    // line feed yet and is left for the next read, so no half-parsed event appears.
    for (size_t end = text.find(L'\n'); end != std::wstring::npos;
         from = end + 1, end = text.find(L'\n', from)) {
        const std::wstring line = text.substr(from, end - from);
        LoggedEvent event;
        event.start = line.compare(0, 6, L"start ") == 0;
        event.processId = std::wcstoul(Field(line, L"pid", false).c_str(), nullptr, 10);
        event.time = std::wcstoull(Field(line, L"time", false).c_str(), nullptr, 16);
        event.name = Field(line, L"name", false);
        if (event.start) {
            const std::wstring rest = Field(line, L"cwd", true);
            const size_t cmd = rest.find(L" cmd=");
            event.folder = rest.substr(0, cmd);
            event.commandLine = cmd == std::wstring::npos ? L"" : rest.substr(cmd + 5);
        } else {
            event.exitCode = std::wcstoul(Field(line, L"exit", false).c_str(), nullptr, 10);
        }
        events.push_back(event);
    }
    return events;
}

// The position of the first start or end of the named program in the log, or -1.
int IndexOf(const std::vector<LoggedEvent>& events, bool start, const std::wstring& name) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].start == start && events[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Gives a pointer into the vector that was passed, valid only while that vector lives and is not
// changed. Where a call passes the temporary result of ReadLog, the pointer may only be compared
// with null within the same expression and must not be kept.
const LoggedEvent* Find(const std::vector<LoggedEvent>& events, bool start, const std::wstring& name) {
    const int i = IndexOf(events, start, name);
    return i < 0 ? nullptr : &events[i];
}

// ---- A window that owns the boxes and receives WM_UNINSTALL_DONE --------------------------------------

struct DoneRecord {
    // More than one would mean that a worker announced its end twice; ExpectEnded checks for
    // exactly one. Tests that run a second worker must reset the record first.
    int count = 0;
    // The running flag as it was when the message was handled. It starts at -1, a value different
    // from both 0 and 1, so a message that never arrived cannot pass for a cleared flag.
    LONG runningAtDone = -1;
    // Starts at 99, as does lParam, so that the expected 0 can only come from a message that was
    // received.
    WPARAM wParam = 99;
    LPARAM lParam = 99;
};
// Written by OwnerProc on the thread that owns the window, while that thread pumps messages, and
// read by the tests on the same thread. No lock is needed for that reason; it changes only during
// a pump.
DoneRecord Done;

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_UNINSTALL_DONE) {
        ++Done.count;
        Done.runningAtDone = IsUninstallRunning();
        Done.wParam = wParam;
        Done.lParam = lParam;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t OWNER_CLASS[] = L"QuillmoorControl.UninstallTestOwner";

// ---- A test thread that answers the worker's boxes one after the other ------------------------------

bool BoxOwnedBy(HWND owner) {
    // Matches on the class of a standard dialog, which message boxes use, and on the owner window,
    // so a box that belongs to some other window of the process does not count.
    return support::FindVisibleWindow(GetCurrentProcessId(), L"#32770", true, owner) != NULL;
}

// Holds the answers for boxes that appear one after the other and records what each box showed. It
// has to be created before the action that opens the first box, since a modal box blocks the
// thread that shows it and a second thread has to press the button. The results are read only
// after the thread has been joined, which is what makes the unlocked vector usable from the test.
class BoxSequence {
  public:
    // The thread receives a pointer to this object, so it is started in the constructor's body,
    // once all members have their values. The object must not be copied or moved afterwards.
    BoxSequence(HWND owner, std::vector<int> buttons) : owner_(owner), buttons_(std::move(buttons)) {
        thread_ = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    }
    ~BoxSequence() {
        Join();
    }
    // Never blocks: a wait of 0 ms only asks for the state. A thread that could not be created
    // counts as finished, so that a pump that waits for this does not run into its timeout; the
    // list of seen boxes is then empty.
    bool Finished() const {
        return thread_ == NULL || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
    }
    // Blocks until the thread ends, and it pumps no messages while it does. When a box still
    // depends on messages handled by the calling thread, pump until Finished() first and call this
    // afterwards.
    const std::vector<support::SeenMessageBox>& Seen() {
        Join();
        return seen_;
    }

  private:
    // Sets the handle to NULL after closing it, so that Seen() followed by the destructor joins
    // and closes only once.
    void Join() {
        if (thread_ != NULL) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = NULL;
        }
    }
    static DWORD WINAPI ThreadProc(LPVOID parameter) {
        BoxSequence* self = static_cast<BoxSequence*>(parameter);
        // Each box gets its own answerer and its own full timeout. A box that does not appear is
        // recorded with seen false and ends the sequence: with three answers and a missing second
        // box the list has two entries, so a check of its size fails instead of later boxes being
        // matched to the wrong answers.
        for (int button : self->buttons_) {
            support::MessageBoxAnswerer answerer(self->owner_, button, RUN_TIMEOUT_MS);
            const support::SeenMessageBox& seen = answerer.Result();
            self->seen_.push_back(seen);
            if (!seen.seen) {
                return 0;
            }
            // The answered box must be gone before the next one is looked for.
            const DWORD start = GetTickCount();
            // Without this wait the next answerer could find the same box again while it is still
            // closing and record it as the following one. The unsigned subtraction stays right
            // when the tick count wraps around, and after ten seconds the sequence goes on
            // regardless.
            while (BoxOwnedBy(self->owner_) && GetTickCount() - start < 10000) {
                Sleep(10);
            }
        }
        return 0;
    }
    HWND owner_;
    std::vector<int> buttons_;
    std::vector<support::SeenMessageBox> seen_;
    HANDLE thread_ = NULL;
};

// The ASSERT leaves only this helper, not the calling test, when the box was not seen; it keeps
// the remaining lines from comparing empty data. No is expected as the default button, so that
// Enter pressed by habit starts nothing.
void ExpectQuestion(const support::SeenMessageBox& box, const std::wstring& text) {
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(CAPTION, box.caption);
    EXPECT_EQ(text, box.text);
    EXPECT_EQ(support::BoxIcon::Question, box.icon);
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), box.buttons);
    EXPECT_EQ(IDNO, box.defaultButton);
}

void ExpectFallbackBox(const support::SeenMessageBox& box) {
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(CAPTION, box.caption);
    EXPECT_EQ(FALLBACK_TEXT, box.text);
    EXPECT_EQ(support::BoxIcon::Information, box.icon);
    EXPECT_EQ((std::vector<int>{IDOK}), box.buttons);
}

// ---- Pure rules: outcome texts and working folders -----------------------------------------------------

TEST(UninstallOutcome, LaunchResultAndExitCodeGiveTheText) {
    struct Row {
        LaunchResult launch;
        DWORD exitCode;
        LONG windowsInstaller;
        const wchar_t* expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {LAUNCH_FAILED,          0,          0, LAUNCH_FAILED_TEXT, "the call failed"},
        {LAUNCH_FAILED,          0,          1, LAUNCH_FAILED_TEXT, "the call failed, installer"},
        {LAUNCH_WITHOUT_PROCESS, 0,          0, REQUESTED_TEXT,     "no process handle"},
        {LAUNCH_WAITED,          0,          0, ENDED_TEXT,         "exit 0"},
        {LAUNCH_WAITED,          0,          1, ENDED_TEXT,         "installer exit 0"},
        {LAUNCH_WAITED,          1641,       1, ENDED_TEXT,         "installer started a restart"},
        {LAUNCH_WAITED,          3010,       1, ENDED_TEXT,         "installer needs a restart"},
        {LAUNCH_WAITED,          1602,       1, CANCELLED_TEXT,     "installer cancelled by the user"},
        {LAUNCH_WAITED,          1603,       1, UNCERTAIN_TEXT,     "installer failed"},
        {LAUNCH_WAITED,          0xFFFFFFFF, 1, UNCERTAIN_TEXT,     "installer exit code unknown"},
        {LAUNCH_WAITED,          1641,       0, UNCERTAIN_TEXT,     "1641 from another uninstaller"},
        {LAUNCH_WAITED,          3010,       0, UNCERTAIN_TEXT,     "3010 from another uninstaller"},
        {LAUNCH_WAITED,          1602,       0, UNCERTAIN_TEXT,     "1602 from another uninstaller"},
        {LAUNCH_WAITED,          1,          0, UNCERTAIN_TEXT,     "exit 1"},
        {LAUNCH_WAITED,          0xFFFFFFFF, 0, UNCERTAIN_TEXT,     "exit code unknown"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        // The same exit code is judged by who returned it: 3010 with windowsInstaller 1 counts as
        // ended, while 3010 with 0 needs checking, because these codes have their meaning only for
        // Windows Installer. The launch result comes first: a failed launch gives its own text
        // although the exit code is 0.
        EXPECT_EQ(std::wstring(row.expected),
                  UninstallOutcomeText(row.launch, row.exitCode, row.windowsInstaller));
    }
}

TEST(UninstallWorkingFolder, TheProgramsFolderOrADrivesRoot) {
    struct Row {
        const wchar_t* programPath;
        int given;
        const wchar_t* expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"C:\\Games\\GameHub\\unins000.exe", 1, L"C:\\Games\\GameHub", "a folder: no trailing backslash"},
        {L"C:\\unins000.exe",                 1, L"C:\\",               "a drive's root keeps its backslash"},
        {L"D:\\a\\uninstall.exe",             1, L"D:\\a",              "one folder deep"},
        {L"C:\\Windows\\System32\\msiexec.exe", 1, L"C:\\Windows\\System32", "the installer's folder"},
        {L"msiexec",                          0, L"",                   "no backslash: no folder"},
        {L"",                                 0, L"",                   "empty"},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        wchar_t folder[UNINSTALL_COMMAND_CHARS];
        // The buffer is filled with a visible character first, so that an expected empty text can
        // only come from a terminator that the function wrote at index 0. This covers the rows
        // that return 0 too: the folder must be a valid empty string there, not left as it was.
        std::wmemset(folder, L'#', UNINSTALL_COMMAND_CHARS);
        EXPECT_EQ(row.given, UninstallWorkingDirectory(row.programPath, folder));
        EXPECT_EQ(row.expected, std::wstring(folder));
    }
}

// ---- Fakes for the run ---------------------------------------------------------------------------------

struct ShellCall {
    int count = 0;
    SHELLEXECUTEINFOW info = {};
    std::wstring file, parameters, directory;
    bool verbGiven = false;
    bool directoryGiven = false;
};
ShellCall LastShellCall;
decltype(&ShellExecuteExW) RealShellExecuteEx;
// Selects what RecordingShellExecuteEx does after it has recorded a call. It is a global because
// the replacement has the fixed signature of the Windows function and can be handed no state.
enum class ShellMode { Real, Fail, NoProcess } ShellFake = ShellMode::Real;

// Records first and then acts by ShellFake. The structure is copied before the real call, so the
// recorded info holds the caller's input and not the process handle that the call fills in. A null
// file or parameter text is recorded as "(null)", which lets a test tell it from an empty text.
BOOL WINAPI RecordingShellExecuteEx(SHELLEXECUTEINFOW* info) {
    ++LastShellCall.count;
    LastShellCall.info = *info;
    LastShellCall.file = info->lpFile != nullptr ? info->lpFile : L"(null)";
    LastShellCall.parameters = info->lpParameters != nullptr ? info->lpParameters : L"(null)";
    LastShellCall.directoryGiven = info->lpDirectory != nullptr;
    LastShellCall.directory = info->lpDirectory != nullptr ? info->lpDirectory : L"";
    LastShellCall.verbGiven = info->lpVerb != nullptr;
    if (ShellFake == ShellMode::Fail) {
        // What a declined elevation prompt gives.
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    if (ShellFake == ShellMode::NoProcess) {
        info->hProcess = NULL;
        // ShellExecuteExW reports success with a value above 32 in hInstApp, and 33 is the
        // smallest such value. Together with the null process handle this is a launch that
        // succeeded but leaves nothing to wait for.
        info->hInstApp = reinterpret_cast<HINSTANCE>(33);
        return TRUE;
    }
    return RealShellExecuteEx(info);
}

// Keeps ShellExecuteExW patched for the life of the object and starts with an empty record, so the
// counts belong to one object's span. Record, mode and original pointer are shared globals, so two
// recorders must not be alive at once.
class ShellRecorder {
  public:
    explicit ShellRecorder(ShellMode mode)
        : patch_(nullptr, "ShellExecuteExW", reinterpret_cast<void*>(RecordingShellExecuteEx)) {
        LastShellCall = ShellCall();
        ShellFake = mode;
        // RecordingShellExecuteEx calls through this pointer in Real mode, so it must be set
        // before anything launches a program.
        RealShellExecuteEx = patch_.Original<decltype(&ShellExecuteExW)>();
    }
    bool Applied() const {
        return patch_.Applied();
    }

  private:
    support::ImportPatch patch_;
};

struct ProcessCall {
    int count = 0;
    std::wstring application, commandLine, directory;
    bool applicationGiven = false, directoryGiven = false, environmentGiven = false;
    BOOL inherit = TRUE;
    DWORD flags = 0, startupFlags = 0;
    WORD showWindow = 0;
};
ProcessCall LastProcessCall;
decltype(&CreateProcessW) RealCreateProcess;
// The error the recorder answers with for a program whose manifest asks for administrator rights, as
// Windows does for a standard user (Wine starts it); 0 passes every call on.
DWORD ElevationRefusal;

// The text of the program's manifest (resource 1 of type 24), as bytes; empty when it has none.
std::string ManifestOf(const std::wstring& program) {
    HMODULE image =
        LoadLibraryExW(program.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (image == NULL) {
        return "";
    }
    std::string text;
    HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = resource == NULL ? NULL : LoadResource(image, resource);
    const char* bytes = loaded == NULL ? nullptr : static_cast<const char*>(LockResource(loaded));
    if (bytes != nullptr) {
        text.assign(bytes, SizeofResource(image, resource));
    }
    FreeLibrary(image);
    return text;
}

bool AsksForAdministrator(const std::wstring& program) {
    return ManifestOf(program).find("level=\"requireAdministrator\"") != std::string::npos;
}

BOOL WINAPI RecordingCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                                   LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags,
                                   LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                   LPPROCESS_INFORMATION information) {
    ++LastProcessCall.count;
    LastProcessCall.applicationGiven = application != nullptr;
    LastProcessCall.application = application != nullptr ? application : L"";
    LastProcessCall.commandLine = commandLine != nullptr ? commandLine : L"(null)";
    LastProcessCall.directoryGiven = directory != nullptr;
    LastProcessCall.directory = directory != nullptr ? directory : L"";
    LastProcessCall.environmentGiven = environment != nullptr;
    LastProcessCall.inherit = inherit;
    LastProcessCall.flags = flags;
    LastProcessCall.startupFlags = startup->dwFlags;
    LastProcessCall.showWindow = startup->wShowWindow;
    if (ElevationRefusal != 0 && application != nullptr && AsksForAdministrator(application)) {
        SetLastError(ElevationRefusal);
        return FALSE;
    }
    return RealCreateProcess(application, commandLine, process, thread, inherit, flags, environment,
                             directory, startup, information);
}

class ProcessRecorder {
  public:
    explicit ProcessRecorder(DWORD elevationRefusal = 0)
        : patch_(nullptr, "CreateProcessW", reinterpret_cast<void*>(RecordingCreateProcess)) {
        LastProcessCall = ProcessCall();
        ElevationRefusal = elevationRefusal;
        RealCreateProcess = patch_.Original<decltype(&CreateProcessW)>();
    }
    bool Applied() const {
        return patch_.Applied();
    }

  private:
    support::ImportPatch patch_;
};

// How the run finds its processes: through its job, or by parent id when no job can be made or the
// started uninstaller cannot be put in one (as when the tool itself runs in a job that allows no other).
enum class RunMode { Job, NoJob, NotAssigned };
const RunMode RUN_MODES[] = {RunMode::Job, RunMode::NoJob, RunMode::NotAssigned};
int RefusedJobs;

const char* ModeName(RunMode mode) {
    return mode == RunMode::Job     ? "in the run's job"
           : mode == RunMode::NoJob ? "no job can be made"
                                    : "the job cannot hold it";
}

HANDLE WINAPI FailingCreateJobObject(LPSECURITY_ATTRIBUTES, LPCWSTR) {
    ++RefusedJobs;
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

BOOL WINAPI FailingAssignProcessToJobObject(HANDLE, HANDLE) {
    ++RefusedJobs;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Takes the job away for the life of the object, as `mode` says; Used() tells that the run asked for it.
class RunModePatch {
  public:
    explicit RunModePatch(RunMode mode) : mode_(mode) {
        RefusedJobs = 0;
        if (mode == RunMode::NoJob) {
            patch_.reset(new support::ImportPatch(nullptr, "CreateJobObjectW",
                                                  reinterpret_cast<void*>(FailingCreateJobObject)));
        } else if (mode == RunMode::NotAssigned) {
            patch_.reset(new support::ImportPatch(nullptr, "AssignProcessToJobObject",
                                                  reinterpret_cast<void*>(FailingAssignProcessToJobObject)));
        }
    }
    bool Applied() const {
        return mode_ == RunMode::Job || patch_->Applied();
    }
    bool Used() const {
        return mode_ == RunMode::Job || RefusedJobs > 0;
    }

  private:
    RunMode mode_;
    std::unique_ptr<support::ImportPatch> patch_;
};

// The access rights of the latest patched OpenProcess call. RecordingOpenProcess writes it too,
// for calls that succeed, so it is not limited to refused ones.
DWORD DeniedAccess;
int DeniedOpens;
decltype(&OpenProcess) RealOpenProcess;

// Refuses each open without touching the process, and counts the attempts, so a test can prove
// that the run did try and that the missing wait is not due to the copy having gone unnoticed.
HANDLE WINAPI DenyingOpenProcess(DWORD access, BOOL, DWORD) {
    ++DeniedOpens;
    DeniedAccess = access;
    SetLastError(ERROR_ACCESS_DENIED);
    return NULL;
}

HANDLE WINAPI RecordingOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    DeniedAccess = access;
    return RealOpenProcess(access, inherit, processId);
}

decltype(&GetProcessTimes) RealGetProcessTimes;
int BackdatedCopies;

// The image of a process opened by the run, read again while Wine has none for a process that has not
// finished starting; or empty.
std::wstring ImageOfStarted(HANDLE process) {
    for (int read = 0; read < 100; ++read) {
        wchar_t path[MAX_PATH];
        DWORD chars = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, path, &chars)) {
            return std::wstring(path, chars);
        }
        Sleep(10);
    }
    return L"";
}

// Makes every Au_1.exe look an hour older than it is: a process that only inherited a reused parent id.
BOOL WINAPI BackdatingGetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                                      LPFILETIME user) {
    if (!RealGetProcessTimes(process, creation, exit, kernel, user)) {
        return FALSE;
    }
    ULARGE_INTEGER value;
    value.LowPart = creation->dwLowDateTime;
    // A file time is split into two 32-bit halves; the union joins them into one 64-bit number, so
    // that the subtraction below borrows correctly from the high half.
    value.HighPart = creation->dwHighDateTime;
    // An unset time (Wine's, just after the start) stays as it is, to be read again.
    if (value.QuadPart != 0x5555555555555555ULL) {
        const std::wstring image = ImageOfStarted(process);
        if (image.size() >= 9 && image.compare(image.size() - 9, 9, L"\\Au_1.exe") == 0) {
            // File times count units of 100 ns, so 36,000,000,000 units are 3600 seconds. An hour
            // is far more than lies between the start of the uninstaller and that of its copy, so
            // the copy looks older than its parent by a wide margin.
            value.QuadPart -= 36000000000ULL;
            creation->dwLowDateTime = value.LowPart;
            creation->dwHighDateTime = value.HighPart;
            ++BackdatedCopies;
        }
    }
    return TRUE;
}

// ---- Runs of one command -------------------------------------------------------------------------------

class RunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = OwnerProc;
        windowClass.hInstance = GetModuleHandleW(NULL);
        windowClass.lpszClassName = OWNER_CLASS;
        // The derived suites run this again in the same process. The class is already registered
        // then and the call fails, which is ignored because the first registration still serves.
        RegisterClassW(&windowClass);
    }

    void SetUp() override {
        ASSERT_TRUE(scratch_.Created());
        // Left hidden: destroying a shown top-level window costs two seconds without a window manager.
        owner_ = CreateWindowExW(0, OWNER_CLASS, L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL,
                                 GetModuleHandleW(NULL), NULL);
        ASSERT_NE(nullptr, owner_);
        Done = DoneRecord();
        // The flag is a global of the program and would carry over from a test that stopped early;
        // a worker start that finds it set only shows the "already open" box.
        UninstallRunning = 0;
    }

    void TearDown() override {
        DestroyWindow(owner_);
        UninstallRunning = 0;
    }

    // A copy of the fixture uninstaller at folder\name inside the scratch folder.
    std::wstring Install(const std::wstring& folder, const std::wstring& name = L"unins000.exe") {
        const std::wstring path = scratch_.Join(folder + L"\\" + name);
        EXPECT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", path));
        return path;
    }

    static void Candidate(UninstallCandidate* candidate, const std::wstring& program,
                          const std::wstring& parameters, LONG windowsInstaller = 0) {
        ClearUninstallCandidate(candidate);
        candidate->found = 1;
        candidate->runnable = 1;
        candidate->isWindowsInstaller = windowsInstaller;
        // std::wstring::copy writes no terminator, so the line after it adds one at the text's
        // length. Program and parameters must therefore both be shorter than
        // UNINSTALL_COMMAND_CHARS.
        program.copy(candidate->programPath, UNINSTALL_COMMAND_CHARS - 1);
        candidate->programPath[program.size()] = L'\0';
        parameters.copy(candidate->parameters, UNINSTALL_COMMAND_CHARS - 1);
        candidate->parameters[parameters.size()] = L'\0';
    }

    support::TempFolder scratch_{L"C:"};
    HWND owner_ = NULL;
};

// The run's cases by behaviour, each a test suite of its own so that they run side by side: the
// hand-over copies and the outcome, the helpers and their own processes, and the follow of what the
// run's processes start.
class HandOverCopyTest : public RunTest {};
class HelperRunTest : public RunTest {};
class FollowRunTest : public RunTest {};

TEST_F(RunTest, TheUninstallerRunsInItsFolderWithItsArgumentsAndItsExitCodeGivesTheOutcome) {
    struct Row {
        DWORD exitCode;
        LONG windowsInstaller;
        const wchar_t* expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {0,    0, ENDED_TEXT,     "exit 0"},
        {5,    0, UNCERTAIN_TEXT, "exit 5"},
        {3010, 0, UNCERTAIN_TEXT, "3010 from an uninstaller that is no installer"},
        {1602, 1, CANCELLED_TEXT, "installer cancelled"},
        {1641, 1, ENDED_TEXT,     "installer started a restart"},
        {3010, 1, ENDED_TEXT,     "installer needs a restart"},
        {1603, 1, UNCERTAIN_TEXT, "installer failed"},
    };
    // clang-format on
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        const std::wstring folder = L"게임 허브 " + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        const std::wstring parameters =
            L"/exit=" + std::to_wstring(row.exitCode) + L" /LOG=\"C:\\a b\\로그.txt\"";
        UninstallCandidate candidate;
        Candidate(&candidate, program, parameters, row.windowsInstaller);
        ShellRecorder shell(ShellMode::Real);
        ProcessRecorder start;
        ASSERT_TRUE(shell.Applied() && start.Applied());

        const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);

        EXPECT_EQ(std::wstring(row.expected), outcome);
        const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
        ASSERT_EQ(2u, events.size()) << "started once and ended before the run returned";
        EXPECT_EQ(scratch_.Join(folder), events[0].folder);
        EXPECT_EQ(L"\"" + program + L"\" " + parameters, events[0].commandLine);
        EXPECT_EQ(row.exitCode, events[1].exitCode);
        // How the uninstaller was started: as ShellExecuteExW would, but suspended, to be put in the job.
        EXPECT_EQ(0, LastShellCall.count);
        EXPECT_EQ(1, LastProcessCall.count);
        EXPECT_EQ(program, LastProcessCall.application);
        EXPECT_EQ(L"\"" + program + L"\" " + parameters, LastProcessCall.commandLine);
        EXPECT_EQ(scratch_.Join(folder), LastProcessCall.directory);
        EXPECT_EQ(static_cast<DWORD>(CREATE_SUSPENDED), LastProcessCall.flags) << "no other flag";
        EXPECT_FALSE(LastProcessCall.inherit) << "no handle of the tool goes to the uninstaller";
        EXPECT_FALSE(LastProcessCall.environmentGiven) << "the tool's own environment";
        EXPECT_EQ(static_cast<DWORD>(STARTF_USESHOWWINDOW), LastProcessCall.startupFlags);
        EXPECT_EQ(SW_SHOWNORMAL, LastProcessCall.showWindow);
    }
}

TEST_F(RunTest, EmptyParametersAddNothingToTheCommand) {
    const std::wstring program = Install(L"GameHub");
    UninstallCandidate candidate;
    Candidate(&candidate, program, L"");
    ProcessRecorder start;
    EXPECT_EQ(std::wstring(ENDED_TEXT), RunUninstallCommand(owner_, &candidate));
    EXPECT_EQ(L"\"" + program + L"\"", LastProcessCall.commandLine) << "no space after the program";
    const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(L"GameHub"));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(L"\"" + program + L"\"", events[0].commandLine);
}

TEST_F(RunTest, AProgramInADrivesRootStartsInThatRoot) {
    // The fixture writes its log beside itself, here into C:\ of the prefix; both are removed after.
    const std::wstring name = L"unins" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    const std::wstring program = L"C:\\" + name;
    ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", program));
    // A log left in the drive's root by an earlier, broken-off run would add its lines to this one
    // and break the count of two.
    DeleteFileW(L"C:\\runs.log");
    UninstallCandidate candidate;
    Candidate(&candidate, program, L"/exit=0");
    const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);
    const std::vector<LoggedEvent> events = ReadLog(L"C:");
    // Log and program are removed before the first check, because a failing ASSERT leaves the test
    // at once and would leave both files in the drive's root.
    DeleteFileW(L"C:\\runs.log");
    DeleteFileW(program.c_str());
    EXPECT_EQ(std::wstring(ENDED_TEXT), outcome);
    ASSERT_EQ(2u, events.size());
    // The logged folder has to keep its backslash. ReadLog is given "C:" without one above only
    // because it appends the backslash itself.
    EXPECT_EQ(L"C:\\", events[0].folder);
}

DWORD ProcessRefusal;

BOOL WINAPI RefusingCreateProcess(LPCWSTR application, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                  BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    LastProcessCall.application = application != nullptr ? application : L"";
    ++LastProcessCall.count;
    SetLastError(ProcessRefusal);
    return FALSE;
}

TEST_F(RunTest, ALaunchThatFailsOrGivesNoProcessIsReportedAsSuch) {
    struct Row {
        DWORD refusal;  // CreateProcessW's error
        ShellMode mode; // ShellExecuteExW's answer, asked only after ERROR_ELEVATION_REQUIRED
        int shellCalls;
        const wchar_t* expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {ERROR_ELEVATION_REQUIRED, ShellMode::Fail,      1, LAUNCH_FAILED_TEXT, "declined elevation prompt"},
        {ERROR_ELEVATION_REQUIRED, ShellMode::NoProcess, 1, REQUESTED_TEXT,     "started elevated without a process handle"},
        {ERROR_ACCESS_DENIED,      ShellMode::NoProcess, 0, LAUNCH_FAILED_TEXT, "refused for another reason: not tried again"},
        {ERROR_FILE_NOT_FOUND,     ShellMode::NoProcess, 0, LAUNCH_FAILED_TEXT, "the program is gone"},
    };
    // clang-format on
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        const std::wstring folder = L"Refused" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0", 1);
        ShellRecorder shell(row.mode);
        LastProcessCall = ProcessCall();
        ProcessRefusal = row.refusal;
        support::ImportPatch start(nullptr, "CreateProcessW", reinterpret_cast<void*>(RefusingCreateProcess));
        ASSERT_TRUE(start.Applied());
        EXPECT_EQ(std::wstring(row.expected), RunUninstallCommand(owner_, &candidate));
        EXPECT_EQ(1, LastProcessCall.count);
        EXPECT_EQ(row.shellCalls, LastShellCall.count);
        EXPECT_TRUE(ReadLog(scratch_.Join(folder)).empty()) << "nothing ran";
    }
}

// Sets the exit code to 0 although it fails. A caller that ignored the return value would take
// this for success and report "ended"; the expected text needs the return value to be looked at.
BOOL WINAPI FailingGetExitCodeProcess(HANDLE, LPDWORD exitCode) {
    *exitCode = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(RunTest, AnExitCodeThatCannotBeReadNeedsChecking) {
    const std::wstring program = Install(L"GameHub");
    UninstallCandidate candidate;
    Candidate(&candidate, program, L"/exit=0", 1);
    support::ImportPatch patch(nullptr, "GetExitCodeProcess",
                               reinterpret_cast<void*>(FailingGetExitCodeProcess));
    ASSERT_TRUE(patch.Applied());
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), RunUninstallCommand(owner_, &candidate));
}

// ---- Uninstallers that hand over to a copy of themselves ----------------------------------------------

// Names the folder each hand-over copy of the fixture goes into (QC_HAND_OVER_FOLDER_<N> for Au_N.exe
// and Ot_N.exe) for the life of the object; a copy without a folder goes beside the program that starts
// it.
class HandOverFolders {
  public:
    // The position in the list is the copy's number less one: {user, "", user} sends Au_1.exe and
    // Au_3.exe to the user folder and leaves Au_2.exe beside its starter. Numbers count down along
    // the chain, so with /hand=3 Au_3.exe runs first and Au_1.exe last. At most nine entries are
    // used.
    explicit HandOverFolders(const std::vector<std::wstring>& folders) {
        for (size_t i = 0; i < folders.size() && i < 9; ++i) {
            if (!folders[i].empty()) {
                SetEnvironmentVariableW(Name(i + 1).c_str(), folders[i].c_str());
            }
        }
    }
    ~HandOverFolders() {
        // All nine names are unset, not only those that were set, so two of these objects must not
        // overlap: the end of one would take away the folders of the other.
        for (size_t i = 1; i <= 9; ++i) {
            SetEnvironmentVariableW(Name(i).c_str(), NULL);
        }
    }

  private:
    static std::wstring Name(size_t copy) {
        return L"QC_HAND_OVER_FOLDER_" + std::to_wstring(copy);
    }
};

// Sets environment variables for the life of the object (an empty value leaves one unset), so that the
// processes the run starts inherit them.
class Environment {
  public:
    explicit Environment(std::vector<std::pair<std::wstring, std::wstring>> values)
        : values_(std::move(values)) {
        for (const auto& value : values_) {
            SetEnvironmentVariableW(value.first.c_str(), value.second.empty() ? NULL : value.second.c_str());
        }
    }
    // Unsets the variables instead of restoring earlier values. It therefore suits only names that
    // the tests own; TMP and TEMP have UserTempFolder, which puts back what was there.
    ~Environment() {
        for (const auto& value : values_) {
            SetEnvironmentVariableW(value.first.c_str(), NULL);
        }
    }

  private:
    std::vector<std::pair<std::wstring, std::wstring>> values_;
};

// What the fixture's /other starts: Ot.exe (the fixture with one byte more) in `folder` (beside the
// program when empty) with `arguments`.
Environment OtherProgram(const std::wstring& arguments, const std::wstring& folder = L"") {
    // Returned without a named local, so that one object is built directly in the caller's place.
    // The end of a further object would unset the variables before the run starts a process. The
    // caller has to keep the result in a variable for as long as the run lasts.
    return Environment({{L"QC_OTHER_ARGUMENTS", arguments}, {L"QC_OTHER_FOLDER", folder}});
}

// Waits until every fixture process that started has written its end line (so that its folder can go).
void WaitForLoggedEnds(const std::wstring& folder, DWORD timeoutMs = 15000) {
    const DWORD start = GetTickCount();
    for (;;) {
        const std::vector<LoggedEvent> events = ReadLog(folder);
        int running = 0;
        for (const LoggedEvent& event : events) {
            // Adds one for each start and takes one away for each end. With starts of unins000.exe
            // and Au_1.exe and one end the sum is 1, so the wait goes on until the second end is
            // logged. An empty log gives 0 and returns at once, so a process that has not written
            // its start line yet is not waited for.
            running += event.start ? 1 : -1;
        }
        if (running <= 0 || GetTickCount() - start >= timeoutMs) {
            return;
        }
        Sleep(20);
    }
}

// The log once the named program has written its start line (it may not have, when the run returns).
std::vector<LoggedEvent> ReadLogOnceStarted(const std::wstring& folder, const std::wstring& name) {
    std::vector<LoggedEvent> events;
    support::PumpUntil(
        [&] {
            events = ReadLog(folder);
            return Find(events, true, name) != nullptr;
        },
        10000);
    return events;
}

std::wstring ShortForm(const std::wstring& path) {
    wchar_t shortPath[MAX_PATH];
    const DWORD chars = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    // GetShortPathNameW returns 0 on failure and the needed size when the buffer is too small, so
    // both cases are turned into an empty text. A volume without short names can give back the
    // long path, which callers have to compare for.
    return chars == 0 || chars >= MAX_PATH ? L"" : std::wstring(shortPath, chars);
}

// Points TMP and TEMP, which GetTempPathW reads, at `folder` for the life of the object; an empty
// folder changes nothing.
class UserTempFolder {
  public:
    explicit UserTempFolder(const std::wstring& folder) : changed_(!folder.empty()) {
        if (changed_) {
            // The old values are read before they are overwritten. Read gives an empty text for a
            // variable that is unset, and the destructor turns an empty text back into "unset", so
            // the environment ends as it was.
            tmp_ = Read(L"TMP");
            temp_ = Read(L"TEMP");
            SetEnvironmentVariableW(L"TMP", folder.c_str());
            SetEnvironmentVariableW(L"TEMP", folder.c_str());
        }
    }
    ~UserTempFolder() {
        if (changed_) {
            SetEnvironmentVariableW(L"TMP", tmp_.empty() ? NULL : tmp_.c_str());
            SetEnvironmentVariableW(L"TEMP", temp_.empty() ? NULL : temp_.c_str());
        }
    }

  private:
    static std::wstring Read(const wchar_t* name) {
        wchar_t value[MAX_PATH];
        const DWORD chars = GetEnvironmentVariableW(name, value, MAX_PATH);
        return chars == 0 || chars >= MAX_PATH ? L"" : std::wstring(value, chars);
    }
    bool changed_;
    std::wstring tmp_, temp_;
};

decltype(&QueryFullProcessImageNameW) RealQueryImageName;
int ShortenedImageNames;

// Windows gives a process's image path as it was started, a short form too; Wine resolves it to the
// long form. This gives the short form, as Windows would for a copy started by it.
BOOL WINAPI ShortQueryImageName(HANDLE process, DWORD flags, LPWSTR path, PDWORD chars) {
    // The count is both input and output: the real function replaces the buffer size by the length
    // it wrote. The size is saved first because the conversion to the short form still needs it.
    const DWORD capacity = *chars;
    if (!RealQueryImageName(process, flags, path, chars)) {
        return FALSE;
    }
    // Input and output may be the same buffer for this function. It returns the length without the
    // terminator on success but the needed size with it when the buffer is too small, so a result
    // that reaches the capacity is treated as a failure.
    const DWORD shortChars = GetShortPathNameW(path, path, capacity);
    if (shortChars == 0 || shortChars >= capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *chars = shortChars;
    ++ShortenedImageNames;
    return TRUE;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(HandOverCopyTest, TheRunWaitsForHandOverCopiesWhereverTheyLieAndTakesTheOutcomeOfTheLastToEnd) {
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    const std::wstring user = userTemp.Path();
    ASSERT_TRUE(scratch_.MakeFolder(L"임시 파일을 두는 긴 폴더 이름"));
    const std::wstring longFolder = scratch_.Join(L"임시 파일을 두는 긴 폴더 이름");
    const std::wstring shortFolder = ShortForm(longFolder);
    ASSERT_FALSE(shortFolder.empty());
    ASSERT_NE(longFolder, shortFolder) << "no short form to test with";
    struct Row {
        const wchar_t* arguments;
        bool shortImage;                   // image paths are read in short form
        std::vector<std::wstring> folders; // of Au_1.exe, Au_2.exe; empty: beside the program
        std::vector<std::wstring> copies;  // each must have ended before the run returned
        const wchar_t* expected;
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/exit=5 /copyexit=0 /hand=1 /sleep=600", false, {user}, {L"Au_1.exe"}, ENDED_TEXT, "the copy's 0 over the uninstaller's 5"},
        {L"/exit=0 /copyexit=5 /hand=1 /sleep=600", false, {user}, {L"Au_1.exe"}, UNCERTAIN_TEXT, "the copy's 5 over the uninstaller's 0"},
        {L"/exit=0 /copyexit=5 /hand=1 /sleep=600", false, {L""}, {L"Au_1.exe"}, UNCERTAIN_TEXT, "a copy beside the uninstaller"},
        {L"/exit=0 /copyexit=5 /hand=1 /sleep=600", false, {shortFolder}, {L"Au_1.exe"}, UNCERTAIN_TEXT, "the copy started by its short form"},
        {L"/exit=0 /copyexit=5 /hand=1 /sleep=600", true, {longFolder}, {L"Au_1.exe"}, UNCERTAIN_TEXT, "the image paths read in short form"},
        {L"/exit=5 /hand=2 /lingerexit=5 /copyexit=0 /linger=200 /sleep=600", false, {user, longFolder}, {L"Au_2.exe", L"Au_1.exe"}, ENDED_TEXT, "the copy's own copy ends last"},
        {L"/exit=5 /hand=3 /lingerexit=5 /copyexit=0 /linger=0 /sleep=600", false, {user, L"", user}, {L"Au_3.exe", L"Au_2.exe", L"Au_1.exe"}, ENDED_TEXT, "copies that hand over at once"},
    };
    // clang-format on
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob})
        for (const Row& row : rows) {
            SCOPED_TRACE(ModeName(mode));
            SCOPED_TRACE(row.comment);
            RunModePatch job(mode);
            ASSERT_TRUE(job.Applied());
            const std::wstring folder = L"Hand" + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            Candidate(&candidate, program, row.arguments);
            HandOverFolders folders(row.folders);
            support::ImportPatch open(nullptr, "OpenProcess", reinterpret_cast<void*>(RecordingOpenProcess));
            RealOpenProcess = open.Original<decltype(&OpenProcess)>();
            DeniedAccess = 0;
            ShortenedImageNames = 0;

            const wchar_t* outcome;
            if (row.shortImage) {
                support::ImportPatch image(nullptr, "QueryFullProcessImageNameW",
                                           reinterpret_cast<void*>(ShortQueryImageName));
                ASSERT_TRUE(image.Applied());
                RealQueryImageName = image.Original<decltype(&QueryFullProcessImageNameW)>();
                outcome = RunUninstallCommand(owner_, &candidate);
                EXPECT_GE(ShortenedImageNames, 2);
            } else {
                outcome = RunUninstallCommand(owner_, &candidate);
            }

            EXPECT_EQ(std::wstring(row.expected), outcome);
            const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
            ASSERT_NE(nullptr, Find(events, true, L"unins000.exe"));
            for (const std::wstring& copy : row.copies) {
                SCOPED_TRACE(std::string(copy.begin(), copy.end()));
                EXPECT_NE(nullptr, Find(events, true, copy)) << "the fixture handed over";
                EXPECT_NE(nullptr, Find(events, false, copy)) << "the run returned while the copy still ran";
            }
            EXPECT_EQ(static_cast<DWORD>(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION), DeniedAccess);
        }
}

// Windows does not promise every message of a job's port. This one drops every end it reports.
decltype(&GetQueuedCompletionStatus) RealGetQueuedCompletionStatus;
LONG DroppedEnds;

BOOL WINAPI EndDroppingGetQueuedCompletionStatus(HANDLE port, LPDWORD message, PULONG_PTR key,
                                                 LPOVERLAPPED* overlapped, DWORD milliseconds) {
    for (;;) {
        const BOOL got = RealGetQueuedCompletionStatus(port, message, key, overlapped, milliseconds);
        if (!got ||
            (*message != JOB_OBJECT_MSG_EXIT_PROCESS && *message != JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS &&
             *message != JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)) {
            return got;
        }
        InterlockedIncrement(&DroppedEnds);
    }
}

struct QuietRun {
    HWND owner;
    const UninstallCandidate* candidate;
    const wchar_t* outcome;
};

DWORD WINAPI RunQuietly(LPVOID parameter) {
    QuietRun* run = static_cast<QuietRun*>(parameter);
    run->outcome = RunUninstallCommand(run->owner, run->candidate);
    return 0;
}

TEST_F(HandOverCopyTest, EndsThatTheJobsPortNeverReportsAreSeenAndTheRunStillEnds) {
    support::ImportPatch port(nullptr, "GetQueuedCompletionStatus",
                              reinterpret_cast<void*>(EndDroppingGetQueuedCompletionStatus));
    ASSERT_TRUE(port.Applied());
    RealGetQueuedCompletionStatus = port.Original<decltype(&GetQueuedCompletionStatus)>();
    DroppedEnds = 0;
    const std::wstring program = Install(L"Quiet");
    UninstallCandidate candidate;
    Candidate(&candidate, program, L"/exit=0 /copyexit=5 /hand=1 /sleep=600");
    HandOverFolders folders({L""});

    QuietRun run = {owner_, &candidate, nullptr};
    HANDLE thread = CreateThread(NULL, 0, RunQuietly, &run, 0, NULL);
    ASSERT_NE(nullptr, thread);
    const DWORD waited = WaitForSingleObject(thread, RUN_TIMEOUT_MS);
    CloseHandle(thread);
    // A run that never returns leaves its thread behind: the rest of this executable's tests are then
    // not to be trusted, and this one says why.
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the run still waits for ends its job's port never reported";

    EXPECT_GE(DroppedEnds, 2) << "the port reported the ends of the uninstaller and its copy";
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), run.outcome) << "the copy's 5 gives the outcome";
    const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(L"Quiet"));
    EXPECT_NE(nullptr, Find(events, true, L"Au_1.exe")) << "the fixture handed over";
    EXPECT_NE(nullptr, Find(events, false, L"Au_1.exe")) << "the run returned while the copy still ran";
}

// Windows may queue a member's exit message before its process object is signalled. This port reports
// the copy's end as soon as it reports its start, while the copy still runs for 300 ms.
DWORD EarlyEndId;
bool EarlyEndPending;
ULONG_PTR EarlyEndKey;
int EarlyEnds;

BOOL WINAPI EarlyEndGetQueuedCompletionStatus(HANDLE port, LPDWORD message, PULONG_PTR key,
                                              LPOVERLAPPED* overlapped, DWORD milliseconds) {
    if (EarlyEndPending) {
        EarlyEndPending = false;
        ++EarlyEnds;
        *message = JOB_OBJECT_MSG_EXIT_PROCESS;
        *key = EarlyEndKey;
        *overlapped = reinterpret_cast<LPOVERLAPPED>(static_cast<ULONG_PTR>(EarlyEndId));
        return TRUE;
    }
    const BOOL got = RealGetQueuedCompletionStatus(port, message, key, overlapped, milliseconds);
    if (got && *message == JOB_OBJECT_MSG_NEW_PROCESS && EarlyEndId == 0) {
        const DWORD processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(*overlapped));
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (process != NULL) {
            if (EndsWith(ImageOfStarted(process), L"\\Au_1.exe")) {
                EarlyEndId = processId;
                EarlyEndKey = *key;
                EarlyEndPending = true;
            }
            CloseHandle(process);
        }
    }
    return got;
}

TEST_F(HandOverCopyTest, ACopysEndReportedBeforeItsProcessIsSignalledIsStillRead) {
    support::ImportPatch port(nullptr, "GetQueuedCompletionStatus",
                              reinterpret_cast<void*>(EarlyEndGetQueuedCompletionStatus));
    ASSERT_TRUE(port.Applied());
    RealGetQueuedCompletionStatus = port.Original<decltype(&GetQueuedCompletionStatus)>();
    EarlyEndId = 0;
    EarlyEndPending = false;
    EarlyEnds = 0;
    const std::wstring program = Install(L"Early");
    UninstallCandidate candidate;
    Candidate(&candidate, program, L"/exit=5 /hand=1 /copyexit=0 /sleep=300");
    const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);
    const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Join(L"Early"), L"Au_1.exe");
    ASSERT_EQ(1, EarlyEnds) << "the port never reported the copy's end early";
    EXPECT_NE(nullptr, Find(events, false, L"Au_1.exe")) << "the run returned while the copy ran";
    EXPECT_EQ(std::wstring(ENDED_TEXT), outcome) << "the copy's 0, read once its process had ended";
    WaitForLoggedEnds(scratch_.Join(L"Early"));
}

TEST_F(HandOverCopyTest, OfCopiesStartedSideBySideTheOneThatEndedLastGivesTheOutcome) {
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    const std::wstring program = Install(L"Siblings");
    UninstallCandidate candidate;
    // Sp.exe 0 ends last with 0, Sp.exe 1 a second before it with 1.
    Candidate(&candidate, program, L"/exit=7 /spawn=2 /sleep=300 /stagger=1000");
    HandOverFolders folders({userTemp.Path()});
    EXPECT_EQ(std::wstring(ENDED_TEXT), RunUninstallCommand(owner_, &candidate));
    const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(L"Siblings"));
    int ends = 0;
    for (const LoggedEvent& event : events) {
        ends += !event.start && event.name == L"Sp.exe" ? 1 : 0;
    }
    EXPECT_EQ(2, ends) << "the run returned while a copy still ran";
}

decltype(&GetExitCodeProcess) RealGetExitCode;
int UnreadableEnds;

// The end of a copy that exited with 1 cannot be read.
BOOL WINAPI HidingGetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    if (!RealGetExitCode(process, exitCode)) {
        return FALSE;
    }
    if (*exitCode == 1) {
        ++UnreadableEnds;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI HidingExitTime(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                           LPFILETIME user) {
    DWORD exitCode = 0;
    // The wait of 0 ms makes sure that the process has ended before its exit code is trusted. The
    // copy's times stay readable while it runs, so its creation time can still be checked; only
    // the read after its end fails.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exitCode) &&
        exitCode == 1) {
        ++UnreadableEnds;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return RealGetProcessTimes(process, creation, exit, kernel, user);
}

TEST_F(HandOverCopyTest, ACopyWhoseEndCannotBeReadNeedsCheckingWhicheverEndedLast) {
    struct Row {
        const char* function;
        const void* replacement;
        const char* comment;
    };
    const Row rows[] = {
        {"GetExitCodeProcess", reinterpret_cast<const void*>(HidingGetExitCodeProcess), "its exit code"},
        {"GetProcessTimes", reinterpret_cast<const void*>(HidingExitTime), "its exit time"},
    };
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        const std::wstring folder = L"Unread" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        // Sp.exe 1 ends first, with 1; Sp.exe 0 ends last, with 0.
        Candidate(&candidate, program, L"/exit=0 /spawn=2 /sleep=300 /stagger=600");
        UnreadableEnds = 0;
        const wchar_t* outcome;
        {
            support::ImportPatch patch(nullptr, row.function, row.replacement);
            ASSERT_TRUE(patch.Applied());
            // Only the one that is patched is called through its pointer.
            RealGetExitCode = patch.Original<decltype(&GetExitCodeProcess)>();
            RealGetProcessTimes = patch.Original<decltype(&GetProcessTimes)>();
            outcome = RunUninstallCommand(owner_, &candidate);
        }
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome);
        EXPECT_GE(UnreadableEnds, 1) << "the end of Sp.exe 1 was never asked for";
        WaitForLoggedEnds(scratch_.Join(folder));
    }
}

TEST_F(HelperRunTest, ADescendantThatIsNoCopyIsNeitherWaitedForNorGivesTheOutcome) {
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    struct Row {
        const wchar_t* arguments;
        std::wstring otherFolder; // of Ot.exe; empty: beside the program that starts it
        bool sameSize;            // Ot.exe has the size of the uninstaller and other bytes
        const wchar_t* expected;  // Ot.exe ends with 0 after the run
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/exit=5 /other", L"", false, UNCERTAIN_TEXT, "another program beside the uninstaller"},
        {L"/exit=5 /other", userTemp.Path(), false, UNCERTAIN_TEXT, "another program in the temporary folder"},
        {L"/exit=0 /copyexit=5 /hand=1 /other", userTemp.Path(), false, UNCERTAIN_TEXT, "another program started by the copy"},
        {L"/exit=5 /other /othersame", L"", true, UNCERTAIN_TEXT, "another program of the uninstaller's size"},
    };
    // clang-format on
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob})
        for (const Row& row : rows) {
            SCOPED_TRACE(ModeName(mode));
            SCOPED_TRACE(row.comment);
            RunModePatch job(mode);
            ASSERT_TRUE(job.Applied());
            const std::wstring folder = L"Other" + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            Candidate(&candidate, program, row.arguments);
            Environment other = OtherProgram(L"/copyexit=0 /sleep=900", row.otherFolder);
            EXPECT_EQ(std::wstring(row.expected), RunUninstallCommand(owner_, &candidate));
            const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Join(folder), L"Ot.exe");
            ASSERT_NE(nullptr, Find(events, true, L"Ot.exe")) << "the fixture started the other program";
            EXPECT_EQ(nullptr, Find(events, false, L"Ot.exe")) << "the run waited for it";
            if (row.sameSize) {
                const std::wstring otherImage =
                    (row.otherFolder.empty() ? scratch_.Join(folder) : row.otherFolder) + L"\\Ot.exe";
                const std::string uninstallerBytes = support::ReadWholeFile(program);
                const std::string otherBytes = support::ReadWholeFile(otherImage);
                ASSERT_FALSE(uninstallerBytes.empty());
                EXPECT_EQ(uninstallerBytes.size(), otherBytes.size()) << "the fixture's size differs";
                EXPECT_NE(uninstallerBytes, otherBytes) << "the fixture's bytes are the same";
            }
            WaitForLoggedEnds(scratch_.Join(folder));
        }
}

decltype(&CreateToolhelp32Snapshot) RealSnapshotForHiding;
decltype(&Process32FirstW) RealFirstForHiding;
decltype(&Process32NextW) RealNextForHiding;
// Decided once for each snapshot and then used by both enumeration fakes. This works because a
// snapshot is walked to its end before the next one is taken; two snapshots walked in turn would
// share one answer.
bool HelperHidden;
int HiddenHelperEntries;

// Asks with a wait of 0 ms whether the process object is signalled. A process that can no longer
// be opened counts as ended, which makes the helper visible to the run.
bool IsRunning(DWORD processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == NULL) {
        return false;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Leaves Ot.exe out of every snapshot taken while the process that started it has not ended: as if no
// look had come in that process's last moment, so that the helper is first seen once it has ended.
HANDLE WINAPI SnapshotHidingHelper(DWORD flags, DWORD processId) {
    HANDLE snapshot = RealSnapshotForHiding(flags, processId);
    HelperHidden = false;
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        // Walks the real snapshot once, before the caller does, to make the decision. The caller
        // is not disturbed by that, since Process32FirstW starts again at the first entry. The
        // real functions are called here so that the walk does not pass through the fakes.
        for (BOOL more = RealFirstForHiding(snapshot, &entry); more;
             more = RealNextForHiding(snapshot, &entry)) {
            if (lstrcmpiW(entry.szExeFile, L"Ot.exe") == 0 && IsRunning(entry.th32ParentProcessID)) {
                HelperHidden = true;
            }
        }
    }
    return snapshot;
}

// Moves past hidden entries until one may be shown or the list ends, and passes on the last
// result. Both fakes go through it because the helper can be the first entry as well as any later
// one.
BOOL SkipHiddenHelper(HANDLE snapshot, PROCESSENTRY32W* entry, BOOL more) {
    while (more && HelperHidden && lstrcmpiW(entry->szExeFile, L"Ot.exe") == 0) {
        ++HiddenHelperEntries;
        more = RealNextForHiding(snapshot, entry);
    }
    return more;
}

BOOL WINAPI FirstHidingHelper(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return SkipHiddenHelper(snapshot, entry, RealFirstForHiding(snapshot, entry));
}

BOOL WINAPI NextHidingHelper(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return SkipHiddenHelper(snapshot, entry, RealNextForHiding(snapshot, entry));
}

// A helper that hands over to a copy of itself: the run waits for that copy, whoever started the helper
// and however quickly the helper exits.
TEST_F(HelperRunTest, TheCopyOfAHelperIsWaitedFor) {
    struct Row {
        const wchar_t* arguments;
        const wchar_t* otherArguments;
        bool helperSeenLate; // the helper is first listed once the copy that started it has ended
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/exit=0 /other /otherwait", L"/hand=1 /copyexit=5 /sleep=800", false, "the uninstaller waits for a helper that hands over at once"},
        {L"/exit=0 /other /otherwait", L"/hand=1 /breakaway /copyexit=5 /sleep=800", false, "the helper hands over outside the job and ends at once"},
        {L"/exit=0 /copyexit=0 /hand=1 /linger=1500 /sleep=300 /other", L"/delay=300 /hand=1 /copyexit=5 /sleep=1500", true, "an ended copy's helper hands over while the uninstaller still runs"},
    };
    // clang-format on
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob})
        for (const Row& row : rows) {
            SCOPED_TRACE(ModeName(mode));
            SCOPED_TRACE(row.comment);
            RunModePatch job(mode);
            ASSERT_TRUE(job.Applied());
            const std::wstring folder = L"Helper" + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            Candidate(&candidate, program, row.arguments);
            Environment other = OtherProgram(row.otherArguments);
            HiddenHelperEntries = 0;
            const wchar_t* outcome;
            if (row.helperSeenLate) {
                support::ImportPatch snapshot(nullptr, "CreateToolhelp32Snapshot",
                                              reinterpret_cast<void*>(SnapshotHidingHelper));
                support::ImportPatch first(nullptr, "Process32FirstW",
                                           reinterpret_cast<void*>(FirstHidingHelper));
                support::ImportPatch next(nullptr, "Process32NextW",
                                          reinterpret_cast<void*>(NextHidingHelper));
                ASSERT_TRUE(snapshot.Applied() && first.Applied() && next.Applied());
                RealSnapshotForHiding = snapshot.Original<decltype(&CreateToolhelp32Snapshot)>();
                RealFirstForHiding = first.Original<decltype(&Process32FirstW)>();
                RealNextForHiding = next.Original<decltype(&Process32NextW)>();
                outcome = RunUninstallCommand(owner_, &candidate);
            } else {
                outcome = RunUninstallCommand(owner_, &candidate);
            }
            const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
            EXPECT_NE(nullptr, Find(events, true, L"Ot.exe")) << "the helper did not start";
            EXPECT_NE(nullptr, Find(events, false, L"Ot_1.exe"))
                << "the run returned while the helper's copy ran";
            EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome) << "the helper's copy ended last, with 5";
            WaitForLoggedEnds(scratch_.Join(folder));
        }
}

decltype(&GetProcessTimes) RealTimesForFake;
enum class TimesFake { SameInstant, Unsettled, ImageLate } TimesMode;
std::wstring FakedChild;
// Filled when the time of unins000.exe is read and handed out as the child's time afterwards, so
// the faked equality needs the parent's time to be read first. It is set to 0 for each row.
ULONGLONG StartedCreation;
int FakedReads;

// Gives `FakedChild` the creation time of the started unins000.exe, or an unset one (as Wine reports for
// a process that has just started) on its first three reads.
BOOL WINAPI FakingGetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                                  LPFILETIME user) {
    if (!RealTimesForFake(process, creation, exit, kernel, user)) {
        return FALSE;
    }
    const std::wstring image = ImageOfStarted(process);
    ULARGE_INTEGER value;
    value.LowPart = creation->dwLowDateTime;
    value.HighPart = creation->dwHighDateTime;
    if (EndsWith(image, L"\\unins000.exe")) {
        StartedCreation = value.QuadPart;
    } else if (EndsWith(image, L"\\" + FakedChild)) {
        if (TimesMode == TimesFake::SameInstant) {
            value.QuadPart = StartedCreation;
            ++FakedReads;
        } else if (FakedReads < 3) {
            value.QuadPart = 0x5555555555555555ULL;
            ++FakedReads;
        }
    }
    creation->dwLowDateTime = value.LowPart;
    creation->dwHighDateTime = value.HighPart;
    return TRUE;
}

decltype(&QueryFullProcessImageNameW) RealImageForLate;
std::vector<DWORD> LateImageIds;

// The first three reads of each process's image fail as Wine's do for a process that has not finished
// starting.
BOOL WINAPI LateQueryImageName(HANDLE process, DWORD flags, LPWSTR path, PDWORD chars) {
    const DWORD processId = GetProcessId(process);
    // The list holds a process id once for every failed read, so counting the id gives the number
    // of failures for that process alone. The fourth read of each process goes through; a shared
    // counter would let the first process use up all failures.
    if (std::count(LateImageIds.begin(), LateImageIds.end(), processId) < 3) {
        LateImageIds.push_back(processId);
        ++FakedReads;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return RealImageForLate(process, flags, path, chars);
}

TEST_F(FollowRunTest, AChildCreatedAtItsParentsInstantOrReadBeforeItHasStartedIsStillFollowed) {
    struct Row {
        TimesFake mode;
        const wchar_t* arguments;
        const wchar_t* child;      // whose creation time is faked
        const wchar_t* waitedCopy; // must have ended before the run returned
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {TimesFake::SameInstant, L"/exit=0 /copyexit=5 /hand=1 /sleep=600", L"Au_1.exe", L"Au_1.exe", "a copy created at its parent's instant"},
        {TimesFake::SameInstant, L"/exit=0 /other /otherwait", L"Ot.exe", L"Ot_1.exe", "a helper created at its parent's instant, waited for through its copy"},
        {TimesFake::Unsettled,   L"/exit=0 /copyexit=5 /hand=1 /sleep=600", L"Au_1.exe", L"Au_1.exe", "a copy whose creation time is not set yet"},
        {TimesFake::Unsettled,   L"/exit=0 /other /otherwait", L"Ot.exe", L"Ot_1.exe", "a helper whose creation time is not set yet"},
        {TimesFake::ImageLate,   L"/exit=0 /copyexit=5 /hand=1 /sleep=600", L"", L"Au_1.exe", "a copy whose image Wine does not give yet"},
    };
    // clang-format on
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob})
        for (const Row& row : rows) {
            SCOPED_TRACE(ModeName(mode));
            SCOPED_TRACE(row.comment);
            RunModePatch job(mode);
            ASSERT_TRUE(job.Applied());
            const std::wstring folder = L"Instant" + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            Candidate(&candidate, program, row.arguments);
            // The helper stays a little after it has handed over: these rows are about the creation-time
            // and image rules, and a loaded machine can hold the run's next look back for longer than a
            // helper that leaves at once lives.
            Environment other = OtherProgram(L"/hand=1 /copyexit=5 /sleep=800 /linger=400");
            TimesMode = row.mode;
            FakedChild = row.child;
            StartedCreation = 0;
            FakedReads = 0;
            const wchar_t* outcome;
            LateImageIds.clear();
            if (row.mode == TimesFake::ImageLate) {
                support::ImportPatch image(nullptr, "QueryFullProcessImageNameW",
                                           reinterpret_cast<void*>(LateQueryImageName));
                ASSERT_TRUE(image.Applied());
                RealImageForLate = image.Original<decltype(&QueryFullProcessImageNameW)>();
                outcome = RunUninstallCommand(owner_, &candidate);
            } else {
                support::ImportPatch times(nullptr, "GetProcessTimes",
                                           reinterpret_cast<void*>(FakingGetProcessTimes));
                ASSERT_TRUE(times.Applied());
                RealTimesForFake = times.Original<decltype(&GetProcessTimes)>();
                outcome = RunUninstallCommand(owner_, &candidate);
            }
            EXPECT_GE(FakedReads, 1) << "the child was never read";
            EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome);
            EXPECT_NE(nullptr, Find(ReadLog(scratch_.Join(folder)), false, row.waitedCopy))
                << "the run returned while the copy still ran";
            WaitForLoggedEnds(scratch_.Join(folder));
        }
}

TEST_F(FollowRunTest, ACopyOlderThanItsParentIsNotWaitedFor) {
    struct Row {
        bool deny;
        const char* comment;
    };
    // A copy that cannot be opened needs checking instead (ACopyTheRunCannotOpenNeedsChecking...).
    const Row rows[] = {
        {false, "the copy was created before the uninstaller (a reused parent id)"},
    };
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob})
        for (const Row& row : rows) {
            SCOPED_TRACE(ModeName(mode));
            SCOPED_TRACE(row.comment);
            RunModePatch job(mode);
            ASSERT_TRUE(job.Applied());
            const std::wstring folder = (row.deny ? L"Denied" : L"Older") + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            Candidate(&candidate, program, L"/exit=0 /copyexit=5 /hand=1 /sleep=800");
            DeniedOpens = 0;
            BackdatedCopies = 0;
            const wchar_t* outcome;
            {
                support::ImportPatch open(
                    nullptr, "OpenProcess",
                    reinterpret_cast<void*>(row.deny ? DenyingOpenProcess : RecordingOpenProcess));
                support::ImportPatch times(nullptr, "GetProcessTimes",
                                           reinterpret_cast<void*>(BackdatingGetProcessTimes));
                RealOpenProcess = open.Original<decltype(&OpenProcess)>();
                RealGetProcessTimes = times.Original<decltype(&GetProcessTimes)>();
                outcome = RunUninstallCommand(owner_, &candidate);
            }
            EXPECT_EQ(std::wstring(ENDED_TEXT), outcome);
            const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Join(folder), L"Au_1.exe");
            ASSERT_NE(nullptr, Find(events, true, L"Au_1.exe")) << "the fixture handed over";
            EXPECT_EQ(nullptr, Find(events, false, L"Au_1.exe")) << "the run waited for the copy";
            if (row.deny) {
                EXPECT_GE(DeniedOpens, 1);
            } else {
                EXPECT_GE(BackdatedCopies, 1);
            }
            // Let the copy end before its folder is removed.
            WaitForLoggedEnds(scratch_.Join(folder));
        }
}

int HiddenOpens;
// Au_2.exe, the first of two copies, cannot be opened: to the run it is a process that came and went
// between two looks.
HANDLE WINAPI HidingFirstCopy(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = RealOpenProcess(access, inherit, processId);
    if (process != NULL && EndsWith(ImageOfStarted(process), L"\\Au_2.exe")) {
        CloseHandle(process);
        ++HiddenOpens;
        // What OpenProcess gives for a process that has ended and is gone.
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return process;
}

decltype(&CreateToolhelp32Snapshot) RealSnapshotForCopy;
decltype(&Process32FirstW) RealFirstForCopy;
decltype(&Process32NextW) RealNextForCopy;
std::wstring CopyHiddenFolder;
bool CopyHidden;
int HiddenCopyEntries;

// Leaves Au_1.exe out of every snapshot taken before the started uninstaller has written its end line:
// the copy is first seen once nothing but it runs.
HANDLE WINAPI SnapshotHidingCopy(DWORD flags, DWORD processId) {
    CopyHidden = Find(ReadLog(CopyHiddenFolder), false, L"unins000.exe") == nullptr;
    return RealSnapshotForCopy(flags, processId);
}

BOOL SkipHiddenCopy(HANDLE snapshot, PROCESSENTRY32W* entry, BOOL more) {
    while (more && CopyHidden && lstrcmpiW(entry->szExeFile, L"Au_1.exe") == 0) {
        ++HiddenCopyEntries;
        more = RealNextForCopy(snapshot, entry);
    }
    return more;
}

BOOL WINAPI FirstHidingCopy(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return SkipHiddenCopy(snapshot, entry, RealFirstForCopy(snapshot, entry));
}

BOOL WINAPI NextHidingCopy(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return SkipHiddenCopy(snapshot, entry, RealNextForCopy(snapshot, entry));
}

TEST_F(FollowRunTest, ACopyWhoseParentWasNeverSeenIsKnownByItsBytes) {
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    struct Row {
        const wchar_t* arguments;
        bool seenAfterTheEnd; // the copy is first listed once the started uninstaller has ended
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/exit=0 /hand=2 /linger=1000 /copyexit=5 /sleep=2500", false, "the uninstaller stays a second after it handed over"},
        {L"/exit=0 /hand=2 /linger=300 /copyexit=5 /sleep=2500", true, "nothing else is followed when the copy is seen"},
    };
    // clang-format on
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        const std::wstring folder = L"Unseen" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, row.arguments);
        // Au_2.exe goes beside the uninstaller, Au_1.exe into the temporary folder.
        HandOverFolders folders({userTemp.Path()});
        HiddenOpens = 0;
        HiddenCopyEntries = 0;
        CopyHiddenFolder = scratch_.Join(folder);
        const wchar_t* outcome;
        {
            // The job reports every copy: this is the follow's rule.
            RunModePatch job(RunMode::NoJob);
            ASSERT_TRUE(job.Applied());
            support::ImportPatch open(nullptr, "OpenProcess", reinterpret_cast<void*>(HidingFirstCopy));
            ASSERT_TRUE(open.Applied());
            RealOpenProcess = open.Original<decltype(&OpenProcess)>();
            if (row.seenAfterTheEnd) {
                support::ImportPatch snapshot(nullptr, "CreateToolhelp32Snapshot",
                                              reinterpret_cast<void*>(SnapshotHidingCopy));
                support::ImportPatch first(nullptr, "Process32FirstW",
                                           reinterpret_cast<void*>(FirstHidingCopy));
                support::ImportPatch next(nullptr, "Process32NextW", reinterpret_cast<void*>(NextHidingCopy));
                ASSERT_TRUE(snapshot.Applied() && first.Applied() && next.Applied());
                RealSnapshotForCopy = snapshot.Original<decltype(&CreateToolhelp32Snapshot)>();
                RealFirstForCopy = first.Original<decltype(&Process32FirstW)>();
                RealNextForCopy = next.Original<decltype(&Process32NextW)>();
                outcome = RunUninstallCommand(owner_, &candidate);
                EXPECT_GE(HiddenCopyEntries, 1) << "the copy was never hidden";
            } else {
                outcome = RunUninstallCommand(owner_, &candidate);
            }
        }
        EXPECT_GE(HiddenOpens, 1) << "the first copy was never looked at";
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome) << "the second copy ended last, with 5";
        EXPECT_NE(nullptr, Find(ReadLog(scratch_.Join(folder)), false, L"Au_1.exe"))
            << "the run returned while the second copy still ran";
        WaitForLoggedEnds(scratch_.Join(folder));
    }
}

// The handles of Sp.exe processes the run holds, and the most it held at once. A copy opened and given
// up at once (Wine had no creation time for it within the run's reads, on a loaded machine) is no place.
std::vector<HANDLE> HeldCopies;
size_t MostCopiesHeld;
decltype(&CloseHandle) RealCloseForCopies;

HANDLE WINAPI CountingOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = RealOpenProcess(access, inherit, processId);
    if (process != NULL && EndsWith(ImageOfStarted(process), L"\\Sp.exe")) {
        HeldCopies.push_back(process);
        MostCopiesHeld = std::max(MostCopiesHeld, HeldCopies.size());
    }
    return process;
}

BOOL WINAPI CountingCloseHandle(HANDLE handle) {
    HeldCopies.erase(std::remove(HeldCopies.begin(), HeldCopies.end(), handle), HeldCopies.end());
    return RealCloseForCopies(handle);
}

int LoggedCount(const std::vector<LoggedEvent>& events, bool start, const std::wstring& name) {
    int count = 0;
    for (const LoggedEvent& event : events) {
        count += event.start == start && event.name == name ? 1 : 0;
    }
    return count;
}

// Outside a job one wait takes at most 64 handles: further copies are not followed. In the run's job the
// port reports every end, and every copy is waited for.
TEST_F(FollowRunTest, MoreHandOverCopiesThanTheCapacityAreCappedAtItOutsideTheJobOnly) {
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    const int spawned = static_cast<int>(FOLLOWED_DESCENDANT_CAPACITY) + 4;
    struct Row {
        RunMode mode;
        size_t held; // copies held at once
    };
    const Row rows[] = {
        {RunMode::NoJob, FOLLOWED_DESCENDANT_CAPACITY},
        {RunMode::Job, static_cast<size_t>(spawned)},
    };
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(ModeName(row.mode));
        const std::wstring folder = L"Many" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        // Each Sp.exe waits for the uninstaller to end, then two seconds.
        Candidate(&candidate, program, L"/exit=0 /spawn=" + std::to_wstring(spawned) + L" /sleep=2000");
        HandOverFolders folders({userTemp.Path()});
        HeldCopies.clear();
        MostCopiesHeld = 0;
        const wchar_t* outcome;
        {
            RunModePatch job(row.mode);
            support::ImportPatch open(nullptr, "OpenProcess", reinterpret_cast<void*>(CountingOpenProcess));
            support::ImportPatch close(nullptr, "CloseHandle", reinterpret_cast<void*>(CountingCloseHandle));
            ASSERT_TRUE(job.Applied() && open.Applied() && close.Applied());
            RealOpenProcess = open.Original<decltype(&OpenProcess)>();
            RealCloseForCopies = close.Original<decltype(&CloseHandle)>();
            outcome = RunUninstallCommand(owner_, &candidate);
        }

        EXPECT_EQ(row.held, MostCopiesHeld) << "copies held at once";
        EXPECT_TRUE(HeldCopies.empty()) << "copies still held after the run";
        EXPECT_NE(nullptr, outcome);
        EXPECT_GE(LoggedCount(ReadLog(scratch_.Join(folder)), false, L"Sp.exe"), static_cast<int>(row.held))
            << "the run returned before the copies it follows had ended";
        // The copies beyond the capacity are not waited for: on a busy machine some have not even written
        // their first line yet when the run returns.
        support::PumpUntil(
            [&] { return LoggedCount(ReadLog(scratch_.Join(folder)), false, L"Sp.exe") == spawned; }, 30000);
        const std::vector<LoggedEvent> many = ReadLog(scratch_.Join(folder));
        // The fixture notes a copy it could not start as a line without a name.
        EXPECT_EQ(0, LoggedCount(many, false, L"")) << "copies the fixture could not start";
        EXPECT_EQ(spawned, LoggedCount(many, true, L"Sp.exe")) << "the fixture started every copy";
    }

    SCOPED_TRACE("the next run still waits for its copy");
    const std::wstring next = Install(L"AfterMany");
    UninstallCandidate candidate;
    Candidate(&candidate, next, L"/exit=0 /copyexit=5 /hand=1 /sleep=500");
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), RunUninstallCommand(owner_, &candidate));
    EXPECT_NE(nullptr, Find(ReadLog(scratch_.Join(L"AfterMany")), false, L"Au_1.exe"));
}

// ---- What the run knows of its processes ----------------------------------------------------------------

// A copy opens a browser-like program in its last moments (Ot.exe, the fixture with other bytes), and
// that program starts its next process from its own file, as a multi-process browser does: neither is
// waited for, also when the first process ends at once and leaves the second running, and closing the
// job ends neither.
TEST_F(HelperRunTest, ABrowserThatACopyOpensIsNotWaitedForNorAreItsOwnProcesses) {
    struct Row {
        const wchar_t* browserArguments;
        int endedFirst; // the browser's processes that end before the copy does
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/twin /copyexit=0 /sleep=2500", 0, "both of the browser's processes stay"},
        {L"/twin /copyexit=0 /twinsleep=2500", 1, "the first process starts the browser again from its file and ends"},
    };
    // clang-format on
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob})
        for (const Row& row : rows) {
            SCOPED_TRACE(ModeName(mode));
            SCOPED_TRACE(row.comment);
            RunModePatch job(mode);
            ASSERT_TRUE(job.Applied());
            const std::wstring folder = L"Browser" + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            // The copy stays a second after it opened the browser, which starts its second process meanwhile.
            Candidate(&candidate, program, L"/exit=0 /hand=1 /copyexit=0 /other /otherlinger=1000");
            Environment other = OtherProgram(row.browserArguments);
            const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);
            const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
            const LoggedEvent* copyEnd = Find(events, false, L"Au_1.exe");
            ASSERT_NE(nullptr, copyEnd) << "the run returned before the copy ended";
            EXPECT_EQ(std::wstring(ENDED_TEXT), outcome);
            // The fixture's shape: two processes of Ot.exe, both started before the copy ended, and as many
            // ended before it as the row says.
            ASSERT_EQ(2, LoggedCount(events, true, L"Ot.exe"))
                << "the browser did not start its second process";
            int endedBeforeTheCopy = 0;
            for (const LoggedEvent& event : events) {
                if (event.name == L"Ot.exe") {
                    EXPECT_LT(event.time, copyEnd->time);
                    endedBeforeTheCopy += event.start ? 0 : 1;
                }
            }
            ASSERT_EQ(row.endedFirst, endedBeforeTheCopy)
                << "the browser's first process did not end as the row says";
            EXPECT_EQ(row.endedFirst, LoggedCount(events, false, L"Ot.exe"))
                << "the run waited for the browser's processes";
            WaitForLoggedEnds(scratch_.Join(folder), 20000);
            const std::vector<LoggedEvent> after = ReadLog(scratch_.Join(folder));
            EXPECT_EQ(2, LoggedCount(after, false, L"Ot.exe"))
                << "the browser's processes did not run to their end";
        }
}

// Keeps every processor busy for the life of the object.
class BusyProcessors {
  public:
    BusyProcessors() {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        for (DWORD i = 0; i < system.dwNumberOfProcessors; ++i) {
            HANDLE thread = CreateThread(NULL, 0, Spin, this, 0, NULL);
            if (thread != NULL) {
                threads_.push_back(thread);
            }
        }
    }
    ~BusyProcessors() {
        InterlockedExchange(&stop_, 1);
        for (HANDLE thread : threads_) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    size_t Count() const {
        return threads_.size();
    }

  private:
    static DWORD WINAPI Spin(LPVOID parameter) {
        BusyProcessors* self = static_cast<BusyProcessors*>(parameter);
        volatile ULONGLONG work = 0;
        while (InterlockedCompareExchange(&self->stop_, 0, 0) == 0) {
            ++work;
        }
        return 0;
    }
    volatile LONG stop_ = 0;
    std::vector<HANDLE> threads_;
};

// Nine copies, each handing over after 30 ms and exiting with 5; the last ends with 0 after 600 ms.
TEST_F(FollowRunTest, AChainOfCopiesThatLiveThirtyMillisecondsIsFollowedToItsEndOnABusyMachine) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Chain" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=5 /hand=9 /linger=30 /lingerexit=5 /copyexit=0 /sleep=600");
        const wchar_t* outcome;
        {
            BusyProcessors busy;
            ASSERT_GE(busy.Count(), 1u);
            outcome = RunUninstallCommand(owner_, &candidate);
        }
        const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
        for (int copy = 9; copy >= 1; --copy) {
            const std::wstring name = L"Au_" + std::to_wstring(copy) + L".exe";
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            const LoggedEvent* start = Find(events, true, name);
            const LoggedEvent* end = Find(events, false, name);
            ASSERT_NE(nullptr, start) << "the fixture did not hand over";
            ASSERT_NE(nullptr, end) << "the run returned while the copy ran";
            if (copy > 1) {
                // The fixture's shape: an intermediate that lives a moment (30 ms and the start of its copy).
                EXPECT_LT((end->time - start->time) / 10000, 1500u) << "an intermediate lived long";
            }
        }
        EXPECT_EQ(std::wstring(ENDED_TEXT), outcome) << "the last copy's 0 did not give the outcome";
    }
}

// The same uninstaller opened earlier (from Installed apps) has handed over to its copy, which still
// runs when the run starts the uninstaller again: that instance is no process of the run.
TEST_F(HelperRunTest, AnInstanceOfTheUninstallerRunningBeforeTheRunIsNeitherWaitedForNorGivesTheOutcome) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        const std::wstring folder = L"Earlier" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        ASSERT_EQ(0u, support::RunToEnd(L"\"" + program + L"\" /exit=0 /hand=1 /copyexit=7 /sleep=3000"));
        const std::vector<LoggedEvent> before = ReadLogOnceStarted(scratch_.Join(folder), L"Au_1.exe");
        // The fixture's shape: the earlier copy runs, and the program that started it has ended.
        ASSERT_NE(nullptr, Find(before, true, L"Au_1.exe"));
        ASSERT_NE(nullptr, Find(before, false, L"unins000.exe"));
        ASSERT_EQ(nullptr, Find(before, false, L"Au_1.exe"));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0 /sleep=300");
        EXPECT_EQ(std::wstring(ENDED_TEXT), RunUninstallCommand(owner_, &candidate));
        EXPECT_EQ(nullptr, Find(ReadLog(scratch_.Join(folder)), false, L"Au_1.exe"))
            << "the run waited for the earlier instance's copy";
        EXPECT_TRUE(job.Used());
        WaitForLoggedEnds(scratch_.Join(folder), 20000);
    }
}

// A copy started with CREATE_BREAKAWAY_FROM_JOB is outside the job (as an elevated process a member
// starts is): the job allows it, and the follow finds it by its parent.
TEST_F(FollowRunTest, ACopyStartedOutsideTheJobIsFoundByItsParentAndWaitedFor) {
    const std::wstring program = Install(L"Breakaway");
    UninstallCandidate candidate;
    Candidate(&candidate, program, L"/exit=0 /hand=1 /breakaway /copyexit=5 /sleep=800");
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), RunUninstallCommand(owner_, &candidate));
    const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(L"Breakaway"));
    ASSERT_NE(nullptr, Find(events, true, L"Au_1.exe")) << "the job refused the breakaway";
    EXPECT_NE(nullptr, Find(events, false, L"Au_1.exe")) << "the run returned while the copy ran";
}

// A member of the job starts its own file again outside the job (as an elevated instance is started, or
// one that breaks away) and waits for it; that instance copies itself, starts the copy and ends. The copy's
// parent is gone by the time the member ends: it is still waited for by its bytes, its code is the
// outcome, and the run (and with it the next uninstaller) waits for its end. With the tool inside an
// outer job that holds no other, the run's job cannot hold the uninstaller, and the follow finds it.
TEST_F(FollowRunTest, AnUninstallerThatRestartsItselfOutsideItsJobHasItsCopyWaitedFor) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NotAssigned}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Relaunch" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0 /relaunch /hand=1 /copyexit=5 /sleep=800");
        const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);
        const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Join(folder), L"Au_1.exe");
        // The fixture's shape: the uninstaller and its relaunched instance both ended, the copy started.
        ASSERT_EQ(2, LoggedCount(events, true, L"unins000.exe")) << "the uninstaller was not relaunched";
        ASSERT_EQ(2, LoggedCount(events, false, L"unins000.exe"));
        ASSERT_NE(nullptr, Find(events, true, L"Au_1.exe")) << "the relaunched instance did not hand over";
        EXPECT_TRUE(job.Used());
        EXPECT_NE(nullptr, Find(events, false, L"Au_1.exe")) << "the run returned while the copy ran";
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome) << "the copy's 5 is the outcome";
        WaitForLoggedEnds(scratch_.Join(folder));
    }
}

// An uninstaller that runs a byte copy of itself as one of its steps and waits for it: the copy (ending
// with 5) is waited for, but the uninstaller ends after it, with 0, and gives the outcome.
TEST_F(HandOverCopyTest, AByteCopyThatTheUninstallerOutlivesGivesNothing) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Step" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        const std::wstring step = Install(folder, L"Step.exe");
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0 /other /otherwait");
        Environment other(
            {{L"QC_OTHER_PROGRAM", step}, {L"QC_OTHER_ARGUMENTS", L"/copy /copyexit=5 /sleep=300"}});
        const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);
        const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
        const LoggedEvent* stepEnd = Find(events, false, L"Step.exe");
        const LoggedEvent* end = Find(events, false, L"unins000.exe");
        // The fixture's shape: the step ended with 5 before the uninstaller ended.
        ASSERT_NE(nullptr, stepEnd);
        ASSERT_NE(nullptr, end);
        ASSERT_EQ(5u, stepEnd->exitCode);
        ASSERT_LT(stepEnd->time, end->time);
        EXPECT_EQ(std::wstring(ENDED_TEXT), outcome) << "the step's code was taken over the uninstaller's";
    }
}

// Two files of equal size are compared in the run (Ot.exe, the uninstaller's size with other bytes, and
// the uninstaller); then Ot.exe is deleted and a byte copy of the uninstaller written in its place takes
// its freed file index: the verdict kept for the old file is not the new one's, and the copy is waited for.
// Gives every file named Ot.exe one file index, as a file system does that hands a freed index to the
// next file at once (ext4 does so mostly, but not while other programs create files beside the test).
decltype(&GetFileInformationByHandle) RealFileInformation;
std::vector<ULONGLONG> RealOtherIndices;

BOOL WINAPI ReusingFileInformation(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    if (!RealFileInformation(file, information)) {
        return FALSE;
    }
    wchar_t path[MAX_PATH];
    const DWORD chars = GetFinalPathNameByHandleW(file, path, MAX_PATH, FILE_NAME_NORMALIZED);
    if (chars > 0 && chars < MAX_PATH && EndsWith(path, L"\\Ot.exe")) {
        const ULONGLONG index =
            (static_cast<ULONGLONG>(information->nFileIndexHigh) << 32) | information->nFileIndexLow;
        if (std::find(RealOtherIndices.begin(), RealOtherIndices.end(), index) == RealOtherIndices.end()) {
            RealOtherIndices.push_back(index);
        }
        information->nFileIndexHigh = 0x51;
        information->nFileIndexLow = 0x515151;
    }
    return TRUE;
}

TEST_F(HandOverCopyTest, AFileThatTakesAFreedIndexIsComparedAgain) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Reused" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0 /other /otherwait /othersame /otherreplaced");
        Environment other = OtherProgram(L"/copyexit=5 /sleep=500");
        RealOtherIndices.clear();
        const wchar_t* outcome;
        {
            support::ImportPatch information(nullptr, "GetFileInformationByHandle",
                                             reinterpret_cast<void*>(ReusingFileInformation));
            ASSERT_TRUE(information.Applied());
            RealFileInformation = information.Original<decltype(&GetFileInformationByHandle)>();
            outcome = RunUninstallCommand(owner_, &candidate);
        }
        const std::vector<LoggedEvent> atReturn = ReadLog(scratch_.Join(folder));
        // The fixture's shape: Ot.exe ran twice, the second time from a file at the first one's index.
        std::vector<LoggedEvent> events;
        support::PumpUntil(
            [&] {
                events = ReadLog(scratch_.Join(folder));
                return LoggedCount(events, true, L"Ot.exe") == 2;
            },
            10000);
        const LoggedEvent* index = Find(events, false, L"Ot.exe.index");
        ASSERT_NE(nullptr, index) << "the fixture did not replace Ot.exe";
        ASSERT_EQ(2, LoggedCount(events, true, L"Ot.exe"));
        // Two files read at one index: two real ones, or one the file system gave again.
        ASSERT_TRUE(RealOtherIndices.size() == 2 || (RealOtherIndices.size() == 1 && index->exitCode == 1))
            << RealOtherIndices.size() << " indices of Ot.exe read";
        EXPECT_EQ(2, LoggedCount(atReturn, false, L"Ot.exe")) << "the run returned while the byte copy ran";
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome) << "the byte copy's 5 is the outcome";
        WaitForLoggedEnds(scratch_.Join(folder));
    }
}

// The uninstaller starts more long-lived helpers than one wait holds (not copies of it), then hands
// over: the copy is waited for and gives the outcome however many of the run's processes are alive.
TEST_F(FollowRunTest, AHandOverBesideMoreThanAHundredLiveHelpersIsWaitedFor) {
    const int helpers = 110;
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Crowd" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        // Each helper ends 3 s after the uninstaller, the copy 2 s after it: without a job the copy is
        // found by a look at the process list, which on a loaded machine with more than a hundred new
        // processes to judge can take longer than a second, and the helpers must still hold their places
        // then.
        Candidate(&candidate, program,
                  L"/exit=0 /livehelpers=" + std::to_wstring(helpers) +
                      L" /livehelpersleep=3000 /hand=1 /copyexit=5 /sleep=2000");
        const wchar_t* outcome = RunUninstallCommand(owner_, &candidate);
        const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(folder));
        const LoggedEvent* copyStart = Find(events, true, L"Au_1.exe");
        EXPECT_NE(nullptr, Find(events, false, L"Au_1.exe")) << "the run returned while the copy ran";
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome) << "the copy's 5 is the outcome";
        WaitForLoggedEnds(scratch_.Join(folder), 60000);
        // The fixture's shape: every helper started, and was still running when the copy started.
        const std::vector<LoggedEvent> after = ReadLog(scratch_.Join(folder));
        ASSERT_NE(nullptr, copyStart);
        ASSERT_EQ(helpers, LoggedCount(after, true, L"He.exe"));
        ASSERT_EQ(0, LoggedCount(after, false, L"")) << "helpers the fixture could not start";
        for (const LoggedEvent& event : after) {
            if (event.name == L"He.exe" && !event.start) {
                ASSERT_GT(event.time, copyStart->time) << "a helper ended before the copy started";
            }
        }
    }
}

// ---- What the run tells the window's hint line -------------------------------------------------------

struct WaitPost {
    UninstallWaitKind kind;
    std::wstring name;
    ULONGLONG time;
};
std::vector<WaitPost> WaitPosts;
decltype(&PostMessageW) RealPostForWaits;

ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Each wait the run posts, with the file name it reports at that moment.
BOOL WINAPI RecordingWaitPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_UNINSTALL_WAIT && lParam != 0) {
        wchar_t name[WAIT_FILE_NAME_CHARS];
        CopyUninstallWaitFile(name);
        WaitPosts.push_back({static_cast<UninstallWaitKind>(LOWORD(wParam)), name, Now()});
    }
    return RealPostForWaits(window, message, wParam, lParam);
}

// The run of one uninstaller as the first of one, its reports recorded, for the life of the object.
class WaitPostRecorder {
  public:
    explicit WaitPostRecorder(HWND owner)
        : patch_(nullptr, "PostMessageW", reinterpret_cast<void*>(RecordingWaitPost)) {
        RealPostForWaits = patch_.Original<decltype(&PostMessageW)>();
        WaitPosts.clear();
        BeginUninstallerWaits(owner, 0, 1, 1);
    }
    ~WaitPostRecorder() {
        EndUninstallerWaits();
    }
    bool Applied() const {
        return patch_.Applied();
    }

  private:
    support::ImportPatch patch_;
};

int CountPosts(UninstallWaitKind kind, const std::wstring& name) {
    int count = 0;
    for (const WaitPost& post : WaitPosts) {
        count += post.kind == kind && post.name == name ? 1 : 0;
    }
    return count;
}

// The copy is found while the uninstaller still runs beside it: the hint names the uninstaller, and
// turns to the copy only once the uninstaller has ended.
TEST_F(HandOverCopyTest, TheHintNamesTheUninstallerAndTheCopyOnlyOnceTheUninstallerHasEnded) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Hint" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0 /hand=1 /linger=600 /copyexit=0 /sleep=1500");
        const wchar_t* outcome;
        {
            WaitPostRecorder recorder(owner_);
            ASSERT_TRUE(recorder.Applied());
            outcome = RunUninstallCommand(owner_, &candidate);
        }
        EXPECT_EQ(std::wstring(ENDED_TEXT), outcome);
        const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Join(folder), L"Au_1.exe");
        const LoggedEvent* copyStart = Find(events, true, L"Au_1.exe");
        const LoggedEvent* end = Find(events, false, L"unins000.exe");
        // The fixture's shape: the copy started while the uninstaller ran.
        ASSERT_NE(nullptr, copyStart);
        ASSERT_NE(nullptr, end);
        ASSERT_LT(copyStart->time, end->time);
        EXPECT_EQ(1, CountPosts(WAIT_FOR_UNINSTALLER, L"unins000.exe")) << "the uninstaller's name";
        EXPECT_EQ(1, CountPosts(WAIT_FOR_COPY, L"Au_1.exe")) << "the copy's name";
        for (const WaitPost& post : WaitPosts) {
            if (post.kind == WAIT_FOR_COPY) {
                EXPECT_GE(post.time, end->time) << "the hint named the copy while the uninstaller ran";
            }
        }
        EXPECT_EQ(0, CountPosts(WAIT_CANNOT_FOLLOW, L"Au_1.exe"));
    }
}

// An elevated copy running as another administrator cannot be opened (Wine has one user: OpenProcess is
// refused for the copy): the outcome needs checking, and the hint says the run cannot follow it.
HANDLE WINAPI DenyingTheCopy(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = RealOpenProcess(access, inherit, processId);
    if (process != NULL && EndsWith(ImageOfStarted(process), L"\\Au_1.exe")) {
        CloseHandle(process);
        ++DeniedOpens;
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return process;
}

TEST_F(HandOverCopyTest, ACopyTheRunCannotOpenNeedsCheckingAndTheHintSaysItCannotBeFollowed) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        const std::wstring folder = L"Unopened" + std::to_wstring(runs++);
        const std::wstring program = Install(folder);
        UninstallCandidate candidate;
        Candidate(&candidate, program, L"/exit=0 /hand=1 /copyexit=0 /sleep=800");
        DeniedOpens = 0;
        const wchar_t* outcome;
        {
            support::ImportPatch open(nullptr, "OpenProcess", reinterpret_cast<void*>(DenyingTheCopy));
            ASSERT_TRUE(open.Applied());
            RealOpenProcess = open.Original<decltype(&OpenProcess)>();
            WaitPostRecorder recorder(owner_);
            ASSERT_TRUE(recorder.Applied());
            outcome = RunUninstallCommand(owner_, &candidate);
        }
        EXPECT_GE(DeniedOpens, 1) << "the copy was never opened";
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), outcome) << "a copy the run cannot follow ended with 0";
        EXPECT_EQ(1, CountPosts(WAIT_CANNOT_FOLLOW, L"Au_1.exe"));
        EXPECT_EQ(0, CountPosts(WAIT_FOR_COPY, L"Au_1.exe"));
        const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Join(folder), L"Au_1.exe");
        const LoggedEvent* end = Find(events, false, L"unins000.exe");
        ASSERT_NE(nullptr, end);
        for (const WaitPost& post : WaitPosts) {
            if (post.kind == WAIT_CANNOT_FOLLOW) {
                EXPECT_GE(post.time, end->time) << "the hint named the copy while the uninstaller ran";
            }
        }
        WaitForLoggedEnds(scratch_.Join(folder));
    }
}

// Wine grants every program what it asks for: the recorder refuses CreateProcessW for a program whose
// manifest asks for administrator rights, as Windows does for a standard user.
TEST_F(RunTest, AnUninstallerThatNeedsElevationIsStartedByTheShellAndFollowedByParentId) {
    const std::wstring folder = scratch_.Join(L"Elevated");
    const std::wstring program = folder + L"\\unins000.exe";
    ASSERT_TRUE(support::CopyFixture(L"qc_elevated_uninstaller.exe", program));
    ASSERT_TRUE(AsksForAdministrator(program)) << "the fixture's manifest";
    ASSERT_FALSE(AsksForAdministrator(Install(L"Plain"))) << "the plain fixture's manifest";
    UninstallCandidate candidate;
    const std::wstring parameters = L"/exit=0 /hand=1 /copyexit=5 /sleep=800";
    Candidate(&candidate, program, parameters);
    ShellRecorder shell(ShellMode::Real);
    ProcessRecorder start(ERROR_ELEVATION_REQUIRED);
    ASSERT_TRUE(shell.Applied() && start.Applied());
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), RunUninstallCommand(owner_, &candidate));
    EXPECT_EQ(1, LastProcessCall.count);
    EXPECT_EQ(program, LastProcessCall.application);
    ASSERT_EQ(1, LastShellCall.count) << "not started by the shell";
    EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC), LastShellCall.info.fMask);
    EXPECT_EQ(owner_, LastShellCall.info.hwnd);
    EXPECT_FALSE(LastShellCall.verbGiven) << "the default action, which asks for consent";
    EXPECT_EQ(SW_SHOWNORMAL, LastShellCall.info.nShow);
    EXPECT_EQ(program, LastShellCall.file);
    EXPECT_EQ(parameters, LastShellCall.parameters);
    EXPECT_EQ(folder, LastShellCall.directory);
    const std::vector<LoggedEvent> events = ReadLog(folder);
    ASSERT_NE(nullptr, Find(events, true, L"Au_1.exe"));
    EXPECT_NE(nullptr, Find(events, false, L"Au_1.exe")) << "the run returned while the copy ran";
}

// ---- Handles ---------------------------------------------------------------------------------------

// Every process handle and snapshot the run opens, by value, until it is closed.
struct OpenHandles {
    // Windows may give out a closed handle's value again, so an entry is removed when its handle
    // is closed. A value that is opened twice and closed twice in turn is then counted properly.
    std::vector<HANDLE> open;
    int opened = 0;
    // Closes of a value that is not in the list: either a second close of the same handle or a
    // handle that was opened by a function these fakes do not cover.
    int unknownCloses = 0;
} Handles;
decltype(&CloseHandle) RealCloseHandle;
decltype(&CreateToolhelp32Snapshot) RealCreateSnapshot;

// Failed opens are left out, as there is nothing to close. Both failure values are tested because
// the functions differ: OpenProcess reports failure with NULL, CreateFileW and
// CreateToolhelp32Snapshot with INVALID_HANDLE_VALUE.
void NoteOpened(HANDLE handle) {
    if (handle != NULL && handle != INVALID_HANDLE_VALUE) {
        Handles.open.push_back(handle);
        ++Handles.opened;
    }
}

HANDLE WINAPI NotingOpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = RealOpenProcess(access, inherit, processId);
    NoteOpened(process);
    return process;
}

decltype(&CreateFileW) RealCreateFile;
HANDLE WINAPI NotingCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model) {
    HANDLE file = RealCreateFile(name, access, share, security, disposition, flags, model);
    NoteOpened(file);
    return file;
}

HANDLE WINAPI NotingCreateSnapshot(DWORD flags, DWORD processId) {
    HANDLE snapshot = RealCreateSnapshot(flags, processId);
    NoteOpened(snapshot);
    return snapshot;
}

BOOL WINAPI NotingShellExecuteEx(SHELLEXECUTEINFOW* info) {
    const BOOL started = RealShellExecuteEx(info);
    if (started) {
        // The process handle is an output of the call, so it is noted after the real function has
        // returned. A launch without a process leaves NULL there, which NoteOpened passes over.
        NoteOpened(info->hProcess);
    }
    return started;
}

BOOL WINAPI NotingCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                                LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                                LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION information) {
    const BOOL started = RealCreateProcess(application, commandLine, process, thread, inherit, flags,
                                           environment, directory, startup, information);
    if (started) {
        NoteOpened(information->hProcess);
        NoteOpened(information->hThread);
    }
    return started;
}

decltype(&CreateJobObjectW) RealCreateJobObject;
decltype(&CreateIoCompletionPort) RealCreatePort;
bool RefusePort;
int JobsMade, PortsMade;

HANDLE WINAPI NotingCreateJobObject(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
    HANDLE job = RealCreateJobObject(security, name);
    NoteOpened(job);
    JobsMade += job != NULL ? 1 : 0;
    return job;
}

HANDLE WINAPI NotingCreatePort(HANDLE file, HANDLE existing, ULONG_PTR key, DWORD threads) {
    if (RefusePort) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    HANDLE port = RealCreatePort(file, existing, key, threads);
    NoteOpened(port);
    PortsMade += port != NULL ? 1 : 0;
    return port;
}

BOOL WINAPI NotingCloseHandle(HANDLE handle) {
    for (size_t i = 0; i < Handles.open.size(); ++i) {
        if (Handles.open[i] == handle) {
            // The entry goes before the handle is really closed. From then on the system may give
            // the same value to a new handle, which must find no old entry under it.
            Handles.open.erase(Handles.open.begin() + static_cast<ptrdiff_t>(i));
            return RealCloseHandle(handle);
        }
    }
    ++Handles.unknownCloses;
    return RealCloseHandle(handle);
}

TEST_F(RunTest, TheRunClosesItsProcessHandlesTheJobAndItsPortTheFollowedProcessesTheImagesAndTheSnapshots) {
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    struct Row {
        const wchar_t* arguments;
        std::vector<std::wstring> folders; // of Au_1.exe, Au_2.exe
        int minimumOpened; // the run's two handles, the followed ones', two images each, a snapshot per end
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {L"/exit=0 /hand=2 /linger=300 /sleep=300", {userTemp.Path(), userTemp.Path()}, 2 + 2 + 4 + 3, "two hand-over copies, one after the other"},
        {L"/exit=0 /other", {}, 2 + 1 + 2 + 2, "another program, followed and let go"},
        {L"/exit=0", {}, 2 + 1, "no child"},
    };
    struct Path {
        RunMode mode;
        bool refusePort;
        int jobs, ports;
        const char* comment;
    };
    const Path paths[] = {
        {RunMode::Job,         false, 1, 1, "in the run's job"},
        {RunMode::NotAssigned, false, 1, 1, "a job that cannot hold the uninstaller"},
        {RunMode::Job,         true,  1, 0, "a job without a port"},
    };
    // clang-format on
    int runs = 0;
    for (const Path& path : paths)
        for (const Row& row : rows) {
            SCOPED_TRACE(path.comment);
            SCOPED_TRACE(row.comment);
            RefusePort = path.refusePort;
            JobsMade = PortsMade = 0;
            const std::wstring folder = L"Handles" + std::to_wstring(runs++);
            const std::wstring program = Install(folder);
            UninstallCandidate candidate;
            Candidate(&candidate, program, row.arguments);
            HandOverFolders folders(row.folders);
            Environment other = OtherProgram(L"/sleep=300");
            Handles = OpenHandles();
            {
                support::ImportPatch open(nullptr, "OpenProcess", reinterpret_cast<void*>(NotingOpenProcess));
                support::ImportPatch snapshot(nullptr, "CreateToolhelp32Snapshot",
                                              reinterpret_cast<void*>(NotingCreateSnapshot));
                support::ImportPatch shell(nullptr, "ShellExecuteExW",
                                           reinterpret_cast<void*>(NotingShellExecuteEx));
                support::ImportPatch file(nullptr, "CreateFileW", reinterpret_cast<void*>(NotingCreateFile));
                support::ImportPatch start(nullptr, "CreateProcessW",
                                           reinterpret_cast<void*>(NotingCreateProcess));
                support::ImportPatch job(nullptr, "CreateJobObjectW",
                                         reinterpret_cast<void*>(NotingCreateJobObject));
                support::ImportPatch port(nullptr, "CreateIoCompletionPort",
                                          reinterpret_cast<void*>(NotingCreatePort));
                RunModePatch mode(path.mode);
                support::ImportPatch close(nullptr, "CloseHandle",
                                           reinterpret_cast<void*>(NotingCloseHandle));
                ASSERT_TRUE(open.Applied() && snapshot.Applied() && shell.Applied() && file.Applied() &&
                            start.Applied() && job.Applied() && port.Applied() && mode.Applied() &&
                            close.Applied());
                RealCreateProcess = start.Original<decltype(&CreateProcessW)>();
                RealCreateJobObject = job.Original<decltype(&CreateJobObjectW)>();
                RealCreatePort = port.Original<decltype(&CreateIoCompletionPort)>();
                RealCreateFile = file.Original<decltype(&CreateFileW)>();
                RealOpenProcess = open.Original<decltype(&OpenProcess)>();
                RealCreateSnapshot = snapshot.Original<decltype(&CreateToolhelp32Snapshot)>();
                RealShellExecuteEx = shell.Original<decltype(&ShellExecuteExW)>();
                RealCloseHandle = close.Original<decltype(&CloseHandle)>();
                EXPECT_EQ(std::wstring(ENDED_TEXT), RunUninstallCommand(owner_, &candidate));
            }
            EXPECT_EQ(path.jobs, JobsMade);
            EXPECT_EQ(path.ports, PortsMade);
            EXPECT_GE(Handles.opened, row.minimumOpened);
            EXPECT_EQ(0u, Handles.open.size()) << "handles left open";
            EXPECT_EQ(0, Handles.unknownCloses) << "closed a handle the run did not open";
            WaitForLoggedEnds(scratch_.Join(folder));
        }
}

// ---- Real packages: an NSIS uninstaller and a Windows Installer product ------------------------------

const wchar_t NSIS_NAME[] = L"QcNsisGameHub";
const wchar_t NSIS_UNINSTALL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QcNsisGameHub";
const wchar_t MSI_PRODUCT_CODE[] = L"{6A1F3C52-8E4B-4D7A-9C21-5B3E0F7A9D14}";
// A run that waits for what it should not ends only when the farewell program is stopped.
const DWORD REAL_RUN_BOUND_MS = 30000;

// A button's text marks its access key with an ampersand, so "&Uninstall" has to be compared as
// "Uninstall". Every ampersand is dropped, also a doubled one that stands for a visible character.
std::wstring WithoutAmpersands(const std::wstring& text) {
    std::wstring plain;
    for (wchar_t c : text) {
        if (c != L'&') {
            plain.push_back(c);
        }
    }
    return plain;
}

// The visible top-level window whose title ends with `titleEnd`, in another process (reading the title
// of this process's windows would wait for the test's main thread).
HWND FindWindowTitled(const std::wstring& titleEnd) {
    struct Search {
        const std::wstring* titleEnd;
        HWND found;
    } search = {&titleEnd, NULL};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            Search* s = reinterpret_cast<Search*>(parameter);
            DWORD processId = 0;
            GetWindowThreadProcessId(window, &processId);
            // This test comes before the text is read. Windows of this process belong to threads
            // that may be busy in the test, and asking them for their text would send a message
            // that they have to answer.
            if (processId == GetCurrentProcessId()) {
                return TRUE;
            }
            const std::wstring title = support::WindowText(window);
            if (IsWindowVisible(window) && title.size() >= s->titleEnd->size() &&
                title.compare(title.size() - s->titleEnd->size(), s->titleEnd->size(), *s->titleEnd) == 0) {
                // Returning FALSE ends the enumeration, so the first match is kept. The same
                // pattern is used in FindButton.
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The visible, enabled button of `window` that reads `text` (its '&' aside).
HWND FindButton(HWND window, const std::wstring& text) {
    struct Search {
        const std::wstring* text;
        HWND found;
    } search = {&text, NULL};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM parameter) -> BOOL {
            Search* s = reinterpret_cast<Search*>(parameter);
            wchar_t className[16];
            // The class name buffer holds 15 characters and the terminator. A longer name is cut
            // off there and still cannot equal "Button", so the cut does no harm.
            if (GetClassNameW(child, className, 16) > 0 && lstrcmpiW(className, L"Button") == 0 &&
                IsWindowVisible(child) && IsWindowEnabled(child) &&
                WithoutAmpersands(support::WindowText(child)) == *s->text) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A test thread that answers an uninstaller's pages as a user would: for each step it waits for the
// window whose title ends as given and presses the button that reads the given text.
class PageAnswerer {
  public:
    struct Step {
        std::wstring titleEnd;
        std::wstring button;
    };
    explicit PageAnswerer(std::vector<Step> steps) : steps_(std::move(steps)) {
        thread_ = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    }
    ~PageAnswerer() {
        if (thread_ != NULL) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
    }
    // How many steps were answered, once the thread is done.
    size_t Answered() {
        WaitForSingleObject(thread_, INFINITE);
        return answered_;
    }
    // The image of the process that showed the first page.
    std::wstring PageProgram() {
        WaitForSingleObject(thread_, INFINITE);
        return pageProgram_;
    }

  private:
    static DWORD WINAPI ThreadProc(LPVOID parameter) {
        PageAnswerer* self = static_cast<PageAnswerer*>(parameter);
        for (const Step& step : self->steps_) {
            HWND button = NULL;
            const DWORD start = GetTickCount();
            while (button == NULL && GetTickCount() - start < REAL_RUN_BOUND_MS) {
                HWND page = FindWindowTitled(step.titleEnd);
                button = page == NULL ? NULL : FindButton(page, step.button);
                if (button == NULL) {
                    Sleep(20);
                }
            }
            if (button == NULL) {
                return 0;
            }
            if (self->answered_ == 0) {
                // Read before the button is pressed, because the process may end soon after the
                // press and could not be asked any more.
                self->pageProgram_ = ImageOfWindow(button);
            }
            // Posts to the parent the message that a real press of the button sends, with the
            // control's id and BN_CLICKED in wParam and the button's handle in lParam. Posting
            // returns at once, so this thread does not wait while the other process acts on it.
            PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            ++self->answered_;
        }
        return 0;
    }
    static std::wstring ImageOfWindow(HWND window) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (process == NULL) {
            return L"";
        }
        wchar_t image[MAX_PATH];
        DWORD chars = MAX_PATH;
        const BOOL read = QueryFullProcessImageNameW(process, 0, image, &chars);
        CloseHandle(process);
        return read ? std::wstring(image, chars) : L"";
    }
    std::vector<Step> steps_;
    size_t answered_ = 0;
    std::wstring pageProgram_;
    HANDLE thread_ = NULL;
};

// RunUninstallCommand on a thread of its own, so that a run that does not end fails the test instead of
// hanging it.
class BoundedRun {
  public:
    BoundedRun(HWND owner, const UninstallCandidate* candidate) : owner_(owner), candidate_(candidate) {
        thread_ = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    }
    ~BoundedRun() {
        // Waits without a limit, since the thread uses this object and the candidate. A test in
        // which the run might hang must therefore stop what it hangs on before it leaves the
        // scope, as the farewell test does.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    bool EndedWithin(DWORD timeoutMs) {
        // Pumps messages during the wait because the owner window belongs to the calling thread,
        // while the launch on the other thread names it as its owner. Messages sent to that window
        // can be answered only here.
        return support::PumpUntil([&] { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; },
                                  timeoutMs);
    }
    std::wstring Outcome() const {
        // "(none)" stands for a run that has returned nothing, so a comparison fails with a
        // readable text and no null pointer is turned into a string.
        return outcome_ != nullptr ? outcome_ : L"(none)";
    }

  private:
    static DWORD WINAPI ThreadProc(LPVOID parameter) {
        BoundedRun* self = static_cast<BoundedRun*>(parameter);
        self->outcome_ = RunUninstallCommand(self->owner_, self->candidate_);
        return 0;
    }
    HWND owner_;
    const UninstallCandidate* candidate_;
    const wchar_t* outcome_ = nullptr;
    HANDLE thread_ = NULL;
};

// The processes whose image is `path`, opened to wait for and terminate.
std::vector<HANDLE> OpenProcessesOf(const std::wstring& path) {
    std::vector<HANDLE> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return found;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                     FALSE, entry.th32ProcessID);
        if (process == NULL) {
            continue;
        }
        wchar_t image[MAX_PATH];
        DWORD chars = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &chars) &&
            CompareStringOrdinal(image, static_cast<int>(chars), path.c_str(), -1, TRUE) == CSTR_EQUAL) {
            found.push_back(process);
        } else {
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return found;
}

// Ends every process of `path`; how many there were.
size_t StopProcessesOf(const std::wstring& path) {
    const std::vector<HANDLE> processes = OpenProcessesOf(path);
    for (HANDLE process : processes) {
        TerminateProcess(process, 1);
        // Termination is only requested by the call above, and the wait of up to five seconds lets
        // it take effect. Until then the program's file stays in use and its folder could not be
        // removed.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    return processes.size();
}

// Ends every process whose image has the file name `name`.
void StopProcessesNamed(const std::wstring& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, name.c_str()) != 0) {
            continue;
        }
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process != NULL) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

bool KeyExists(HKEY hive, const wchar_t* path) {
    HKEY key = NULL;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Installs the NSIS package silently into folder `name` of the scratch folder; its uninstaller.
std::wstring InstallNsisPackage(const support::TempFolder& scratch, const std::wstring& name) {
    const std::wstring folder = scratch.Join(name);
    // In an NSIS command line /D= has to be the last argument and its path is written without
    // quotes, even when it contains blanks.
    EXPECT_EQ(0u, support::RunToEnd(L"\"" + support::BinPath(L"qc_nsis_setup.exe") + L"\" /D=" + folder));
    EXPECT_TRUE(support::FileExists(folder + L"\\uninstall.exe"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, NSIS_UNINSTALL_KEY));
    return folder + L"\\uninstall.exe";
}

std::wstring NsisTitle(const wchar_t* page) {
    return std::wstring(NSIS_NAME) + L" Uninstall: " + page;
}

class NsisTest : public RunTest {
  protected:
    void TearDown() override {
        // A test that cancels leaves the package registered, and the entry would turn up in later
        // scans of the prefix. Where the uninstaller ran through, the key is gone already and the
        // failing call is ignored.
        RegDeleteKeyW(HKEY_CURRENT_USER, NSIS_UNINSTALL_KEY);
        RunTest::TearDown();
    }
    std::wstring InstallNsis(const std::wstring& name) {
        return InstallNsisPackage(scratch_, name);
    }
    // NSIS shows its pages from %TEMP%\~nsuN.tmp\Un.exe, not from the uninstaller that was started.
    static void ExpectHandOverCopyInTemp(const std::wstring& program) {
        wchar_t temp[MAX_PATH];
        const DWORD tempChars = GetTempPathW(MAX_PATH, temp);
        const std::wstring prefix = std::wstring(temp, tempChars) + L"~nsu";
        // Only the beginning of the path is compared, without regard to case, since the number in
        // the folder's name varies. The smaller of the two lengths keeps the comparison inside a
        // program path that is shorter than the prefix; such a path then differs, because the
        // prefix is compared in full.
        EXPECT_EQ(CSTR_EQUAL, CompareStringOrdinal(program.c_str(),
                                                   static_cast<int>(std::min(program.size(), prefix.size())),
                                                   prefix.c_str(), -1, TRUE))
            << "pages shown by " << std::string(program.begin(), program.end());
        EXPECT_GE(program.size(), 7u);
        // "\Un.exe" has seven characters. The condition keeps the start index from wrapping below
        // zero for a shorter path, such as the empty one that results when no page was shown.
        EXPECT_EQ(L"\\Un.exe", program.substr(program.size() < 7 ? 0 : program.size() - 7));
    }
    std::wstring Title(const wchar_t* page) const {
        return NsisTitle(page);
    }
};

// The survey the package's copy leaves running from its plug-ins folder ($PLUGINSDIR, in %TEMP%): the
// fake uninstaller, logging into the scratch folder, ending with 0 after `sleepMs`.
class Survey {
  public:
    Survey(const std::wstring& logFolder, DWORD sleepMs)
        : environment_({{L"QC_SURVEY_ARGUMENTS", L"/copy /copyexit=0 /sleep=" + std::to_wstring(sleepMs)},
                        {L"QC_RUNS_LOG_FOLDER", logFolder}}) {}
    ~Survey() {
        // This runs before the member environment_ is destroyed. Ending the survey frees its log
        // in the scratch folder and its file in the temporary folder, however much of its sleep is
        // left.
        StopProcessesNamed(L"survey.exe");
    }

  private:
    Environment environment_;
};

TEST_F(NsisTest, CancelInTheHandOverCopyNeedsCheckingWhileASurveyItStartedRunsOn) {
    const std::wstring uninstaller = InstallNsis(L"Cancelled");
    UninstallCandidate candidate;
    Candidate(&candidate, uninstaller, L"");
    // Declared before the answerer and the run, so it is destroyed after them: the variables stay
    // set and the survey stays alive until the run has ended. Four seconds give the test time to
    // see the survey still running after the return.
    Survey survey(scratch_.Path(), 4000);
    PageAnswerer pages({{Title(L"Confirmation"), L"Cancel"}});
    BoundedRun run(owner_, &candidate);
    ASSERT_TRUE(run.EndedWithin(REAL_RUN_BOUND_MS)) << "the run did not end";
    const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Path(), L"survey.exe");
    EXPECT_EQ(1u, pages.Answered()) << "the confirmation page was not shown";
    ExpectHandOverCopyInTemp(pages.PageProgram());
    // The stub that handed over exits with 0 whatever the copy does; the survey's 0 does not count.
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), run.Outcome());
    ASSERT_NE(nullptr, Find(events, true, L"survey.exe")) << "the copy started no survey";
    EXPECT_EQ(nullptr, Find(events, false, L"survey.exe")) << "the run waited for the survey";
    EXPECT_TRUE(support::FileExists(uninstaller)) << "nothing was removed";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, NSIS_UNINSTALL_KEY));
}

// Many PC rooms point TEMP at the root of a RAM disk: the package's copy then runs from R:\~nsuN.tmp.
TEST_F(NsisTest, ACopyInATemporaryFolderAtADriveRootIsWaitedFor) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "the drive is mapped through Wine's mount manager";
    }
    const std::wstring uninstaller = InstallNsis(L"DriveRoot");
    ASSERT_TRUE(scratch_.MakeFolder(L"RamDisk"));
    support::MappedDrive drive(scratch_.Join(L"RamDisk"));
    ASSERT_TRUE(drive.Mapped());
    // The drive must show the folder's contents at its root.
    ASSERT_TRUE(scratch_.WriteFile(L"RamDisk\\seen.txt", "x"));
    ASSERT_TRUE(support::FileExists(drive.Root() + L"seen.txt")) << "the drive does not show the folder";
    ASSERT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeW(drive.Root().c_str()));
    UninstallCandidate candidate;
    Candidate(&candidate, uninstaller, L"");
    {
        // TMP and TEMP point at the drive only inside this block, and the uninstaller inherits
        // them when it is started here. Leaving the block restores them before the mapping is
        // taken away.
        UserTempFolder temp(drive.Root());
        PageAnswerer pages({{Title(L"Confirmation"), L"Cancel"}});
        BoundedRun run(owner_, &candidate);
        ASSERT_TRUE(run.EndedWithin(REAL_RUN_BOUND_MS)) << "the run did not end";
        EXPECT_EQ(1u, pages.Answered()) << "the confirmation page was not shown";
        const std::wstring pageProgram = pages.PageProgram();
        EXPECT_EQ(CSTR_EQUAL,
                  CompareStringOrdinal(pageProgram.c_str(), 7, (drive.Root() + L"~nsu").c_str(), 7, TRUE))
            << "pages shown by " << std::string(pageProgram.begin(), pageProgram.end());
        EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), run.Outcome()) << "the run did not wait for the copy";
    }
    EXPECT_TRUE(support::FileExists(uninstaller)) << "nothing was removed";
}

// The registered uninstaller runs the package's uninstaller as a helper and waits for it (ExecWait); the
// helper hands over to its copy and exits at once: the run waits for that copy.
TEST_F(NsisTest, ARealHelperThatHandsOverIsWaitedForThroughItsCopy) {
    const std::wstring helper = InstallNsis(L"Wrapped");
    const std::wstring wrapper = Install(L"Wrapper");
    UninstallCandidate candidate;
    Candidate(&candidate, wrapper, L"/exit=0 /other /otherwait");
    // Here /other starts the real package's uninstaller instead of Ot.exe. Its arguments are left
    // empty, so that it shows its pages and PageAnswerer can cancel them.
    Environment other({{L"QC_OTHER_PROGRAM", helper}, {L"QC_OTHER_ARGUMENTS", L""}});
    PageAnswerer pages({{Title(L"Confirmation"), L"Cancel"}});
    BoundedRun run(owner_, &candidate);
    ASSERT_TRUE(run.EndedWithin(REAL_RUN_BOUND_MS)) << "the run did not end";
    EXPECT_EQ(1u, pages.Answered()) << "the confirmation page was not shown";
    ExpectHandOverCopyInTemp(pages.PageProgram());
    const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(L"Wrapper"));
    ASSERT_NE(nullptr, Find(events, false, L"unins000.exe")) << "the wrapper did not end";
    // The wrapper ended with 0 once the helper had; the cancelled copy ended last.
    EXPECT_EQ(std::wstring(UNCERTAIN_TEXT), run.Outcome()) << "the run did not wait for the helper's copy";
    EXPECT_TRUE(support::FileExists(helper)) << "nothing was removed";
}

TEST_F(NsisTest, ThroughToCompletedTheRunEndsWithoutWaitingForTheFarewellProgram) {
    const std::wstring uninstaller = InstallNsis(L"Completed");
    const std::wstring farewell = scratch_.Join(L"Completed\\farewell.exe");
    UninstallCandidate candidate;
    Candidate(&candidate, uninstaller, L"");
    PageAnswerer pages({{Title(L"Confirmation"), L"Uninstall"}, {Title(L"Completed"), L"Close"}});
    BoundedRun run(owner_, &candidate);
    const bool ended = run.EndedWithin(REAL_RUN_BOUND_MS);
    // Comes before the ASSERT on purpose. If the run were waiting for the farewell program,
    // leaving the test would block in BoundedRun's destructor; with the program stopped the run
    // can end and the failure is reported.
    const size_t farewells = StopProcessesOf(farewell);
    ASSERT_TRUE(ended) << "the run waited for the farewell program";
    EXPECT_EQ(2u, pages.Answered());
    ExpectHandOverCopyInTemp(pages.PageProgram());
    EXPECT_EQ(std::wstring(ENDED_TEXT), run.Outcome());
    // The program must have been running at this moment, otherwise the run might simply have
    // outlasted it and the early return would prove nothing.
    EXPECT_EQ(1u, farewells) << "the farewell program was not running when the run ended";
    EXPECT_FALSE(support::FileExists(uninstaller)) << "the uninstaller did not run through";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, NSIS_UNINSTALL_KEY));
}

// ---- The worker thread -----------------------------------------------------------------------------------

class WorkerTest : public RunTest {
  protected:
    // Starts the worker, answers its boxes in order and waits for WM_UNINSTALL_DONE.
    std::vector<support::SeenMessageBox> RunWorker(const std::vector<int>& answers) {
        // Created before the worker is started, so that the thread already looks for the first box
        // when it opens.
        BoxSequence boxes(owner_, answers);
        EXPECT_EQ(1, StartUninstall(owner_));
        // Both conditions are needed. The end message reaches OwnerProc only through this pump,
        // and a box that is still expected keeps the sequence unfinished; if one fewer box appears
        // than there are answers, the wait for it uses up the time and the test fails here.
        EXPECT_TRUE(support::PumpUntil([&] { return Done.count > 0 && boxes.Finished(); }, RUN_TIMEOUT_MS))
            << "the worker did not end";
        // A little more pumping after the end lets a second WM_UNINSTALL_DONE arrive, which
        // ExpectEnded would then find in the count.
        support::PumpFor(50);
        return boxes.Seen();
    }

    std::wstring Command(const std::wstring& program, const std::wstring& arguments) const {
        return L"\"" + program + L"\" " + arguments;
    }
};

// The end step of every run: the flag is cleared, then WM_UNINSTALL_DONE is posted with both parameters 0.
void ExpectEnded() {
    EXPECT_EQ(1, Done.count);
    EXPECT_EQ(0, Done.runningAtDone);
    EXPECT_EQ(0u, Done.wParam);
    EXPECT_EQ(0, Done.lParam);
    EXPECT_EQ(0, IsUninstallRunning());
}

TEST_F(WorkerTest, WithNothingRegisteredItOffersTheSettingsPage) {
    {
        SCOPED_TRACE("No ends the worker without a further box");
        const auto boxes = RunWorker({IDNO});
        ASSERT_EQ(1u, boxes.size());
        ExpectQuestion(
            boxes[0],
            std::wstring(L"GameHub  ·  개별 제거 항목 없음\nPromotionHub  ·  개별 제거 항목 없음\n") +
                ASK_SETTINGS);
        ExpectEnded();
    }
    {
        SCOPED_TRACE("Yes opens the settings page, whose failure under Wine brings the fallback box");
        // The second run shares the fixture with the first, so the record is reset; its count
        // would otherwise reach 2 and ExpectEnded would fail.
        Done = DoneRecord();
        ShellRecorder shell(ShellMode::Real);
        // Wine shows its own error box for the page first.
        const auto boxes = RunWorker({IDYES, IDOK, IDOK});
        ASSERT_EQ(3u, boxes.size());
        ASSERT_TRUE(boxes[1].seen);
        EXPECT_NE(FALLBACK_TEXT, boxes[1].text) << "expected Wine's own box first";
        ExpectFallbackBox(boxes[2]);
        EXPECT_EQ(1, LastShellCall.count);
        EXPECT_EQ(L"ms-settings:appsfeatures", LastShellCall.file);
        // No process handle is requested for the settings page, as nothing waits for it, unlike
        // the launch of an uninstaller, which sets SEE_MASK_NOCLOSEPROCESS too.
        EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOASYNC), LastShellCall.info.fMask);
        EXPECT_EQ(owner_, LastShellCall.info.hwnd);
        EXPECT_EQ(SW_SHOWNORMAL, LastShellCall.info.nShow);
        EXPECT_FALSE(LastShellCall.verbGiven);
        EXPECT_EQ(L"(null)", LastShellCall.parameters);
        ExpectEnded();
    }
}

// The order is checked twice, by the lines of the result box and by the times in the two logs.
// GameHub's copy sleeps 800 ms, so a worker that waited only for the uninstaller would start
// PromotionHub well before the copy's end and fail the comparison of the times.
TEST_F(WorkerTest, YesRunsGameHubThenPromotionHubAfterItAndItsHandOverCopyHaveEnded) {
    const std::wstring gameHub = Install(L"GameHub");
    const std::wstring promotionHub = Install(L"PromotionHub", L"uninstall.exe");
    support::TempFolder userTemp;
    ASSERT_TRUE(userTemp.Created());
    HandOverFolders folders({userTemp.Path()});
    UninstallEntries entries;
    // PromotionHub's entry comes first in the scan order; GameHub's uninstaller still runs first.
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"Promotion Hub 1.2",
                            Command(promotionHub, L"/exit=7")));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[2], UninstallEntries::FreshName(L"GH"), L"게임허브",
                            Command(gameHub, L"/exit=0 /hand=1 /sleep=800"), L"퀼무어"));

    const auto boxes = RunWorker({IDYES, IDNO});

    ASSERT_EQ(2u, boxes.size());
    ExpectQuestion(boxes[0],
                   std::wstring(L"GameHub  ·  제거기 있음  (퀼무어)\nPromotionHub  ·  제거기 있음\n") +
                       ASK_RUN);
    // GameHub ended with 0 and PromotionHub with 7, so the two lines differ: a failure of the
    // second does not change the text of the first.
    ExpectQuestion(boxes[1],
                   std::wstring(L"GameHub  ·  제거기 종료\nPromotionHub  ·  완료 여부 확인 필요\n") +
                       ASK_RESULTS);
    ExpectEnded();

    const std::vector<LoggedEvent> gameHubRuns = ReadLog(scratch_.Join(L"GameHub"));
    const std::vector<LoggedEvent> promotionHubRuns = ReadLog(scratch_.Join(L"PromotionHub"));
    const LoggedEvent* copyEnd = Find(gameHubRuns, false, L"Au_1.exe");
    const LoggedEvent* gameHubEnd = Find(gameHubRuns, false, L"unins000.exe");
    const LoggedEvent* promotionHubStart = Find(promotionHubRuns, true, L"uninstall.exe");
    ASSERT_NE(nullptr, gameHubEnd);
    ASSERT_NE(nullptr, copyEnd);
    ASSERT_NE(nullptr, promotionHubStart);
    EXPECT_LT(gameHubEnd->time, copyEnd->time) << "the copy outlived the uninstaller that started it";
    EXPECT_LT(copyEnd->time, promotionHubStart->time)
        << "PromotionHub started while GameHub's copy still ran";
    EXPECT_EQ(scratch_.Join(L"PromotionHub"), promotionHubStart->folder);
    EXPECT_EQ(L"\"" + promotionHub + L"\" /exit=7", promotionHubStart->commandLine);
    // One start and one end: the uninstaller that comes second was run only once.
    EXPECT_EQ(2u, promotionHubRuns.size());
}

// While GameHub's uninstaller runs, another program (this test, which stays) starts a byte copy of that
// uninstaller: it is no process of the run, its exit code is not the outcome, and PromotionHub's
// uninstaller starts while it still runs.
TEST_F(WorkerTest, AByteCopyOfTheUninstallerThatAnotherProgramStartsIsNotWaitedFor) {
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        const std::wstring run = std::to_wstring(runs++);
        const std::wstring gameHub = Install(L"GameHub" + run);
        const std::wstring promotionHub = Install(L"PromotionHub" + run, L"uninstall.exe");
        const std::wstring stranger = scratch_.Join(L"Stranger" + run + L"\\unins000.exe");
        ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", stranger));
        ASSERT_EQ(support::ReadWholeFile(gameHub), support::ReadWholeFile(stranger)) << "no byte copy";
        UninstallEntries entries;
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                                Command(gameHub, L"/exit=0 /sleep=1500")));
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                                Command(promotionHub, L"/exit=0")));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        BoxSequence boxes(owner_, {IDYES, IDNO});
        EXPECT_EQ(1, StartUninstall(owner_));
        ASSERT_TRUE(support::PumpUntil([&] { return !ReadLog(scratch_.Join(L"GameHub" + run)).empty(); },
                                       RUN_TIMEOUT_MS));
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started;
        std::wstring command = L"\"" + stranger + L"\" /exit=9 /sleep=3500";
        ASSERT_TRUE(CreateProcessW(stranger.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                                   &started));
        EXPECT_TRUE(support::PumpUntil([&] { return Done.count > 0 && boxes.Finished(); }, RUN_TIMEOUT_MS))
            << "the worker did not end";
        support::PumpFor(50);
        const std::vector<support::SeenMessageBox>& seen = boxes.Seen();
        ASSERT_EQ(2u, seen.size());
        ExpectQuestion(seen[1], std::wstring(L"GameHub  ·  제거기 종료\nPromotionHub  ·  제거기 종료\n") +
                                    ASK_RESULTS);
        const std::vector<LoggedEvent> promotionHubRuns = ReadLog(scratch_.Join(L"PromotionHub" + run));
        const LoggedEvent* promotionHubStart = Find(promotionHubRuns, true, L"uninstall.exe");
        ASSERT_NE(nullptr, promotionHubStart);
        const std::vector<LoggedEvent> strangerRuns = ReadLog(scratch_.Join(L"Stranger" + run));
        ASSERT_NE(nullptr, Find(strangerRuns, true, L"unins000.exe"))
            << "the other program's copy did not start";
        EXPECT_EQ(nullptr, Find(strangerRuns, false, L"unins000.exe"))
            << "PromotionHub started after the other program's copy ended";
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(started.hProcess, 15000));
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        Done = DoneRecord();
    }
}

// GameHub's uninstaller runs more short helpers, one after another, than the run holds at once, then
// hands over to a copy that ends with 5: that copy is waited for and gives the outcome, and PromotionHub
// starts after it.
TEST_F(WorkerTest, AfterMoreShortHelpersThanTheCapacityTheCopyIsStillWaitedFor) {
    const int helpers = static_cast<int>(FOLLOWED_DESCENDANT_CAPACITY) + 6;
    int runs = 0;
    for (RunMode mode : {RunMode::Job, RunMode::NoJob}) {
        SCOPED_TRACE(ModeName(mode));
        const std::wstring run = std::to_wstring(runs++);
        const std::wstring gameHub = Install(L"GameHub" + run);
        const std::wstring promotionHub = Install(L"PromotionHub" + run, L"uninstall.exe");
        UninstallEntries entries;
        // Helpers that live 50 ms are seen by the follow's looks too.
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                                Command(gameHub, L"/exit=0 /helpers=" + std::to_wstring(helpers) +
                                                     L" /helpersleep=50 /hand=1 /copyexit=5 /sleep=800")));
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                                Command(promotionHub, L"/exit=0")));
        RunModePatch job(mode);
        ASSERT_TRUE(job.Applied());
        BoxSequence boxes(owner_, {IDYES, IDNO});
        EXPECT_EQ(1, StartUninstall(owner_));
        EXPECT_TRUE(
            support::PumpUntil([&] { return Done.count > 0 && boxes.Finished(); }, 3 * RUN_TIMEOUT_MS))
            << "the worker did not end";
        support::PumpFor(50);
        const std::vector<support::SeenMessageBox>& seen = boxes.Seen();
        ASSERT_EQ(2u, seen.size());
        ExpectQuestion(seen[1],
                       std::wstring(L"GameHub  ·  완료 여부 확인 필요\nPromotionHub  ·  제거기 종료\n") +
                           ASK_RESULTS);
        const std::vector<LoggedEvent> events = ReadLog(scratch_.Join(L"GameHub" + run));
        // The fixture's shape: the helpers ran one after another, and the copy started after the last.
        ASSERT_EQ(helpers, LoggedCount(events, true, L"He.exe"));
        ASSERT_EQ(helpers, LoggedCount(events, false, L"He.exe"));
        int running = 0;
        for (const LoggedEvent& event : events) {
            if (event.name == L"He.exe") {
                running += event.start ? 1 : -1;
                EXPECT_LE(running, 1) << "two helpers ran at once";
            }
        }
        const int lastHelperEnd = [&] {
            int last = -1;
            for (size_t i = 0; i < events.size(); ++i) {
                last = !events[i].start && events[i].name == L"He.exe" ? static_cast<int>(i) : last;
            }
            return last;
        }();
        EXPECT_LT(lastHelperEnd, IndexOf(events, true, L"Au_1.exe"));
        const LoggedEvent* copyEnd = Find(events, false, L"Au_1.exe");
        const std::vector<LoggedEvent> promotionHubRuns = ReadLog(scratch_.Join(L"PromotionHub" + run));
        const LoggedEvent* promotionHubStart = Find(promotionHubRuns, true, L"uninstall.exe");
        ASSERT_NE(nullptr, copyEnd);
        ASSERT_NE(nullptr, promotionHubStart);
        EXPECT_EQ(5u, copyEnd->exitCode);
        EXPECT_LT(copyEnd->time, promotionHubStart->time) << "PromotionHub started while GameHub's copy ran";
        if (HasFailure()) {
            for (const LoggedEvent& event : ReadLog(scratch_.Join(L"PromotionHub" + run))) {
                ADD_FAILURE() << "PromotionHub's log: " << (event.start ? "start" : "end")
                              << " pid=" << event.processId << " time=" << event.time;
            }
        }
        Done = DoneRecord();
    }
}

TEST_F(WorkerTest, NoBeforeTheRunRunsNothing) {
    const std::wstring gameHub = Install(L"GameHub");
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                            Command(gameHub, L"/exit=0")));
    const auto boxes = RunWorker({IDNO});
    ASSERT_EQ(1u, boxes.size());
    ExpectQuestion(
        boxes[0], std::wstring(L"GameHub  ·  제거기 있음\nPromotionHub  ·  개별 제거 항목 없음\n") + ASK_RUN);
    EXPECT_TRUE(ReadLog(scratch_.Join(L"GameHub")).empty());
    ExpectEnded();
}

decltype(&RegOpenKeyExW) RealRegOpenKeyEx;
// Refuses a single one of the registry views, the 32-bit one of the machine hive, and passes every
// other key on. Both uninstallers are registered so that they are still found, which leaves the
// unreadable view as the only reason to run nothing.
LSTATUS WINAPI DenyingMachine32(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    // The null test has to come before the comparison, since RegOpenKeyExW accepts a null subkey
    // and wcscmp does not.
    if (key == HKEY_LOCAL_MACHINE && (access & KEY_WOW64_32KEY) != 0 && subKey != nullptr &&
        std::wcscmp(subKey, UNINSTALL_KEY_PATH) == 0) {
        *result = NULL;
        return ERROR_ACCESS_DENIED;
    }
    return RealRegOpenKeyEx(key, subKey, options, access, result);
}

TEST_F(WorkerTest, AnIncompleteListRunsNothingEvenWhenBothTargetsAreRunnable) {
    const std::wstring gameHub = Install(L"GameHub");
    const std::wstring promotionHub = Install(L"PromotionHub");
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                            Command(gameHub, L"/exit=0")));
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[2], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                            Command(promotionHub, L"/exit=0")));
    support::ImportPatch patch(nullptr, "RegOpenKeyExW", reinterpret_cast<void*>(DenyingMachine32));
    ASSERT_TRUE(patch.Applied());
    RealRegOpenKeyEx = patch.Original<decltype(&RegOpenKeyExW)>();
    ShellRecorder shell(ShellMode::Real);

    // Yes is answered on purpose. The first box offers the settings page and not the run, so even
    // agreement must start no uninstaller, and the two boxes that follow come from opening that
    // page.
    const auto boxes = RunWorker({IDYES, IDOK, IDOK});

    ASSERT_EQ(3u, boxes.size());
    ExpectQuestion(boxes[0], std::wstring(L"GameHub  ·  제거기 있음\nPromotionHub  ·  제거기 있음\n") +
                                 L"\nWindows 설치 목록을 모두 읽을 수 없습니다.\n" + ASK_SETTINGS);
    ExpectFallbackBox(boxes[2]);
    EXPECT_EQ(1, LastShellCall.count) << "only the settings page was opened";
    EXPECT_EQ(L"ms-settings:appsfeatures", LastShellCall.file);
    EXPECT_TRUE(ReadLog(scratch_.Join(L"GameHub")).empty());
    EXPECT_TRUE(ReadLog(scratch_.Join(L"PromotionHub")).empty());
    ExpectEnded();
}

TEST_F(WorkerTest, AfterTheRunYesOpensTheSettingsPage) {
    const std::wstring gameHub = Install(L"GameHub");
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[1], UninstallEntries::FreshName(L"GH"), L"GameHub (x86)",
                            Command(gameHub, L"/exit=0")));
    ShellRecorder shell(ShellMode::Real);
    const auto boxes = RunWorker({IDYES, IDYES, IDOK, IDOK});
    ASSERT_EQ(4u, boxes.size());
    ExpectQuestion(boxes[1], std::wstring(L"GameHub  ·  제거기 종료\n") + ASK_RESULTS);
    ExpectFallbackBox(boxes[3]);
    EXPECT_EQ(1, LastShellCall.count)
        << "the uninstaller is started by CreateProcessW, the page by the shell";
    EXPECT_EQ(L"ms-settings:appsfeatures", LastShellCall.file);
    ExpectEnded();
}

// ---- A Windows Installer product, through the worker ------------------------------------------------

std::wstring SystemProgram(const wchar_t* name) {
    wchar_t system[MAX_PATH];
    const UINT chars = GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, chars) + L"\\" + name;
}

std::wstring MsiUninstallKey() {
    return std::wstring(UNINSTALL_KEY_PATH) + L"\\" + MSI_PRODUCT_CODE;
}

class MsiWorkerTest : public WorkerTest {
  protected:
    void TearDown() override {
        // A product left installed would show in every later scan of this prefix.
        if (KeyExists(HKEY_LOCAL_MACHINE, MsiUninstallKey().c_str())) {
            support::RunToEnd(L"\"" + SystemProgram(L"msiexec.exe") + L"\" /x " + MSI_PRODUCT_CODE + L" /qn");
        }
        WorkerTest::TearDown();
    }
};

TEST_F(MsiWorkerTest, AnInstalledProductIsRemovedThroughMsiexec) {
    ASSERT_EQ(0u, support::RunToEnd(L"\"" + SystemProgram(L"msiexec.exe") + L"\" /i \"" +
                                    support::BinPath(L"qc_msi_package.msi") + L"\" /qn"));
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, MsiUninstallKey().c_str(), 0,
                                           KEY_READ | KEY_WOW64_64KEY, &key));
    wchar_t command[256] = L"";
    DWORD commandBytes = sizeof command - sizeof(wchar_t);
    const LSTATUS read = RegQueryValueExW(key, L"UninstallString", NULL, NULL,
                                          reinterpret_cast<BYTE*>(command), &commandBytes);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, read);
    EXPECT_EQ(std::wstring(L"MsiExec.exe /I") + MSI_PRODUCT_CODE, std::wstring(command))
        << "the command Windows registers";

    const auto boxes = RunWorker({IDYES, IDNO});

    ASSERT_EQ(2u, boxes.size());
    ExpectQuestion(
        boxes[0],
        std::wstring(L"GameHub  ·  제거기 있음  (Quillmoor Tests)\nPromotionHub  ·  개별 제거 항목 없음\n") +
            ASK_RUN);
    ExpectQuestion(boxes[1], std::wstring(L"GameHub  ·  제거기 종료\n") + ASK_RESULTS);
    ExpectEnded();
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, MsiUninstallKey().c_str()))
        << "the product is still installed";
}

// ---- Start and end of the worker --------------------------------------------------------------------------

LONG RunningAtPost = -1;
int DonePosts;
decltype(&PostMessageW) RealPostMessage;
// Looks at the flag in the moment of posting. OwnerProc sees it only later, when the message is
// handled, and could find it cleared although it had still been set when the message was posted.
BOOL WINAPI RecordingPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_UNINSTALL_DONE) {
        ++DonePosts;
        RunningAtPost = IsUninstallRunning();
    }
    return RealPostMessage(window, message, wParam, lParam);
}

TEST_F(WorkerTest, TheFlagIsClearedBeforeTheEndIsPosted) {
    support::ImportPatch patch(nullptr, "PostMessageW", reinterpret_cast<void*>(RecordingPostMessage));
    ASSERT_TRUE(patch.Applied());
    RealPostMessage = patch.Original<decltype(&PostMessageW)>();
    DonePosts = 0;
    RunningAtPost = -1;
    RunWorker({IDNO});
    EXPECT_EQ(1, DonePosts);
    EXPECT_EQ(0, RunningAtPost);
    ExpectEnded();
}

int ComInits, ComUninits;
HRESULT ComInitResult;
DWORD ComModel;
decltype(&CoInitializeEx) RealCoInitializeEx;
decltype(&CoUninitialize) RealCoUninitialize;
// With a failing ComInitResult the real function is not called, so no apartment is entered that
// would have to be left. Otherwise the real result is returned and the count of CoUninitialize
// calls has to match.
HRESULT WINAPI CountingCoInitializeEx(LPVOID reserved, DWORD model) {
    ++ComInits;
    ComModel = model;
    if (FAILED(ComInitResult)) {
        return ComInitResult;
    }
    return RealCoInitializeEx(reserved, model);
}
void WINAPI CountingCoUninitialize() {
    ++ComUninits;
    RealCoUninitialize();
}

TEST_F(WorkerTest, TheWorkerEntersAnApartmentOfItsOwnAndLeavesItOnlyIfItEntered) {
    struct Row {
        HRESULT result;
        int uninits;
        const char* comment;
    };
    // COM asks for one CoUninitialize for each successful CoInitializeEx and none for a refused
    // one. An extra call in the second row would take away an apartment that someone else had
    // entered; a missing one in the first would leave it open.
    const Row rows[] = {
        {S_OK, 1, "entered"},
        {RPC_E_CHANGED_MODE, 0, "refused: the worker goes on without it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        support::ImportPatch init(nullptr, "CoInitializeEx", reinterpret_cast<void*>(CountingCoInitializeEx));
        support::ImportPatch uninit(nullptr, "CoUninitialize",
                                    reinterpret_cast<void*>(CountingCoUninitialize));
        ASSERT_TRUE(init.Applied());
        ASSERT_TRUE(uninit.Applied());
        RealCoInitializeEx = init.Original<decltype(&CoInitializeEx)>();
        RealCoUninitialize = uninit.Original<decltype(&CoUninitialize)>();
        ComInits = ComUninits = 0;
        ComInitResult = row.result;
        Done = DoneRecord();
        const auto boxes = RunWorker({IDNO});
        ASSERT_EQ(1u, boxes.size());
        EXPECT_TRUE(boxes[0].seen);
        EXPECT_EQ(1, ComInits);
        EXPECT_EQ(static_cast<DWORD>(COINIT_APARTMENTTHREADED), ComModel);
        EXPECT_EQ(row.uninits, ComUninits);
        ExpectEnded();
    }
}

TEST_F(WorkerTest, ASecondStartWhileOneRunsShowsItsTextAndStartsNothing) {
    // Stands in for a running worker without starting one, so nothing clears the flag by itself.
    // TearDown puts it back to 0.
    UninstallRunning = 1;
    support::MessageBoxAnswerer answerer(owner_, IDOK);
    EXPECT_EQ(1, StartUninstall(owner_));
    const support::SeenMessageBox& seen = answerer.Result();
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(CAPTION, seen.caption);
    EXPECT_EQ(L"제거 창이 이미 열려 있습니다.", seen.text);
    EXPECT_EQ(support::BoxIcon::Information, seen.icon);
    EXPECT_EQ(1, IsUninstallRunning()) << "the running worker keeps its flag";
    // No worker started: no summary box and no end message.
    support::MessageBoxAnswerer none(owner_, IDNO, 800);
    support::PumpFor(800);
    EXPECT_FALSE(none.Result().seen);
    EXPECT_EQ(0, Done.count);
}

// The tool was closed while GameHub's uninstaller ran in its job, and started again: that job is left as
// long as a member runs. "프로그램 제거" then does not start the uninstaller a second time while it (or a
// byte copy of it) still runs there; a job whose only member is another program (a farewell page the
// uninstaller left) starts it as usual. PromotionHub's uninstaller runs in both cases.
TEST_F(WorkerTest, AnUninstallerStillRunningFromAnEarlierRunIsNotStartedAgain) {
    struct Row {
        bool uninstallerLeft; // the earlier job's member is the uninstaller; else another program
        const wchar_t* expected;
        int starts; // of GameHub's uninstaller, the earlier one included
        const char* comment;
    };
    // clang-format off
    const Row rows[] = {
        {true,  L"GameHub  ·  제거기 이미 실행 중\nPromotionHub  ·  제거기 종료\n", 1, "the uninstaller still runs"},
        {false, L"GameHub  ·  제거기 종료\nPromotionHub  ·  제거기 종료\n",          1, "only a farewell page runs"},
    };
    // clang-format on
    int runs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        const std::wstring run = std::to_wstring(runs++);
        const std::wstring gameHub = Install(L"GameHub" + run);
        const std::wstring promotionHub = Install(L"PromotionHub" + run, L"uninstall.exe");
        const std::wstring farewell = scratch_.Join(L"GameHub" + run + L"\\farewell.exe");
        ASSERT_TRUE(support::CopyFixture(L"qc_waiter.exe", farewell));
        UninstallEntries entries;
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                                Command(gameHub, L"/exit=0")));
        ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"PH"), L"PromotionHub",
                                Command(promotionHub, L"/exit=0")));
        // The earlier run's job, named as the run names it, holding its member after its handle is gone.
        wchar_t name[UNINSTALL_JOB_NAME_CHARS];
        UninstallJobName(gameHub.c_str(), name);
        HANDLE earlierJob = CreateJobObjectW(NULL, name);
        ASSERT_NE(nullptr, earlierJob);
        const std::wstring earlierProgram = row.uninstallerLeft ? gameHub : farewell;
        std::wstring command = L"\"" + earlierProgram + L"\" /exit=0 /sleep=8000";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION earlier;
        ASSERT_TRUE(CreateProcessW(earlierProgram.c_str(), &command[0], NULL, NULL, FALSE, CREATE_SUSPENDED,
                                   NULL, NULL, &startup, &earlier));
        EXPECT_TRUE(AssignProcessToJobObject(earlierJob, earlier.hProcess));
        ResumeThread(earlier.hThread);
        CloseHandle(earlierJob);
        // The fixture's shape: the job is still there by its name.
        HANDLE left = OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, name);
        ASSERT_NE(nullptr, left) << "the job went with its last handle";
        CloseHandle(left);

        const auto boxes = RunWorker({IDYES, IDNO});

        ASSERT_EQ(2u, boxes.size());
        ExpectQuestion(boxes[1], std::wstring(row.expected) + ASK_RESULTS);
        ExpectEnded();
        EXPECT_EQ(row.starts, LoggedCount(ReadLog(scratch_.Join(L"GameHub" + run)), true, L"unins000.exe"));
        TerminateProcess(earlier.hProcess, 0);
        WaitForSingleObject(earlier.hProcess, 10000);
        CloseHandle(earlier.hThread);
        CloseHandle(earlier.hProcess);
        Done = DoneRecord();
    }
}

HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                  LPDWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

TEST_F(WorkerTest, AWorkerThatCannotBeCreatedIsReportedAndLeavesTheFlagClear) {
    int started;
    {
        // The answerer's own thread is made before the patch.
        support::MessageBoxAnswerer answerer(owner_, IDOK);
        // Declared after the answerer, so it is removed first. The box is shown and answered while
        // the patch is in place, which needs no further thread.
        support::ImportPatch patch(nullptr, "CreateThread", reinterpret_cast<void*>(FailingCreateThread));
        ASSERT_TRUE(patch.Applied());
        started = StartUninstall(owner_);
        const support::SeenMessageBox& seen = answerer.Result();
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(CAPTION, seen.caption);
        EXPECT_EQ(L"제거 창을 열 수 없습니다.", seen.text);
        EXPECT_EQ(support::BoxIcon::Error, seen.icon);
    }
    EXPECT_EQ(0, started);
    // The flag has to be cleared again when no worker came into being, since otherwise nobody
    // would clear it and each later start would only report that a run is already open.
    EXPECT_EQ(0, IsUninstallRunning());
}

// ---- The main window during a run ---------------------------------------------------------------------

class MainWindowRunTest : public WorkerTest {
  protected:
    // The instance and the fonts are set up before any main window is created. The base version
    // still runs, because SetUp of each test creates the plain owner window as well.
    static void SetUpTestSuite() {
        WorkerTest::SetUpTestSuite();
        AppInstance = GetModuleHandleW(NULL);
        CreateFonts();
        RegisterMainWindowClass();
    }
    static void TearDownTestSuite() {
        // A class cannot be unregistered while a window of it exists, so each test has to destroy
        // its main window before the suite ends.
        UnregisterClassW(MAIN_WINDOW_CLASS, AppInstance);
        DeleteFonts();
    }
};

TEST_F(MainWindowRunTest, TheWindowIsLockedDuringTheRunAndResumesAfterIt) {
    const std::wstring gameHub = Install(L"GameHub");
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                            Command(gameHub, L"/exit=0 /sleep=3000")));
    HWND window = CreateMainWindow();
    ASSERT_NE(nullptr, window);
    MainWindow = window;
    SetAutoTerminate(window, 1);
    ASSERT_EQ(1, AutoTerminateOn);
    const HWND commands[] = {TerminateNowButton, AutoTerminateCheck, UninstallButton, ArchiveButton,
                             RestoreButton};

    {
        BoxSequence summary(window, {IDYES});
        // Sent, not posted, so the click has been handled completely when the call returns. The
        // flag, the timer and the buttons can be checked at once, without pumping.
        SendMessageW(UninstallButton, BM_CLICK, 0, 0);
        EXPECT_EQ(1, IsUninstallRunning());
        EXPECT_EQ(0, AutoTerminateOn) << "the timer is off during the run";
        for (HWND control : commands) {
            EXPECT_FALSE(IsWindowEnabled(control));
        }
        // Waits for the answered summary and for the first line in the log, so that the checks
        // which follow really take place during the uninstaller's three seconds.
        ASSERT_TRUE(support::PumpUntil(
            [&] { return summary.Finished() && !ReadLog(scratch_.Join(L"GameHub")).empty(); },
            RUN_TIMEOUT_MS));
    }
    // While the uninstaller runs, a command changes nothing and closing asks first; No keeps the window.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_AUTO_TERMINATE, BN_CLICKED), 0);
    EXPECT_EQ(0, AutoTerminateOn);
    {
        BoxSequence close(window, {IDNO});
        // Posted, so that it is handled inside the pump below. The question is modal and runs its
        // own loop on this thread, while the thread of the sequence answers it.
        PostMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_TRUE(support::PumpUntil([&] { return close.Finished(); }, RUN_TIMEOUT_MS));
        ASSERT_EQ(1u, close.Seen().size());
        ASSERT_TRUE(close.Seen()[0].seen);
        EXPECT_EQ(L"PC방 런처 관리", close.Seen()[0].caption);
        EXPECT_EQ(L"제거 작업이 진행 중입니다. 지금 닫으면 다음 제거기는 실행되지 않습니다. 닫을까요?",
                  close.Seen()[0].text);
    }
    EXPECT_TRUE(IsWindow(window));
    // Confirms the timing of the checks above: as long as the uninstaller has logged no end, the
    // question was asked during the run.
    EXPECT_EQ(nullptr, Find(ReadLog(scratch_.Join(L"GameHub")), false, L"unins000.exe"))
        << "the close question came after the run";
    {
        BoxSequence results(window, {IDNO});
        EXPECT_TRUE(support::PumpUntil(
            [&] { return IsWindowEnabled(UninstallButton) != FALSE && results.Finished(); }, RUN_TIMEOUT_MS))
            << "WM_UNINSTALL_DONE did not unlock the window";
        ASSERT_EQ(1u, results.Seen().size());
        ExpectQuestion(results.Seen()[0], std::wstring(L"GameHub  ·  제거기 종료\n") + ASK_RESULTS);
    }
    EXPECT_EQ(0, IsUninstallRunning());
    for (HWND control : commands) {
        EXPECT_TRUE(IsWindowEnabled(control));
    }
    EXPECT_EQ(1, AutoTerminateOn) << "auto-termination resumed";
    DestroyWindow(window);
    MSG message;
    // Takes a WM_QUIT left by the destroyed window out of this thread's queue. It would otherwise
    // end a message loop in a later test, because all tests share the thread.
    while (PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

// A real NSIS uninstaller, run through the window, leaves a survey running from its plug-ins folder: the
// run ends with the uninstaller's copy, the window unlocks, and the sweep ends a launcher started after.
class NsisWindowTest : public MainWindowRunTest {
  protected:
    void TearDown() override {
        RegDeleteKeyW(HKEY_CURRENT_USER, NSIS_UNINSTALL_KEY);
        MainWindowRunTest::TearDown();
    }
};

TEST_F(NsisWindowTest, ASurveyLeftRunningNeitherHoldsTheWindowNorKeepsTheLaunchersRunning) {
    const std::wstring uninstaller = InstallNsisPackage(scratch_, L"Surveyed");
    UninstallEntries entries;
    ASSERT_TRUE(entries.Add(UNINSTALL_VIEWS[0], UninstallEntries::FreshName(L"GH"), L"GameHub",
                            L"\"" + uninstaller + L"\""));
    // Sixty seconds are twice REAL_RUN_BOUND_MS. A run that waited for the survey would pass the
    // 30-second bound below, so the survey cannot end early enough to hide such a wait.
    Survey survey(scratch_.Path(), 60000);
    HWND window = CreateMainWindow();
    ASSERT_NE(nullptr, window);
    MainWindow = window;
    SetAutoTerminate(window, 1);
    // Created before the click; the thread begins at once to look for the first page, so the time
    // for the summary box counts against the 30 seconds of that step.
    PageAnswerer pages({{NsisTitle(L"Confirmation"), L"Uninstall"}, {NsisTitle(L"Completed"), L"Close"}});
    {
        BoxSequence summary(window, {IDYES});
        SendMessageW(UninstallButton, BM_CLICK, 0, 0);
        ASSERT_TRUE(support::PumpUntil([&] { return summary.Finished(); }, RUN_TIMEOUT_MS));
    }
    {
        BoxSequence results(window, {IDNO});
        EXPECT_TRUE(support::PumpUntil(
            [&] { return IsWindowEnabled(UninstallButton) != FALSE && results.Finished(); },
            REAL_RUN_BOUND_MS))
            << "the window stayed locked while the survey ran";
        ASSERT_EQ(1u, results.Seen().size());
        ExpectQuestion(results.Seen()[0], std::wstring(L"GameHub  ·  제거기 종료\n") + ASK_RESULTS);
    }
    EXPECT_EQ(2u, pages.Answered()) << "the pages were not shown";
    const std::vector<LoggedEvent> events = ReadLogOnceStarted(scratch_.Path(), L"survey.exe");
    ASSERT_NE(nullptr, Find(events, true, L"survey.exe")) << "the copy started no survey";
    EXPECT_EQ(nullptr, Find(events, false, L"survey.exe")) << "the survey ended before the run did";
    EXPECT_EQ(1, AutoTerminateOn) << "auto-termination resumed";
    support::FixtureProcess launcher;
    // Uses the name of a launcher and starts after the window has been unlocked. Its end within
    // ten seconds shows that automatic termination really works again, beyond the flag checked
    // above.
    ASSERT_TRUE(launcher.Start(scratch_.Join(L"Launcher"), L"GameHub.exe"));
    EXPECT_TRUE(support::PumpUntil([&] { return !launcher.IsRunning(); }, 10000))
        << "the launcher started after the run was not ended";
    EXPECT_FALSE(support::FileExists(uninstaller)) << "the uninstaller did not run through";
    // The farewell program runs on after the uninstaller and its file lies in the scratch folder,
    // so it has to be stopped before that folder can be removed.
    StopProcessesOf(scratch_.Join(L"Surveyed\\farewell.exe"));
    DestroyWindow(window);
    MSG message;
    while (PeekMessageW(&message, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

} // namespace
