/*
 * Maps drive letters and folder links by sending Wine's mount manager one flat buffer per request:
 * a header, then the strings it points to by byte offset. Both classes turn the Windows path into
 * a Unix path first, and an empty result means nothing is made. The constructor notes whether its
 * request worked, and the destructor sends the undoing request only then. FinalPath stands apart
 * and shows where a path really leads.
 */
#include "tests/support/wine_mounts.h"

#include <winioctl.h>

#include <cstring>
#include <vector>

namespace support {
namespace {

// Wine 8's own requests and their layouts (its include/ddk/mountmgr.h).
const ULONG MOUNT_MANAGER_TYPE = 'm';
const DWORD DEFINE_UNIX_DRIVE =
    CTL_CODE(MOUNT_MANAGER_TYPE, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
const DWORD DEFINE_SHELL_FOLDER =
    CTL_CODE(MOUNT_MANAGER_TYPE, 34, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDrive {
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset; // a Unix path in the multi-byte code page, 0 to remove the drive
    USHORT deviceOffset;
    USHORT labelOffset;
};

struct ShellFolder {
    BOOL createBackup;
    ULONG folderOffset; // an NT path, not terminated
    ULONG folderBytes;
    ULONG linkOffset; // the Unix path the folder becomes a link to, 0 to make it a plain folder again
};

typedef char*(CDECL* UnixFileName)(LPCWSTR);

// The Unix path of a Windows path, from kernel32's Wine export.
std::string UnixPath(const std::wstring& path) {
    const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    const UnixFileName convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(found));
    if (convert == nullptr) {
        return "";
    }
    char* unix = convert(path.c_str());
    if (unix == nullptr) {
        return "";
    }
    const std::string text(unix);
    // The converted string lies on the process heap and belongs to the caller, so it is copied
    // before this frees it.
    HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

bool AskMountManager(DWORD request, const std::vector<char>& input) {
    HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (manager == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(manager, request, const_cast<char*>(input.data()),
                                      static_cast<DWORD>(input.size()), NULL, 0, &returned, NULL);
    CloseHandle(manager);
    return done != FALSE;
}

bool DefineDrive(wchar_t letter, const std::string& unixPath) {
    // The extra byte holds the terminator: with a 32-byte header and the path /tmp/a the buffer is
    // 32 + 6 + 1 = 39 bytes. Zero filling leaves mountPointOffset at 0 for an empty path, which
    // removes the drive.
    std::vector<char> input(sizeof(UnixDrive) + unixPath.size() + 1, 0);
    UnixDrive* drive = reinterpret_cast<UnixDrive*>(input.data());
    drive->size = static_cast<ULONG>(input.size());
    drive->type = DRIVE_FIXED;
    // Setting bit 0x20 lowers the letter: R (0x52) becomes r (0x72).
    drive->letter = static_cast<WCHAR>(letter | 0x20);
    if (!unixPath.empty()) {
        drive->mountPointOffset = sizeof(UnixDrive);
        std::memcpy(input.data() + sizeof(UnixDrive), unixPath.c_str(), unixPath.size() + 1);
    }
    return AskMountManager(DEFINE_UNIX_DRIVE, input);
}

bool DefineFolder(const std::wstring& folder, const std::string& unixTarget) {
    const std::wstring ntPath = L"\\??\\" + folder;
    const size_t folderBytes = ntPath.size() * sizeof(wchar_t);
    // For C:\a the NT path has 8 characters, 16 bytes. After the 16-byte header and a 2-byte gap
    // the Unix target starts at offset 34.
    std::vector<char> input(sizeof(ShellFolder) + folderBytes + sizeof(wchar_t) + unixTarget.size() + 1, 0);
    ShellFolder* request = reinterpret_cast<ShellFolder*>(input.data());
    request->createBackup = FALSE;
    request->folderOffset = sizeof(ShellFolder);
    request->folderBytes = static_cast<ULONG>(folderBytes);
    std::memcpy(input.data() + sizeof(ShellFolder), ntPath.data(), folderBytes);
    if (!unixTarget.empty()) {
        request->linkOffset = static_cast<ULONG>(sizeof(ShellFolder) + folderBytes + sizeof(wchar_t));
        std::memcpy(input.data() + request->linkOffset, unixTarget.c_str(), unixTarget.size() + 1);
    } else {
        // A request without a target ends right after the folder name, and linkOffset keeps its 0.
        input.resize(sizeof(ShellFolder) + folderBytes);
    }
    return AskMountManager(DEFINE_SHELL_FOLDER, input);
}

} // namespace

MappedDrive::MappedDrive(const std::wstring& folder) {
    const std::string unixPath = UnixPath(folder);
    if (unixPath.empty()) {
        return;
    }
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'R'; letter <= L'Y'; ++letter) {
        // Bit 0 stands for A, so R is bit 17.
        if ((used & (1u << (letter - L'A'))) == 0) {
            if (DefineDrive(letter, unixPath)) {
                letter_ = letter;
            }
            // The first free letter gets the one attempt; when the request fails, letter_ stays 0
            // and Mapped() reports it.
            return;
        }
    }
}

MappedDrive::~MappedDrive() {
    if (letter_ != 0) {
        DefineDrive(letter_, "");
    }
}

std::wstring MappedDrive::Root() const {
    return letter_ == 0 ? L"" : std::wstring(1, letter_) + L":\\";
}

FolderLink::FolderLink(const std::wstring& link, const std::wstring& target) : link_(link) {
    const std::string unixTarget = UnixPath(target);
    made_ = !unixTarget.empty() && DefineFolder(link, unixTarget);
}

FolderLink::~FolderLink() {
    if (made_) {
        // The link becomes an empty plain folder again.
        DefineFolder(link_, "");
        // Removal has to follow the request above, because the path is a link until then.
        RemoveDirectoryW(link_.c_str());
    }
}

std::wstring FinalPath(const std::wstring& path) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return L"";
    }
    wchar_t buffer[2048];
    const DWORD chars = GetFinalPathNameByHandleW(file, buffer, 2048, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    // A result that does not fit is reported as the size needed, so 2048 or more means the buffer
    // holds no path.
    if (chars == 0 || chars >= 2048) {
        return L"";
    }
    const std::wstring text(buffer, chars);
    return text.compare(0, 4, L"\\\\?\\") == 0 ? text.substr(4) : text;
}

} // namespace support
