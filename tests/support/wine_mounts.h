// Drive letters and folder links made through Wine's own mount manager (\\.\MountPointManager), for
// tests of paths Windows resolves on its own way: a temporary folder at a drive root, a folder that is a
// link to another. Wine only: its define-drive and define-shell-folder requests exist nowhere else, and
// its CreateSymbolicLinkW and junctions make nothing. Each mapping must be proved by the test that uses
// it before the test relies on it.
#pragma once

#include <windows.h>

#include <string>

namespace support {

// Maps a free drive letter (from R: on) to `folder`, a folder of the prefix, for the life of the object.
class MappedDrive {
  public:
    explicit MappedDrive(const std::wstring& folder);
    ~MappedDrive();
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;

    bool Mapped() const {
        return letter_ != 0;
    }
    // "R:\" while mapped.
    std::wstring Root() const;

  private:
    wchar_t letter_ = 0;
};

// Makes `link` (a path that does not exist yet) a folder link to `target` for the life of the object.
class FolderLink {
  public:
    FolderLink(const std::wstring& link, const std::wstring& target);
    ~FolderLink();
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;

    bool Made() const {
        return made_;
    }

  private:
    std::wstring link_;
    bool made_ = false;
};

// The path Windows opens for `path` (GetFinalPathNameByHandleW without its "\\?\"), or empty.
std::wstring FinalPath(const std::wstring& path);

} // namespace support
