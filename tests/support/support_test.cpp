// The harness itself: the import patch and the fixture process must work, or every test built on them lies.
#include "tests/support/linux_side.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>
#include <string>

namespace {

UINT WINAPI FakeGetWindowsDirectory(LPWSTR buffer, UINT size) {
    if (size > 3) {
        lstrcpyW(buffer, L"Q:\\");
    }
    return 3;
}

// Out of line, so that the compiler cannot reuse one load of the import slot for both calls.
__attribute__((noinline)) UINT ReadWindowsDirectory(wchar_t* buffer) {
    return GetWindowsDirectoryW(buffer, MAX_PATH);
}

TEST(ImportPatch, RedirectsForTheScopeOnly) {
    wchar_t buffer[MAX_PATH];
    {
        support::ImportPatch patch("kernel32.dll", "GetWindowsDirectoryW",
                                   reinterpret_cast<const void*>(&FakeGetWindowsDirectory));
        ASSERT_TRUE(patch.Applied());
        ASSERT_EQ(3u, ReadWindowsDirectory(buffer));
        EXPECT_STREQ(L"Q:\\", buffer);
    }
    UINT length = ReadWindowsDirectory(buffer);
    EXPECT_GT(length, 3u);
    EXPECT_STRNE(L"Q:\\", buffer);
}

TEST(FixtureProcess, RunsUnderAnyNameUntilStopped) {
    support::TempFolder folder;
    support::FixtureProcess process;
    ASSERT_TRUE(process.Start(folder.Join(L"게임 폴더"), L"Game Hub.exe"));
    EXPECT_TRUE(process.IsRunning());
    EXPECT_FALSE(process.WaitForExit(200));
    process.Stop();
    EXPECT_FALSE(process.IsRunning());
}

TEST(TempFolder, MakesAFreshFolderDirectlyUnderItsBaseAndRemovesItWithItsContents) {
    std::wstring path;
    {
        support::TempFolder scratch(L"C:");
        support::TempFolder other(L"C:\\");
        ASSERT_TRUE(scratch.Created());
        ASSERT_TRUE(other.Created());
        path = scratch.Path();
        EXPECT_EQ(L"C:\\", path.substr(0, 3));
        EXPECT_EQ(std::wstring::npos, path.find(L'\\', 3)) << "not directly under C:\\";
        EXPECT_EQ(L"C:\\", other.Path().substr(0, 3));
        EXPECT_NE(path, other.Path());
        ASSERT_TRUE(scratch.MakeFolder(L"a\\b"));
        ASSERT_TRUE(scratch.WriteFile(L"a\\b\\file.txt", "text"));
    }
    EXPECT_FALSE(support::FileExists(path));
}

TEST(TempFolder, UnderAMissingBaseItIsNotCreated) {
    const std::wstring missing = L"C:\\qc-missing-base-" + std::to_wstring(GetCurrentProcessId());
    support::TempFolder scratch(missing);
    EXPECT_FALSE(scratch.Created());
    EXPECT_FALSE(support::FileExists(missing));
}

TEST(MessageBoxAnswerer, ReadsTheBoxAndPressesTheButton) {
    support::MessageBoxAnswerer answerer(NULL, IDNO);
    int answer = MessageBoxW(NULL, L"본문", L"제목", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    const support::SeenMessageBox& seen = answerer.Result();
    EXPECT_EQ(IDNO, answer);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(L"제목", seen.caption);
    EXPECT_EQ(L"본문", seen.text);
    EXPECT_EQ(support::BoxIcon::Question, seen.icon);
    EXPECT_EQ((std::vector<int>{IDYES, IDNO}), seen.buttons);
    EXPECT_EQ(IDNO, seen.defaultButton);
    // Wine's DM_GETDEFID answers IDOK whatever MB_DEFBUTTONn says, which is why the default button is read
    // from the style; Windows answers the default button itself.
    if (support::RealWine()) {
        EXPECT_EQ(IDOK, seen.defIdAnswer) << "Wine's DM_GETDEFID changed: the default may be read from it";
    } else {
        EXPECT_EQ(IDNO, seen.defIdAnswer);
    }
}

DWORD WINAPI ShowOwnerlessBox(LPVOID) {
    return static_cast<DWORD>(MessageBoxW(NULL, L"본문", L"제목", MB_OK));
}

// Two answerers one after the other for the same owner: the second must never find the box the first
// has just answered.
TEST(MessageBoxAnswerer, ReturnsOnlyOnceTheAnsweredBoxIsGone) {
    support::MessageBoxAnswerer answerer(NULL, IDOK);
    HANDLE thread = CreateThread(NULL, 0, ShowOwnerlessBox, NULL, 0, NULL);
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(answerer.Result().seen);
    EXPECT_EQ(nullptr, support::FindVisibleWindow(GetCurrentProcessId(), L"#32770", true, NULL));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
}

// The environment variable QC_ASSUME_WINDOWS=1, and only that value, makes RunsUnderWine() answer false.
TEST(RunsUnderWine, IsRealWineUnlessQcAssumeWindowsIsOne) {
    wchar_t saved[64];
    const DWORD savedChars = GetEnvironmentVariableW(L"QC_ASSUME_WINDOWS", saved, 64);
    struct Row {
        const wchar_t* value; // null: not set
        bool assumesWindows;
        const char* comment;
    } const rows[] = {
        {nullptr, false, "not set"}, {L"1", true, "1"},         {L"0", false, "0"},     {L"", false, "empty"},
        {L"11", false, "11"},        {L" 1", false, "space 1"}, {L"yes", false, "yes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        ASSERT_TRUE(SetEnvironmentVariableW(L"QC_ASSUME_WINDOWS", row.value) || row.value == nullptr);
        EXPECT_EQ(row.assumesWindows ? false : support::RealWine(), support::RunsUnderWine());
    }
    SetEnvironmentVariableW(L"QC_ASSUME_WINDOWS", savedChars > 0 && savedChars < 64 ? saved : nullptr);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "wine_get_version") != nullptr, support::RealWine());
}

// The prefix the tests run in is a Korean Windows, and its user folders are its own.
TEST(TestPrefix, KoreanCodePageAndPlainUserFolders) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "checks what tools/with-wine.sh arranges in the Wine prefix (Korean locale, user "
                        "folders made plain folders instead of links to the Linux home)";
    }
    EXPECT_EQ(949u, GetACP());
    EXPECT_EQ(949u, GetOEMCP());
    for (int csidl :
         {CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYPICTURES, CSIDL_MYVIDEO}) {
        SCOPED_TRACE(csidl);
        wchar_t folder[MAX_PATH] = {};
        ASSERT_EQ(S_OK, SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_DEFAULT, folder));
        const DWORD attributes = GetFileAttributesW(folder);
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
        EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "a link out of the prefix";
    }
}

// Every program of the prefix starts with Linux's address randomisation off (tools/with-wine.sh): with it
// on, the heap Linux gives wine64 lies anywhere up to 1 GiB above its image at 0x7d000000, and about one
// start in 5,000 ends at once because the heap covers 0x7ffe0000, where Wine maps the shared user data.
TEST(TestPrefix, ProgramsStartWithoutAddressRandomisation) {
    if (!support::RunsUnderWine()) {
        GTEST_SKIP() << "checks how tools/with-wine.sh starts the Wine processes";
    }
    support::TempFolder scratch(L"C:");
    ASSERT_TRUE(scratch.Created());
    const std::wstring name = L"qc-personality-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    support::FixtureProcess started;
    ASSERT_TRUE(started.Start(scratch.Path(), name));
    const std::string needle(name.begin(), name.end());
    std::wstring folder;
    ASSERT_TRUE(
        support::PumpUntil([&] { return !(folder = support::FindLinuxProcess(needle)).empty(); }, 10000))
        << "the started program's Linux process";
    const unsigned long personality =
        std::strtoul(support::ReadWholeFile(folder + L"\\personality").c_str(), nullptr, 16);
    const unsigned long ADDR_NO_RANDOMIZE = 0x0040000;
    EXPECT_NE(0u, personality & ADDR_NO_RANDOMIZE) << "personality " << std::hex << personality;
    const std::string maps = support::ReadWholeFile(folder + L"\\maps");
    const size_t heap = maps.find("[heap]");
    ASSERT_NE(std::string::npos, heap) << maps;
    const size_t line = maps.rfind('\n', heap);
    const unsigned long long start =
        std::strtoull(maps.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 16);
    // Right after wine64's own pages: nowhere near the shared user data.
    EXPECT_LT(start, 0x7e000000ull) << std::hex << start;
    started.Stop();
}

// Runs `commandLine` with its output and error streams in the file `outputPath` and waits at most
// `timeoutMs` for it to end. The exit code, or STILL_ACTIVE after the time (the program is then
// terminated); `elapsedMs` is how long it ran.
DWORD RunCapturing(const std::wstring& program, const std::wstring& arguments, const std::wstring& outputPath,
                   DWORD timeoutMs, DWORD* elapsedMs) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE) {
        return STILL_ACTIVE;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = NULL;
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION started = {};
    const DWORD start = GetTickCount();
    const BOOL created = CreateProcessW(program.c_str(), &commandLine[0], NULL, NULL, TRUE, CREATE_NO_WINDOW,
                                        NULL, support::BinDirectory().c_str(), &startup, &started);
    CloseHandle(output);
    if (!created) {
        return STILL_ACTIVE;
    }
    CloseHandle(started.hThread);
    DWORD exitCode = STILL_ACTIVE;
    if (WaitForSingleObject(started.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(started.hProcess, &exitCode);
    } else {
        TerminateProcess(started.hProcess, 0xDEAD);
        WaitForSingleObject(started.hProcess, 5000);
    }
    *elapsedMs = GetTickCount() - start;
    CloseHandle(started.hProcess);
    return exitCode;
}

// Seconds, not the ctest time limit: a program stopped by a trap must not wait for anyone.
const DWORD CRASH_LIMIT_MS = 15000;

// The product code under test is built with undefined-behaviour checks that trap, and a test can give it
// a buffer that ends at an inaccessible page; a test executable that traps or faults ends at once and
// says why, where and in which test.
TEST(CrashReport, AFailedCheckOrAGuardPageEndsATestExecutableAtOnceWithItsReason) {
    struct Row {
        const char* test;
        DWORD exitCode;
        const char* reason;
    };
    const Row rows[] = {
        {"CrashProbe.WritesOnePastAnArray", static_cast<DWORD>(EXCEPTION_ILLEGAL_INSTRUCTION),
         "CRASHED: illegal instruction (undefined-behaviour check), exception 0xC000001D at "},
        {"CrashProbe.WritesOnePastAGuardedBuffer", static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION),
         "CRASHED: access violation (write to "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.test);
        support::TempFolder scratch;
        ASSERT_TRUE(scratch.Created());
        const std::wstring outputPath = scratch.Join(L"probe.txt");
        const std::string test = row.test;
        DWORD elapsed = 0;
        const DWORD exitCode =
            RunCapturing(support::BinPath(L"qc_crash_probe.exe"),
                         L"--gtest_color=no --gtest_filter=" + std::wstring(test.begin(), test.end()),
                         outputPath, CRASH_LIMIT_MS, &elapsed);
        const std::string output = support::ReadWholeFile(outputPath);
        SCOPED_TRACE(output);
        ASSERT_NE(STILL_ACTIVE, exitCode) << "still running after " << elapsed << " ms";
        EXPECT_EQ(row.exitCode, exitCode);
        EXPECT_NE(std::string::npos, output.find("[ RUN      ] " + test));
        EXPECT_NE(std::string::npos, output.find(row.reason));
        EXPECT_NE(std::string::npos, output.find("(qc_crash_probe.exe+0x"));
        EXPECT_NE(std::string::npos, output.find(") in test " + test));
        EXPECT_EQ(std::string::npos, output.find("[  PASSED  ]")) << "the run went on after the trap";
        EXPECT_EQ(std::string::npos, output.find("[  FAILED  ]")) << "the run went on after the trap";
        std::printf("%s: the probe ended %lu ms after it was started\n", row.test, elapsed);
    }
}

// A program without the crash report (a fixture, the tool) ends too: neither the test prefix's debugger
// nor Windows' error reporting may wait for an answer.
TEST(CrashReport, AProgramThatTrapsWithoutItEndsTooInsteadOfWaiting) {
    support::TempFolder scratch;
    ASSERT_TRUE(scratch.Created());
    const std::wstring outputPath = scratch.Join(L"trap.txt");
    DWORD elapsed = 0;
    const DWORD exitCode =
        RunCapturing(support::BinPath(L"qc_trap.exe"), L"", outputPath, CRASH_LIMIT_MS, &elapsed);
    SCOPED_TRACE(support::ReadWholeFile(outputPath));
    ASSERT_NE(STILL_ACTIVE, exitCode) << "still running after " << elapsed << " ms";
    EXPECT_NE(0u, exitCode) << "the check did not trap";
    std::printf("the trapping fixture ended %lu ms after it was started, exit code 0x%08lX\n", elapsed,
                exitCode);
}

} // namespace
