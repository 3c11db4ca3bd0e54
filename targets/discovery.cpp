// Shortcut discovery: follows the launchers' desktop and Start-menu shortcuts to their executables.
#include "targets/targets.h"
#include "targets/target_text.h"

#include <shlobj.h>
#include <shobjidl.h>

const int ShortcutFolders[SHORTCUT_FOLDER_COUNT] = {
    CSIDL_DESKTOPDIRECTORY,
    CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_PROGRAMS,
    CSIDL_COMMON_PROGRAMS,
};

// Scratch for one executable's version resource at a time.
alignas(8) static BYTE VersionInfoBlock[VERSION_BLOCK_BYTES];

// Appends `text` to the path of `*pathChars` characters; refuses, writing nothing, when the
// result would be longer than MAX_PATH - 1 characters.
static int AppendToPath(wchar_t (&path)[MAX_PATH], int* pathChars, const wchar_t* text) {
    const int textChars = TextLength(text);
    if (textChars > MAX_PATH - 1 - *pathChars) {
        return 0;
    }
    for (int i = 0; i <= textChars; ++i) {
        path[*pathChars + i] = text[i];
    }
    *pathChars += textChars;
    return 1;
}

static int IsAsciiLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

int IsFixedDrivePath(const wchar_t* path) {
    if (path == nullptr || !IsAsciiLetter(path[0]) || path[1] != L':' || path[2] != L'\\') {
        return 0;
    }
    const wchar_t root[4] = {path[0], L':', L'\\', L'\0'};
    const UINT driveType = GetDriveTypeW(root);
    return driveType == DRIVE_FIXED || driveType == DRIVE_RAMDISK;
}

static void WriteHexWord(wchar_t* out, WORD value) {
    static const wchar_t digits[] = L"0123456789abcdef";
    for (int i = 3; i >= 0; --i) {
        out[i] = digits[value & 0xF];
        value = static_cast<WORD>(value >> 4);
    }
}

// "\StringFileInfo\llllcccc\FileDescription" for one language and code page.
static void ComposeDescriptionQuery(wchar_t (&query)[48], WORD language, WORD codePage) {
    static const wchar_t prefix[] = L"\\StringFileInfo\\";
    static const wchar_t suffix[] = L"\\FileDescription";
    int at = 0;
    for (int i = 0; prefix[i] != L'\0'; ++i) {
        query[at++] = prefix[i];
    }
    WriteHexWord(query + at, language);
    WriteHexWord(query + at + 4, codePage);
    at += 8;
    for (int i = 0; suffix[i] != L'\0'; ++i) {
        query[at++] = suffix[i];
    }
    query[at] = L'\0';
}

int MatchFileDescription(const wchar_t* path, TargetIndex target) {
    DWORD ignored = 0;
    const DWORD blockBytes = GetFileVersionInfoSizeW(path, &ignored);
    if (blockBytes < 1 || blockBytes > VERSION_BLOCK_BYTES) {
        return 0;
    }
    if (!GetFileVersionInfoW(path, 0, blockBytes, VersionInfoBlock)) {
        return 0;
    }
    void* translation = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueW(VersionInfoBlock, L"\\VarFileInfo\\Translation", &translation, &translationBytes) ||
        translation == nullptr) {
        return 0;
    }
    const WORD* words = static_cast<const WORD*>(translation);
    const UINT wordCount = translationBytes / 2;
    // Whole language and code-page pairs only, and no more than 32 of them.
    for (UINT i = 0; i + 1 < wordCount && i < 64; i += 2) {
        wchar_t query[48];
        ComposeDescriptionQuery(query, words[i], words[i + 1]);
        void* description = nullptr;
        UINT descriptionChars = 0;
        if (!VerQueryValueW(VersionInfoBlock, query, &description, &descriptionChars) ||
            description == nullptr || descriptionChars < 1 || descriptionChars > MAX_NAME_CHARS) {
            continue;
        }
        // The reported length bounds the read: the value need not be terminated within it.
        if (MatchTargetName(static_cast<const wchar_t*>(description), static_cast<int>(descriptionChars),
                            target)) {
            return 1;
        }
    }
    return 0;
}

void AddDiscoveredExecutable(const wchar_t* path, TargetIndex target) {
    // The list holds real targets and TARGET_AMBIGUOUS only.
    if (path == nullptr || !IsRealTarget(target)) {
        return;
    }
    const LONG count = DiscoveredExecutables.count;
    for (LONG i = 0; i < count; ++i) {
        DiscoveredExecutable& entry = DiscoveredExecutables.entries[i];
        if (EqualsIgnoringCase(entry.path, -1, path, -1)) {
            if (entry.target != target) {
                entry.target = TARGET_AMBIGUOUS;
            }
            return;
        }
    }
    const int pathChars = TextLength(path);
    if (count >= MAX_DISCOVERED || pathChars > MAX_PATH - 1) {
        return;
    }
    DiscoveredExecutable& entry = DiscoveredExecutables.entries[count];
    for (int i = 0; i <= pathChars; ++i) {
        entry.path[i] = path[i];
    }
    entry.target = target;
    DiscoveredExecutables.count = count + 1;
}

// The checks on the executable a shortcut of `target` stores, from its drive to its name or
// description; 1 when it is to be recorded.
static int IsAcceptedExecutable(const wchar_t* executable, TargetIndex target) {
    if (!IsFixedDrivePath(executable)) {
        return 0;
    }
    const wchar_t* fileName = FileNamePart(executable);
    const int nameChars = TextLength(fileName);
    if (nameChars <= 4 || !EqualsIgnoringCase(fileName + nameChars - 4, 4, L".exe", 4)) {
        return 0;
    }
    if (IsExcludedExeName(fileName) || ContainsExcludedKeyword(fileName, nameChars)) {
        return 0;
    }
    // A reparse point is accepted here: installers do place executables behind links.
    const DWORD attributes = GetFileAttributesW(executable);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 0;
    }
    if (MatchTargetName(fileName, nameChars - 4, target)) {
        return 1;
    }
    if (target == 2 && EqualsIgnoringCase(fileName, -1, L"AutoNetFlixLauncher.exe", -1)) {
        return 1;
    }
    return MatchFileDescription(executable, target);
}

// Loads the shortcut and reads the executable it stores, without resolving it. Fails for a
// shortcut that passes arguments or stores no path.
static int ReadShortcutExecutable(IShellLinkW* link, IPersistFile* file, const wchar_t* shortcutPath,
                                  wchar_t (&executable)[MAX_PATH]) {
    if (file->Load(shortcutPath, STGM_READ) != S_OK) {
        return 0;
    }
    wchar_t arguments[MAX_PATH];
    arguments[0] = L'\0';
    if (FAILED(link->GetArguments(arguments, MAX_PATH)) || arguments[0] != L'\0') {
        return 0;
    }
    executable[0] = L'\0';
    // S_FALSE means that the shortcut holds no path.
    if (link->GetPath(executable, MAX_PATH, nullptr, 0) != S_OK) {
        return 0;
    }
    return executable[0] != L'\0';
}

static void ExamineShortcut(const wchar_t* folder, TargetIndex target, const wchar_t* shortcutName) {
    wchar_t shortcutPath[MAX_PATH];
    int shortcutChars = 0;
    shortcutPath[0] = L'\0';
    if (!AppendToPath(shortcutPath, &shortcutChars, folder) ||
        !AppendToPath(shortcutPath, &shortcutChars, L"\\") ||
        !AppendToPath(shortcutPath, &shortcutChars, shortcutName) ||
        !AppendToPath(shortcutPath, &shortcutChars, L".lnk")) {
        return;
    }
    const DWORD attributes = GetFileAttributesW(shortcutPath);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return;
    }
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))) ||
        link == nullptr) {
        return;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        file != nullptr) {
        wchar_t executable[MAX_PATH];
        if (ReadShortcutExecutable(link, file, shortcutPath, executable) &&
            IsAcceptedExecutable(executable, target)) {
            AddDiscoveredExecutable(executable, target);
        }
        file->Release();
    }
    link->Release();
}

static void ScanShortcutFolder(int csidl) {
    wchar_t folder[MAX_PATH];
    folder[0] = L'\0';
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return;
    }
    // A desktop or Start menu redirected to a network share or a removable drive is not searched.
    if (!IsFixedDrivePath(folder)) {
        return;
    }
    for (TargetIndex target = 0; target < TARGET_COUNT; ++target) {
        for (int slot = 0; slot < NAME_ROW_SLOTS && ShortcutNames[target][slot] != nullptr; ++slot) {
            ExamineShortcut(folder, target, ShortcutNames[target][slot]);
        }
    }
}

void DiscoverInstalledExecutables() {
    // Emptied first, so that a scan that stops early leaves no stale entries.
    DiscoveredExecutables.count = 0;
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE: the thread already belongs to another apartment, whose objects serve as well;
    // that apartment is not ours to leave.
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) {
        return;
    }
    for (int i = 0; i < SHORTCUT_FOLDER_COUNT; ++i) {
        ScanShortcutFolder(ShortcutFolders[i]);
    }
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
}
