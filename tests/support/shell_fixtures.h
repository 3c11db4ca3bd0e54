// Real shortcuts in the shell folders of the test prefix, fixture executables copied under any name,
// the prefix's drives of other types, and a drive-type override for the types Wine cannot give.
#pragma once

#include "tests/support/support.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace support {

// The four folders discovery searches, in its order (user desktop, common desktop, user and common
// Start-menu programs).
std::wstring ShellFolder(int folderIndex);

// Writes a shortcut with IShellLinkW and IPersistFile::Save; COM must be initialised on the thread.
bool WriteShortcut(const std::wstring& shortcutPath, const std::wstring& targetPath,
                   const std::wstring& arguments);

// Files and folders placed in the shell folders, all removed again at the end of the scope (a file that
// cannot be removed is reported as a failure of the test). For its scope the user's desktop is
// redirected (User Shell Folders) to a scratch folder of its own: in a Wine prefix that folder is a link
// to the Linux home, shared with every other prefix of the machine.
class ShellFolderContents {
  public:
    // `desktop` names the redirected desktop; a scratch folder that is created and removed when empty.
    explicit ShellFolderContents(const std::wstring& desktop = L"");
    ~ShellFolderContents();
    ShellFolderContents(const ShellFolderContents&) = delete;
    ShellFolderContents& operator=(const ShellFolderContents&) = delete;

    // `relativeName` (without ".lnk") may name a sub-folder, which is then created.
    bool AddShortcut(int folderIndex, const std::wstring& relativeName, const std::wstring& targetPath,
                     const std::wstring& arguments = L"");
    bool AddFile(int folderIndex, const std::wstring& relativeName, const std::string& bytes);
    bool AddFolder(int folderIndex, const std::wstring& relativeName);
    // True when the desktop redirection took effect and none of the launchers' shortcut names was in
    // the common desktop or either Start menu already (each one found is reported as a failure).
    bool Ready() const {
        return ready_;
    }

  private:
    bool NoLauncherShortcutYet() const;
    bool Prepare(const std::wstring& path);
    // folder\relativeName with its missing parents made; empty when not ready or the name is taken.
    std::wstring FreePath(int folderIndex, const std::wstring& relativeName);
    std::vector<std::wstring> files_;
    std::vector<std::wstring> folders_;
    void RedirectDesktop(const std::wstring& desktop);
    void RestoreDesktop();
    std::wstring savedOverrides_;
    std::wstring desktop_;
    bool ownsDesktop_ = false;
    std::vector<BYTE> savedDesktopValue_;
    DWORD savedDesktopType_ = 0;
    bool hadDesktopValue_ = false;
    bool redirected_ = false;
    bool ready_ = false;
    bool comInitialised_ = false;
};

// Copies the fixture executable `fixture` (a file of the bin folder; the waiting stand-in when empty)
// to `destination`, creating its folders.
bool CopyFixture(const std::wstring& fixture, const std::wstring& destination);

// The same file reached through Wine's Z: drive (the Linux root); empty where that is unavailable.
std::wstring ZDrivePath(const std::wstring& windowsPath);

// Drive letters of the test prefix that Wine reports with a type of their own (tools/with-wine.sh links
// them to folders inside the prefix and names their types in tools/wine-drives.reg).
struct TestDrive {
    const wchar_t* root; // "N:\\"
    UINT type;
    const char* name;
};
constexpr TestDrive TEST_DRIVES[] = {
    {L"N:\\", DRIVE_REMOTE, "network drive"},
    {L"O:\\", DRIVE_CDROM, "optical drive"},
    {L"R:\\", DRIVE_REMOVABLE, "removable drive"},
    {L"M:\\", DRIVE_RAMDISK, "RAM disk"},
};

// Replaces GetDriveTypeW for the scope: chosen drive letters (as written) answer a chosen type,
// every other root goes to the real function.
class DriveTypeOverride {
  public:
    DriveTypeOverride();
    ~DriveTypeOverride();
    bool Applied() const {
        return patch_ && patch_->Applied();
    }
    void Set(wchar_t letter, UINT type);
    // The root of the latest call, empty when there was none since ClearLastRoot.
    static std::wstring LastRoot();
    static void ClearLastRoot();

  private:
    std::unique_ptr<support::ImportPatch> patch_;
};

} // namespace support
