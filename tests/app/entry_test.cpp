// The executable's entry point, run on a thread of this process: when the window class cannot be
// registered or the main window cannot be created, it shows its error box without an owner and ends
// with exit code 1. ExitProcess is replaced by ExitThread for the length of each case, so the code it
// was given becomes the thread's exit code.
#include "app/app.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const wchar_t START_FAILED_TEXT[] = L"런처 종료 창을 만들 수 없습니다.";

LONG ExitProcessCalls;
LONG WindowsShown;
decltype(&CreateMutexW) RealCreateMutex;
HANDLE EntryMutex;

// The entry point leaves its mutex to the end of the process; each case closes it, so that the next
// one starts as the only instance again.
HANDLE WINAPI RecordingCreateMutex(LPSECURITY_ATTRIBUTES security, BOOL owned, LPCWSTR name) {
    EntryMutex = RealCreateMutex(security, owned, name);
    return EntryMutex;
}

void WINAPI ExitThreadInstead(UINT exitCode) {
    InterlockedIncrement(&ExitProcessCalls);
    ExitThread(exitCode);
}

BOOL WINAPI RecordingShowWindow(HWND, int) {
    InterlockedIncrement(&WindowsShown);
    return FALSE;
}

ATOM WINAPI FailingRegisterClass(const WNDCLASSW*) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

HWND WINAPI FailingCreateWindowEx(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                                  LPVOID) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

DWORD WINAPI RunEntry(LPVOID) {
    ApplicationEntry();
    return 0xDEADBEEF; // not reached: the entry point ends with ExitProcess
}

struct StartFailure {
    const char* comment;
    const char* function;
    const void* replacement;
};

TEST(ApplicationEntry, WithoutAWindowItShowsTheErrorBoxWithoutOwnerAndEndsWithOne) {
    // clang-format off
    const StartFailure rows[] = {
        {"the window class cannot be registered", "RegisterClassW", reinterpret_cast<const void*>(&FailingRegisterClass)},
        {"the main window cannot be created", "CreateWindowExW", reinterpret_cast<const void*>(&FailingCreateWindowEx)},
    };
    // clang-format on
    for (const StartFailure& row : rows) {
        SCOPED_TRACE(row.comment);
        ExitProcessCalls = 0;
        WindowsShown = 0;
        MainWindow = NULL;
        support::ImportPatch exitProcess("kernel32.dll", "ExitProcess",
                                         reinterpret_cast<const void*>(&ExitThreadInstead));
        support::ImportPatch showWindow("user32.dll", "ShowWindow",
                                        reinterpret_cast<const void*>(&RecordingShowWindow));
        support::ImportPatch failure("user32.dll", row.function, row.replacement);
        support::ImportPatch createMutex("kernel32.dll", "CreateMutexW",
                                         reinterpret_cast<const void*>(&RecordingCreateMutex));
        RealCreateMutex = createMutex.Original<decltype(&CreateMutexW)>();
        EntryMutex = NULL;
        ASSERT_TRUE(createMutex.Applied());
        ASSERT_TRUE(exitProcess.Applied());
        ASSERT_TRUE(showWindow.Applied());
        ASSERT_TRUE(failure.Applied());

        support::MessageBoxAnswerer answerer(NULL, IDOK);
        HANDLE thread = CreateThread(NULL, 0, RunEntry, NULL, 0, NULL);
        ASSERT_NE(nullptr, thread);
        const support::SeenMessageBox& box = answerer.Result();
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 15000)) << "the entry point did not end";
        DWORD exitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
        CloseHandle(thread);

        ASSERT_TRUE(box.seen) << "no error box";
        EXPECT_EQ(nullptr, box.owner);
        EXPECT_EQ(std::wstring(START_FAILED_TEXT), box.text);
        EXPECT_EQ(std::wstring(APP_TITLE), box.caption);
        EXPECT_EQ(support::BoxIcon::Error, box.icon);
        EXPECT_EQ(std::vector<int>{IDOK}, box.buttons);
        EXPECT_EQ(1u, exitCode);
        EXPECT_EQ(1, ExitProcessCalls);
        EXPECT_EQ(0, WindowsShown) << "nothing is shown without a window";
        EXPECT_EQ(nullptr, MainWindow);
        ASSERT_NE(nullptr, EntryMutex) << "the entry point ran as the only instance";
        CloseHandle(EntryMutex);
        UnregisterClassW(MAIN_WINDOW_CLASS, GetModuleHandleW(NULL));
        DeleteFonts();
    }
}

} // namespace
