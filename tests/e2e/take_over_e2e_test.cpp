// Two releases of the tool in one session: the built QuillmoorControl.exe and the stand-in of release
// 1.0.0 (tests/deploy/CMakeLists.txt), real processes started as a user starts them. A newer start
// closes an older tool as the upgrade does and stays; the same or an older version brings the running
// window forward and ends.
#include "app/app.h"
#include "app/take_over.h"

#include "tests/support/shell_fixtures.h"
#include "tests/support/support.h"
#include "tests/support/tool_process.h"
#include "tests/uninstall/uninstall_entries.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

namespace {

using support::RunningTool;
using support::TOOL_EXIT_TIMEOUT_MS;
using support::TOOL_START_TIMEOUT_MS;
using support::TOOL_WINDOW_CLASS;

const wchar_t QUESTION_TEXT[] =
    L"제거 작업이 진행 중입니다. 지금 닫으면 다음 제거기는 실행되지 않습니다. 닫을까요?";
// A newer start gives a tool that says No this long before it ends, and has to start first.
constexpr DWORD GIVE_UP_TIMEOUT_MS = TAKE_OVER_GRACE_MS + 20000;

std::wstring Built() {
    return support::BinPath(L"QuillmoorControl.exe");
}
std::wstring Earlier() {
    return support::BinPath(L"qc_tool_1_0.exe");
}

// The fixed product version of a file's version resource, 0 without one.
ULONGLONG FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD bytes = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(bytes);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedBytes = 0;
    if (bytes == 0 || !GetFileVersionInfoW(path.c_str(), 0, bytes, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedBytes)) {
        return 0;
    }
    return (static_cast<ULONGLONG>(fixed->dwProductVersionMS) << 32) | fixed->dwProductVersionLS;
}

BOOL CALLBACK CollectToolWindow(HWND window, LPARAM parameter) {
    wchar_t name[64];
    if (GetClassNameW(window, name, 64) != 0 && lstrcmpW(name, TOOL_WINDOW_CLASS) == 0 &&
        IsWindowVisible(window)) {
        reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> ToolWindows() {
    std::vector<HWND> windows;
    EnumWindows(CollectToolWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// The one tool window of the session once it belongs to `tool`, or NULL after the timeout; `tool` then
// knows its window, so that it ends by its close at the end of its scope.
HWND WaitForOnlyWindowOf(RunningTool& tool, DWORD timeoutMs) {
    HWND found = NULL;
    support::PumpUntil(
        [&] {
            std::vector<HWND> windows = ToolWindows();
            DWORD owner = 0;
            found = windows.size() == 1 && GetWindowThreadProcessId(windows[0], &owner) != 0 &&
                            owner == tool.ProcessId()
                        ? windows[0]
                        : NULL;
            return found != NULL;
        },
        timeoutMs);
    if (found != NULL) {
        tool.WaitForWindow(0);
    }
    return found;
}

bool WaitUntilForeground(HWND window) {
    return support::PumpUntil([&] { return GetForegroundWindow() == window; }, 5000);
}

TEST(TakeOverEndToEnd, TheBuiltToolNamesItsVersionOnItsWindow) {
    ASSERT_NE(0u, FileVersion(Built()));
    ASSERT_NE(FileVersion(Built()), FileVersion(Earlier()));
    for (const std::wstring& path : {Built(), Earlier()}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        RunningTool tool;
        ASSERT_TRUE(tool.Start(path));
        HWND window = tool.WaitForWindow();
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(FileVersion(path), reinterpret_cast<ULONG_PTR>(GetPropW(window, TOOL_VERSION_PROPERTY)));
    }
}

// One row per pair of starts, and which of the two stays.
TEST(TakeOverEndToEnd, ANewerStartClosesTheOlderToolAndStaysAnyOtherEnds) {
    // clang-format off
    struct Row { const char* name; std::wstring first; std::wstring second; bool waitForFirst; bool secondStays; };
    const Row rows[] = {
        {"1.0 runs, the built tool starts: the 1.0 is closed",       Earlier(), Built(),   true,  true},
        {"the built tool runs, 1.0 starts: the 1.0 ends",            Built(),   Earlier(), true,  false},
        {"the same version twice: the second ends",                  Built(),   Built(),   true,  false},
        {"1.0 and the built tool start together, as at logon",       Earlier(), Built(),   false, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningTool first;
        ASSERT_TRUE(first.Start(row.first));
        HWND firstWindow = NULL;
        if (row.waitForFirst) {
            firstWindow = first.WaitForWindow();
            ASSERT_NE(nullptr, firstWindow);
            ASSERT_EQ(0u, WaitForInputIdle(first.Process(), TOOL_START_TIMEOUT_MS));
        }
        // Another window takes the foreground first, so that bringing the tool forward can be seen.
        support::ForegroundWindow other;
        if (row.waitForFirst) {
            ASSERT_TRUE(WaitUntilForeground(other.Handle()));
        }
        RunningTool second;
        ASSERT_TRUE(second.Start(row.second));

        // Of two starting together, whichever comes first, the newer one is the one that stays.
        RunningTool& stays = row.secondStays ? second : first;
        RunningTool& ends = &stays == &second ? first : second;
        ASSERT_TRUE(ends.WaitForExit(TAKE_OVER_GRACE_MS + TOOL_EXIT_TIMEOUT_MS)) << "both keep running";
        EXPECT_EQ(0u, ends.ExitCode());
        HWND window = WaitForOnlyWindowOf(stays, TOOL_START_TIMEOUT_MS);
        ASSERT_NE(nullptr, window) << "not one window, of the one that stays";
        EXPECT_FALSE(stays.WaitForExit(0));
        if (!row.secondStays) {
            EXPECT_EQ(firstWindow, window);
            EXPECT_TRUE(WaitUntilForeground(window)) << "the running window was not brought forward";
        }
    }
}

// Presses the button of the tool's close question `delayMs` after it shows, from another thread.
struct CloseQuestion {
    HWND owner;
    DWORD processId;
    int button;
    DWORD delayMs;
    support::SeenMessageBox seen;

    static DWORD WINAPI Run(LPVOID parameter) {
        CloseQuestion* question = static_cast<CloseQuestion*>(parameter);
        support::PumpUntil(
            [&] {
                return support::FindVisibleWindow(question->processId, L"#32770", true, question->owner) !=
                       NULL;
            },
            30000);
        Sleep(question->delayMs);
        support::MessageBoxAnswerer answerer(question->owner, question->button, 30000, question->processId);
        question->seen = answerer.Result();
        return 0;
    }
};

// During an uninstall run the older tool asks before it closes: Yes lets the newer one take over however
// long the operator takes (longer than the grace for a tool that closes by itself), No keeps the older
// one, and the newer one gives up and ends rather than leave two.
TEST(TakeOverEndToEnd, TheOlderToolsOwnQuestionDecides) {
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring uninstaller = scratch.Join(L"GameHub\\unins000.exe");
    ASSERT_TRUE(support::CopyFixture(L"qc_fake_uninstaller.exe", uninstaller));
    uninstall_test::UninstallEntries entries;
    ASSERT_TRUE(entries.Add(uninstall_test::UNINSTALL_VIEWS[0],
                            uninstall_test::UninstallEntries::FreshName(L"GH"), L"GameHub",
                            L"\"" + uninstaller + L"\" /sleep=60000"));
    // clang-format off
    struct Row { const char* name; int answer; DWORD delayMs; };
    const Row rows[] = {
        {"answered No at once",                  IDNO,  0},
        {"answered Yes after more than a grace", IDYES, TAKE_OVER_GRACE_MS + 1000},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int answer = row.answer;
        RunningTool earlier;
        ASSERT_TRUE(earlier.Start(Earlier()));
        HWND window = earlier.WaitForWindow();
        ASSERT_NE(nullptr, window);
        {
            support::MessageBoxAnswerer summary(window, IDYES, 30000, earlier.ProcessId());
            ASSERT_TRUE(PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_UNINSTALL, BN_CLICKED),
                                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_UNINSTALL))));
            ASSERT_TRUE(summary.Result().seen) << "no summary box";
        }
        ASSERT_TRUE(support::PumpUntil([&] { return IsWindowEnabled(window) != FALSE; }, 15000));

        CloseQuestion question{window, earlier.ProcessId(), answer, row.delayMs, support::SeenMessageBox()};
        HANDLE answering = CreateThread(NULL, 0, CloseQuestion::Run, &question, 0, NULL);
        ASSERT_NE(nullptr, answering);
        RunningTool newer;
        ASSERT_TRUE(newer.Start(Built()));
        WaitForSingleObject(answering, 60000);
        CloseHandle(answering);
        ASSERT_TRUE(question.seen.seen) << "the older tool was not asked to close";
        EXPECT_EQ(QUESTION_TEXT, question.seen.text);

        if (answer == IDYES) {
            EXPECT_TRUE(earlier.WaitForExit(TOOL_EXIT_TIMEOUT_MS));
            EXPECT_EQ(0u, earlier.ExitCode());
            EXPECT_NE(nullptr, WaitForOnlyWindowOf(newer, TOOL_START_TIMEOUT_MS));
        } else {
            EXPECT_TRUE(newer.WaitForExit(GIVE_UP_TIMEOUT_MS)) << "the newer tool did not give up";
            EXPECT_EQ(0u, newer.ExitCode());
            EXPECT_FALSE(earlier.WaitForExit(0)) << "the older tool ended though it said No";
            EXPECT_EQ(window, WaitForOnlyWindowOf(earlier, TOOL_START_TIMEOUT_MS));
        }
        support::EndProcessesOf(uninstaller);
    }
}

// A question the older tool already shows is the operator's: the newer start asks nothing and ends. The
// information box is no question: the older tool is closed through it.
TEST(TakeOverEndToEnd, AnOpenQuestionKeepsTheOlderToolTheInformationBoxDoesNot) {
    // clang-format off
    struct Row { const char* name; UINT message; WPARAM wParam; bool newerStays; };
    const Row rows[] = {
        {"실행 파일 보관… with nothing to archive: a box to answer", WM_COMMAND,    MAKEWPARAM(IDC_ARCHIVE, BN_CLICKED), false},
        {"Quillmoor Control 정보",                                   WM_SYSCOMMAND, IDM_ABOUT,                           true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningTool earlier;
        ASSERT_TRUE(earlier.Start(Earlier()));
        HWND window = earlier.WaitForWindow();
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(0u, WaitForInputIdle(earlier.Process(), TOOL_START_TIMEOUT_MS));
        const LPARAM control =
            row.message == WM_COMMAND ? reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_ARCHIVE)) : 0;
        ASSERT_TRUE(PostMessageW(window, row.message, row.wParam, control));
        ASSERT_TRUE(support::PumpUntil([&] { return !IsWindowEnabled(window); }, 15000)) << "no box";

        RunningTool newer;
        ASSERT_TRUE(newer.Start(Built()));
        if (row.newerStays) {
            EXPECT_TRUE(earlier.WaitForExit(TAKE_OVER_GRACE_MS + TOOL_EXIT_TIMEOUT_MS));
            EXPECT_EQ(0u, earlier.ExitCode());
            EXPECT_NE(nullptr, WaitForOnlyWindowOf(newer, TOOL_START_TIMEOUT_MS));
            continue;
        }
        EXPECT_TRUE(newer.WaitForExit(TOOL_START_TIMEOUT_MS)) << "the newer tool did not end";
        EXPECT_EQ(0u, newer.ExitCode());
        EXPECT_FALSE(earlier.WaitForExit(0));
        EXPECT_FALSE(IsWindowEnabled(window)) << "the question was closed";
        support::MessageBoxAnswerer answer(window, IDOK, 15000, earlier.ProcessId());
        EXPECT_TRUE(answer.Result().seen);
    }
}

// A release before the version property: the running tool's version comes from its image. The stand-in
// that takes 700 ms to close carries the version resource of 1.0.0 and sets no property.
TEST(TakeOverFrom, ReadsAToolWithoutThePropertyFromItsImageAndClosesItOnlyWhenOlder) {
    const ULONGLONG earlier = FileVersion(Earlier());
    ASSERT_NE(0u, earlier);
    // clang-format off
    struct Row { const char* name; ULONGLONG ownVersion; int closed; };
    const Row rows[] = {
        {"the same version: left running", earlier,     0},
        {"an older one: left running",     earlier - 1, 0},
        {"a newer one: closed",            earlier + 1, 1},
    };
    // clang-format on
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::FixtureProcess slow;
        ASSERT_TRUE(slow.Start(scratch.Join(L"느린 도구"), L"QuillmoorControl.exe",
                               support::BinPath(L"qc_slow_closer.exe")));
        HWND window =
            support::WaitForProcessWindow(slow.ProcessId(), TOOL_WINDOW_CLASS, TOOL_START_TIMEOUT_MS);
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(nullptr, GetPropW(window, TOOL_VERSION_PROPERTY));
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, slow.ProcessId());
        ASSERT_NE(nullptr, process);
        ULONGLONG version = 0;
        EXPECT_TRUE(ReadRunningToolVersion(window, process, &version));
        CloseHandle(process);
        EXPECT_EQ(earlier, version);

        EXPECT_EQ(row.closed, TakeOverFrom(window, row.ownVersion));
        EXPECT_EQ(row.closed != 0, slow.WaitForExit(0));
        if (row.closed) {
            EXPECT_EQ(0u, slow.ExitCode()) << "ended otherwise than by its own close";
        }
        slow.Stop();
    }
}

} // namespace
