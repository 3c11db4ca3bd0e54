// The about item of the built QuillmoorControl.exe's system menu: the box it opens is read from this
// process, for the tool started from an installed place, through a hard link to it, from an unzipped
// folder beside an installation, and after its file was moved aside and replaced while it ran.
#include "tests/support/support.h"
#include "tests/support/tool_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const UINT IDM_ABOUT = 0x0010;
const wchar_t ABOUT_CAPTION[] = L"Quillmoor Control 정보";
const wchar_t FOR_USER[] = L"현재 사용자용으로 설치된 파일입니다.";
const wchar_t FOR_ALL_USERS[] = L"모든 사용자용으로 설치된 파일입니다.";
const wchar_t NOT_INSTALLED[] = L"설치된 파일이 아닙니다.";

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD chars = GetEnvironmentVariableW(name, value, 1024);
    return chars > 0 && chars < 1024 ? std::wstring(value, chars) : std::wstring();
}

// "1.2.3+" and seven hexadecimal digits.
bool HasReleaseForm(const std::wstring& version) {
    const size_t plus = version.find(L'+');
    return plus != std::wstring::npos && plus >= 5 && version.size() == plus + 8 &&
           version.find_first_not_of(L"0123456789.") == plus &&
           version.find_first_not_of(L"0123456789abcdef", plus + 1) == std::wstring::npos;
}

enum class Scope { User, AllUsers };

// The built tool placed where an installation of `scope` puts it, and removed again at the end of the
// scope with everything in the folders made for it. A folder already there is a precondition failure:
// it belongs to something else.
class InstalledTool {
  public:
    explicit InstalledTool(Scope scope) {
        const std::wstring base = scope == Scope::User ? Environment(L"LOCALAPPDATA") + L"\\Programs"
                                                       : Environment(L"ProgramW6432");
        if (base.size() < 3) {
            return;
        }
        folder_ = base + L"\\Quillmoor Control";
        path_ = folder_ + L"\\QuillmoorControl.exe";
        if (support::FileExists(folder_)) {
            return;
        }
        const bool baseExisted = support::FileExists(base);
        madeFolder_ = support::MakeFolders(folder_);
        removeFrom_ = baseExisted ? folder_ : base;
        placed_ = madeFolder_ &&
                  CopyFileW(support::BinPath(L"QuillmoorControl.exe").c_str(), path_.c_str(), TRUE) != FALSE;
    }

    ~InstalledTool() {
        if (madeFolder_) {
            support::DeleteTree(removeFrom_);
        }
    }

    InstalledTool(const InstalledTool&) = delete;
    InstalledTool& operator=(const InstalledTool&) = delete;

    bool Placed() const {
        return placed_;
    }
    const std::wstring& Folder() const {
        return folder_;
    }
    const std::wstring& Path() const {
        return path_;
    }

  private:
    std::wstring folder_;
    std::wstring path_;
    std::wstring removeFrom_;
    bool madeFolder_ = false;
    bool placed_ = false;
};

// Opens the about box of the running tool as its system menu item does, and reads it.
support::SeenMessageBox ReadAboutBox(const support::RunningTool& tool) {
    support::MessageBoxAnswerer answerer(tool.Window(), IDOK, 15000, tool.ProcessId());
    PostMessageW(tool.Window(), WM_SYSCOMMAND, IDM_ABOUT, 0);
    return answerer.Result();
}

std::wstring AboutText(const std::wstring& version, const std::wstring& path, const wchar_t* verdict) {
    return L"제품 버전: " + version + L"\n실행 파일: " + path + L"\n" + verdict;
}

enum class Start { Installed, HardLink, Unzipped };

struct AboutRow {
    const char* comment;
    bool installed;
    Scope scope;
    Start start;
    const wchar_t* verdict;
};

// clang-format off
const AboutRow ABOUT_ROWS[] = {
    {"an unzipped copy, nothing installed", false, Scope::User, Start::Unzipped, NOT_INSTALLED},
    {"the per-user installed file", true, Scope::User, Start::Installed, FOR_USER},
    {"the all-users installed file", true, Scope::AllUsers, Start::Installed, FOR_ALL_USERS},
    {"a hard link to the per-user installed file, in another folder", true, Scope::User, Start::HardLink, FOR_USER},
    {"a hard link to the all-users installed file, in another folder", true, Scope::AllUsers, Start::HardLink, FOR_ALL_USERS},
    {"an unzipped copy of the same bytes beside a per-user installation", true, Scope::User, Start::Unzipped, NOT_INSTALLED},
    {"an unzipped copy of the same bytes beside an all-users installation", true, Scope::AllUsers, Start::Unzipped, NOT_INSTALLED},
};
// clang-format on

TEST(AboutEndToEnd, TheBoxNamesTheVersionTheRunningFileAndWhetherItIsTheInstalledOne) {
    const std::wstring version = support::ProductVersionOf(support::BinPath(L"QuillmoorControl.exe"));
    ASSERT_TRUE(HasReleaseForm(version))
        << "the built tool's version resource reads \"" << version.size() << " characters\"";
    for (const AboutRow& row : ABOUT_ROWS) {
        SCOPED_TRACE(row.comment);
        support::TempFolder scratch(L"C:");
        ASSERT_TRUE(scratch.Created());
        std::unique_ptr<InstalledTool> installed;
        if (row.installed) {
            installed.reset(new InstalledTool(row.scope));
            ASSERT_TRUE(installed->Placed())
                << "could not install at a free place, folder " << support::FileExists(installed->Folder());
        }
        std::wstring startPath;
        switch (row.start) {
        case Start::Installed:
            startPath = installed->Path();
            break;
        case Start::HardLink:
            ASSERT_TRUE(scratch.MakeFolder(L"link"));
            startPath = scratch.Join(L"link\\QuillmoorControl.exe");
            ASSERT_TRUE(CreateHardLinkW(startPath.c_str(), installed->Path().c_str(), NULL))
                << GetLastError();
            break;
        case Start::Unzipped:
            ASSERT_TRUE(scratch.MakeFolder(L"QuillmoorControl-unzipped"));
            startPath = scratch.Join(L"QuillmoorControl-unzipped\\QuillmoorControl.exe");
            ASSERT_TRUE(
                CopyFileW(support::BinPath(L"QuillmoorControl.exe").c_str(), startPath.c_str(), TRUE));
            break;
        }
        support::RunningTool tool;
        ASSERT_TRUE(tool.StartAndWaitForInput(startPath));
        const support::SeenMessageBox seen = ReadAboutBox(tool);
        ASSERT_TRUE(seen.seen) << "no about box";
        EXPECT_EQ(tool.Window(), seen.owner);
        EXPECT_EQ(ABOUT_CAPTION, seen.caption);
        EXPECT_EQ(AboutText(version, startPath, row.verdict), seen.text);
        EXPECT_EQ(std::vector<int>{IDOK}, seen.buttons);
        tool.Close();
    }
}

// An upgrade that cannot close the running tool moves its file aside and puts the new one under the
// old name. The box still tells what runs: the version of the running image, and that the file now
// installed is not the one that runs.
TEST(AboutEndToEnd, AfterTheRunningFileWasMovedAsideAndReplacedTheBoxTellsWhatRuns) {
    const std::wstring version = support::ProductVersionOf(support::BinPath(L"QuillmoorControl.exe"));
    ASSERT_TRUE(HasReleaseForm(version));
    InstalledTool installed(Scope::User);
    ASSERT_TRUE(installed.Placed());
    support::RunningTool tool;
    ASSERT_TRUE(tool.StartAndWaitForInput(installed.Path()));
    {
        const support::SeenMessageBox before = ReadAboutBox(tool);
        ASSERT_TRUE(before.seen);
        ASSERT_EQ(AboutText(version, installed.Path(), FOR_USER), before.text) << "the fixture's shape";
    }
    const std::wstring aside = installed.Folder() + L"\\QuillmoorControl.exe.old";
    ASSERT_TRUE(MoveFileW(installed.Path().c_str(), aside.c_str())) << GetLastError();
    // A program without a version resource stands for the new release.
    const bool replaced =
        CopyFileW(support::BinPath(L"qc_waiter.exe").c_str(), installed.Path().c_str(), TRUE);
    EXPECT_TRUE(replaced);
    if (replaced) {
        ASSERT_EQ(L"", support::ProductVersionOf(installed.Path())) << "the fixture's shape";
        const support::SeenMessageBox after = ReadAboutBox(tool);
        ASSERT_TRUE(after.seen);
        EXPECT_EQ(AboutText(version, installed.Path(), NOT_INSTALLED), after.text);
    }
    tool.Close();
}

} // namespace
