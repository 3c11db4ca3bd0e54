// The Start-menu entry, the row in Installed apps and the row's remove command (deploy/app_entry.h).
#include "deploy/app_entry.h"

#include "deploy/helper.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

static const DWORD EXIT_FAILED = 1;
static const DWORD EXIT_MADE = 2;
static const DWORD EXIT_ARGUMENTS = 9;
// The shell link keeps paths of MAX_PATH characters; so does every path here but the command lines.
static const int ENTRY_PATH_CHARS = MAX_PATH;
static const int COMMAND_CHARS = 4 * MAX_PATH;
// Folders tried in TEMP for one run of the remove command.
static const int TEMP_FOLDER_TRIES = 16;

static const wchar_t UNINSTALL_KEY[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuillmoorControl";
static const wchar_t SHORTCUT_NAME[] = L"Quillmoor Control.lnk";
static const wchar_t REMOVE_SCRIPT[] = L"remove.cmd";
static const wchar_t HELPER_NAME[] = L"qc-helper.exe";
static const wchar_t TEMP_FOLDER_STEM[] = L"QuillmoorControl-remove-";
static const wchar_t UNINSTALL_CAPTION[] = L"Quillmoor Control 제거";
static const wchar_t CANNOT_START_TEXT[] =
    L"Quillmoor Control 제거를 시작하지 못했습니다. 받은 파일의 remove.cmd를, 모든 사용자용 설치라면 "
    L"remove-all-users.cmd를 실행하세요.";

// Where one scope's entries live.
struct EntryScope {
    HKEY hive;
    int startMenu; // the CSIDL of the Programs folder of the Start menu
    int allUsers;
};

static wchar_t TargetFolder[ENTRY_PATH_CHARS];
static wchar_t OwnFolder[ENTRY_PATH_CHARS];
static wchar_t Shortcut[ENTRY_PATH_CHARS];
static wchar_t LinkTarget[ENTRY_PATH_CHARS];
static wchar_t ScriptCopy[ENTRY_PATH_CHARS];
static wchar_t HelperCopy[ENTRY_PATH_CHARS];
static wchar_t Source[ENTRY_PATH_CHARS];
static wchar_t Location[ENTRY_PATH_CHARS];
static wchar_t Value[COMMAND_CHARS];
static wchar_t Parameters[COMMAND_CHARS];

static int ReadScope(const wchar_t* word, EntryScope* scope) {
    scope->allUsers = CompareStringOrdinal(word, -1, L"all", -1, TRUE) == CSTR_EQUAL;
    if (!scope->allUsers && CompareStringOrdinal(word, -1, L"user", -1, TRUE) != CSTR_EQUAL) {
        return 0;
    }
    scope->hive = scope->allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    scope->startMenu = scope->allUsers ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS;
    return 1;
}

static int SamePath(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// `folder` and `name` joined by one backslash into `path`; 0 when it does not fit.
static int JoinPath(wchar_t* path, const wchar_t* folder, const wchar_t* name) {
    const int folderChars = lstrlenW(folder);
    if (folderChars + 1 + lstrlenW(name) + 1 > ENTRY_PATH_CHARS) {
        return 0;
    }
    lstrcpyW(path, folder);
    path[folderChars] = L'\\';
    lstrcpyW(path + folderChars + 1, name);
    return 1;
}

// The folder of `path` (without its last backslash) into `folder`; 0 when it has none or does not fit.
static int FolderOf(const wchar_t* path, wchar_t* folder) {
    int last = -1;
    for (int i = 0; path[i] != L'\0'; ++i) {
        if (path[i] == L'\\') {
            last = i;
        }
    }
    if (last <= 0 || last >= ENTRY_PATH_CHARS) {
        return 0;
    }
    lstrcpynW(folder, path, last + 1);
    return 1;
}

static int ReadOwnFolder() {
    static wchar_t own[ENTRY_PATH_CHARS];
    const DWORD chars = GetModuleFileNameW(NULL, own, ENTRY_PATH_CHARS);
    return chars != 0 && chars < static_cast<DWORD>(ENTRY_PATH_CHARS) && FolderOf(own, OwnFolder);
}

// The two copies of the removal beside the installed file: ScriptCopy and HelperCopy in `folder`.
static int NameRemovalCopies(const wchar_t* folder) {
    return JoinPath(ScriptCopy, folder, REMOVE_SCRIPT) && JoinPath(HelperCopy, folder, HELPER_NAME);
}

static int IsFile(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A missing file counts as deleted; a read-only one is made writable first, as del /f does.
static int DeleteIfThere(const wchar_t* path) {
    if (!IsFile(path)) {
        return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES;
    }
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path) != FALSE;
}

static int CopyOver(const wchar_t* folder, const wchar_t* name, const wchar_t* destination) {
    if (!JoinPath(Source, folder, name)) {
        return 0;
    }
    if (IsFile(destination)) {
        SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);
    }
    return CopyFileW(Source, destination, FALSE) != FALSE;
}

// remove.cmd and qc-helper.exe of the package beside the installed file, where the row's remove command
// finds them whatever became of the package.
static int CopyRemoval(const wchar_t* folder) {
    if (!NameRemovalCopies(folder)) {
        return 0;
    }
    if (SamePath(OwnFolder, folder)) {
        return IsFile(ScriptCopy);
    }
    return CopyOver(OwnFolder, REMOVE_SCRIPT, ScriptCopy) && CopyOver(OwnFolder, HELPER_NAME, HelperCopy);
}

// The running helper is the copy beside the installed file when the installed remove.cmd is run by hand:
// neither file can go while they run, and both stay with the folder. The row's remove command runs
// copies in TEMP instead.
static int DeleteRemovalCopies(const wchar_t* folder) {
    if (!NameRemovalCopies(folder)) {
        return 0;
    }
    if (SamePath(OwnFolder, folder)) {
        return 1;
    }
    const int script = DeleteIfThere(ScriptCopy);
    const int helper = DeleteIfThere(HelperCopy);
    return script && helper;
}

// The size of the file in bytes added to `*bytes`; 0 when it cannot be read.
static int AddFileSize(const wchar_t* path, ULONGLONG* bytes) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        return 0;
    }
    *bytes += (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return 1;
}

static int SetText(HKEY key, const wchar_t* name, const wchar_t* text) {
    const DWORD bytes = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

static int SetNumber(HKEY key, const wchar_t* name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number) ==
           ERROR_SUCCESS;
}

// `"<folder>\qc-helper.exe" uninstall user|all`: started by Windows without cmd, so the quotes alone keep
// the path one word, whatever characters the folder's name holds.
static int ComposeUninstallString(const EntryScope& scope) {
    if (lstrlenW(HelperCopy) + 20 > Dimof(Value)) {
        return 0;
    }
    lstrcpyW(Value, L"\"");
    lstrcatW(Value, HelperCopy);
    lstrcatW(Value, scope.allUsers ? L"\" uninstall all" : L"\" uninstall user");
    return 1;
}

// The values that tell the row; `target`'s version block is loaded.
static int WriteRowValues(HKEY key, const EntryScope& scope, const wchar_t* target) {
    const wchar_t* name = VersionString(L"ProductName");
    const wchar_t* version = VersionString(L"ProductVersion");
    const wchar_t* publisher = VersionString(L"CompanyName");
    ULONGLONG bytes = 0;
    if (name == NULL || version == NULL || !AddFileSize(target, &bytes) || !AddFileSize(ScriptCopy, &bytes) ||
        !AddFileSize(HelperCopy, &bytes) || !ComposeUninstallString(scope)) {
        return 0;
    }
    int written = SetText(key, L"DisplayName", name) && SetText(key, L"DisplayVersion", version) &&
                  (publisher == NULL || SetText(key, L"Publisher", publisher)) &&
                  SetText(key, L"InstallLocation", TargetFolder) && SetText(key, L"UninstallString", Value) &&
                  SetNumber(key, L"EstimatedSize", static_cast<DWORD>((bytes + 1023) / 1024)) &&
                  SetNumber(key, L"NoModify", 1) && SetNumber(key, L"NoRepair", 1);
    // The icon as "path,index": the last comma is the index's, whatever commas the path holds.
    if (written && lstrlenW(target) + 3 <= Dimof(Value)) {
        lstrcpyW(Value, target);
        lstrcatW(Value, L",0");
        written = SetText(key, L"DisplayIcon", Value);
    }
    return written;
}

static int WriteUninstallKey(const EntryScope& scope, const wchar_t* target) {
    if (!LoadVersionBlock(target)) {
        return 0;
    }
    HKEY key = NULL;
    if (RegCreateKeyExW(scope.hive, UNINSTALL_KEY, 0, NULL, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, NULL, &key,
                        NULL) != ERROR_SUCCESS) {
        return 0;
    }
    const int written = WriteRowValues(key, scope, target);
    RegCloseKey(key);
    return written;
}

// What the scope's Uninstall key says of its installation folder; with ROW_LOCATION_READ, in Location.
enum RowLocation { ROW_ABSENT, ROW_UNREADABLE, ROW_WITHOUT_LOCATION, ROW_LOCATION_READ };

static RowLocation ReadRowLocation(const EntryScope& scope) {
    HKEY key = NULL;
    const LONG opened = RegOpenKeyExW(scope.hive, UNINSTALL_KEY, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return ROW_ABSENT;
    }
    if (opened != ERROR_SUCCESS) {
        return ROW_UNREADABLE;
    }
    DWORD type = 0;
    DWORD bytes = sizeof Location - sizeof(wchar_t);
    const LONG read =
        RegQueryValueExW(key, L"InstallLocation", NULL, &type, reinterpret_cast<BYTE*>(Location), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) {
        return ROW_WITHOUT_LOCATION;
    }
    Location[bytes / sizeof(wchar_t)] = L'\0';
    return ROW_LOCATION_READ;
}

// 1 when the scope's Uninstall key is gone or was never there; one that names another folder is not
// ours and stays.
static int DeleteUninstallKey(const EntryScope& scope) {
    switch (ReadRowLocation(scope)) {
    case ROW_ABSENT:
    case ROW_WITHOUT_LOCATION:
        return 1;
    case ROW_UNREADABLE:
        return 0;
    default:
        break;
    }
    if (!SamePath(Location, TargetFolder)) {
        return 1;
    }
    return RegDeleteKeyExW(scope.hive, UNINSTALL_KEY, KEY_WOW64_64KEY, 0) == ERROR_SUCCESS;
}

static int NameShortcut(const EntryScope& scope, int create) {
    static wchar_t programs[MAX_PATH];
    const int csidl = scope.startMenu | (create ? CSIDL_FLAG_CREATE : 0);
    return SHGetFolderPathW(NULL, csidl, NULL, SHGFP_TYPE_CURRENT, programs) == S_OK &&
           JoinPath(Shortcut, programs, SHORTCUT_NAME);
}

static int SaveLink(IShellLinkW* link, const wchar_t* target, const wchar_t* description) {
    IPersistFile* file = NULL;
    if (FAILED(link->SetPath(target)) || FAILED(link->SetWorkingDirectory(TargetFolder)) ||
        FAILED(link->SetIconLocation(target, 0)) ||
        (description != NULL && FAILED(link->SetDescription(description))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        return 0;
    }
    const int saved = SUCCEEDED(file->Save(Shortcut, TRUE));
    file->Release();
    return saved;
}

// The shortcut to `target`, started in its folder, with its icon and, as its tip, the file's description.
// The caller holds COM and has loaded `target`'s version block.
static int WriteShortcut(const EntryScope& scope, const wchar_t* target) {
    if (!NameShortcut(scope, 1)) {
        return 0;
    }
    IShellLinkW* link = NULL;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return 0;
    }
    const int saved = SaveLink(link, target, VersionString(L"FileDescription"));
    link->Release();
    return saved;
}

static int LinkPointsAt(IShellLinkW* link, const wchar_t* target) {
    IPersistFile* file = NULL;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        return 0;
    }
    const int loaded = SUCCEEDED(file->Load(Shortcut, STGM_READ));
    file->Release();
    return loaded && link->GetPath(LinkTarget, Dimof(LinkTarget), NULL, SLGP_RAWPATH) == S_OK &&
           SamePath(LinkTarget, target);
}

// 1 when the scope's shortcut is gone or was never there; one that points elsewhere is not ours and
// stays. The caller holds COM.
static int DeleteShortcut(const EntryScope& scope, const wchar_t* target) {
    if (!NameShortcut(scope, 0) || !IsFile(Shortcut)) {
        return 1;
    }
    IShellLinkW* link = NULL;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return 0;
    }
    const int ours = LinkPointsAt(link, target);
    link->Release();
    return !ours || DeleteFileW(Shortcut);
}

static int RemoveEntries(const EntryScope& scope, const wchar_t* target) {
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const int shortcut = SUCCEEDED(com) && DeleteShortcut(scope, target);
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    const int key = DeleteUninstallKey(scope);
    const int copies = DeleteRemovalCopies(TargetFolder);
    return shortcut && key && copies;
}

static int AddEntries(const EntryScope& scope, const wchar_t* target) {
    if (!CopyRemoval(TargetFolder) || !WriteUninstallKey(scope, target)) {
        return 0;
    }
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        return 0;
    }
    const int written = WriteShortcut(scope, target);
    CoUninitialize();
    return written;
}

// The scope, the installed file and its folder, and the helper's own folder.
static int ReadEntryArguments(const wchar_t* scopeWord, const wchar_t* target, EntryScope* scope) {
    return ReadScope(scopeWord, scope) && target[0] != L'\0' && lstrlenW(target) < ENTRY_PATH_CHARS &&
           FolderOf(target, TargetFolder) && ReadOwnFolder();
}

DWORD RunAddEntries(const wchar_t* scopeWord, const wchar_t* target) {
    EntryScope scope;
    if (!ReadEntryArguments(scopeWord, target, &scope)) {
        return EXIT_ARGUMENTS;
    }
    if (!IsFile(target)) {
        return EXIT_FAILED;
    }
    if (AddEntries(scope, target)) {
        return 0;
    }
    // Nothing half made: a row whose remove command is missing, or an entry beside no row.
    RemoveEntries(scope, target);
    return EXIT_FAILED;
}

// The row for TARGET's folder, the shortcut to TARGET and both copies of the removal, as add-entries
// leaves them; only read.
static int EntriesInPlace(const EntryScope& scope, const wchar_t* target) {
    if (ReadRowLocation(scope) != ROW_LOCATION_READ) {
        return 0;
    }
    if (!SamePath(Location, TargetFolder) || !NameRemovalCopies(TargetFolder) || !IsFile(ScriptCopy) ||
        !IsFile(HelperCopy) || !NameShortcut(scope, 0) || !IsFile(Shortcut)) {
        return 0;
    }
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com)) {
        return 0;
    }
    IShellLinkW* link = NULL;
    int ours = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        ours = LinkPointsAt(link, target);
        link->Release();
    }
    CoUninitialize();
    return ours;
}

DWORD RunKeepEntries(const wchar_t* scopeWord, const wchar_t* target) {
    EntryScope scope;
    if (!ReadEntryArguments(scopeWord, target, &scope)) {
        return EXIT_ARGUMENTS;
    }
    if (EntriesInPlace(scope, target)) {
        return 0;
    }
    return RunAddEntries(scopeWord, target) == 0 ? EXIT_MADE : EXIT_FAILED;
}

DWORD RunRemoveEntries(const wchar_t* scopeWord, const wchar_t* target) {
    EntryScope scope;
    if (!ReadEntryArguments(scopeWord, target, &scope)) {
        return EXIT_ARGUMENTS;
    }
    return RemoveEntries(scope, target) ? 0 : EXIT_FAILED;
}

// A new folder in TEMP for this run's copies, into `folder`; 0 when none can be made. cmd expands a %
// even inside quotes, so a TEMP whose path holds one is not used.
static int MakeTempFolder(wchar_t* folder) {
    static wchar_t temp[ENTRY_PATH_CHARS];
    const DWORD chars = GetTempPathW(ENTRY_PATH_CHARS, temp);
    if (chars == 0 || chars + 32 >= static_cast<DWORD>(ENTRY_PATH_CHARS)) {
        return 0;
    }
    for (DWORD i = 0; i < chars; ++i) {
        if (temp[i] == L'%') {
            return 0;
        }
    }
    static const wchar_t HEX[] = L"0123456789abcdef";
    const DWORD stamp = GetCurrentProcessId() ^ GetTickCount();
    for (int attempt = 0; attempt < TEMP_FOLDER_TRIES; ++attempt) {
        lstrcpyW(folder, temp);
        lstrcatW(folder, TEMP_FOLDER_STEM);
        int length = lstrlenW(folder);
        for (int digit = 0; digit < 8; ++digit) {
            folder[length++] = HEX[((stamp + attempt) >> (28 - 4 * digit)) & 0xF];
        }
        folder[length] = L'\0';
        if (CreateDirectoryW(folder, NULL)) {
            return 1;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            return 0;
        }
    }
    return 0;
}

// cmd.exe /d /v:off /c ""<copy>\remove.cmd" [/all] & rd /s /q "<copy>"": the form of a double-click,
// which the script knows for a console window of its own and waits in for a key before it ends; then the
// folder of the copies goes. /d keeps AutoRun commands out, /v:off delayed expansion.
static int ComposeRemovalParameters(const wchar_t* copyFolder, int allUsers) {
    if (lstrlenW(ScriptCopy) + 2 * lstrlenW(copyFolder) + 48 > Dimof(Parameters)) {
        return 0;
    }
    lstrcpyW(Parameters, L"/d /v:off /c \"\"");
    lstrcatW(Parameters, ScriptCopy);
    lstrcatW(Parameters, allUsers ? L"\" /all & rd /s /q \"" : L"\" & rd /s /q \"");
    lstrcatW(Parameters, copyFolder);
    lstrcatW(Parameters, L"\"\"");
    return 1;
}

// Every user's removal asks for administrator rights, as Run as administrator gives them.
static int StartRemoval(int allUsers) {
    static wchar_t cmd[MAX_PATH];
    const UINT chars = GetSystemDirectoryW(cmd, MAX_PATH);
    if (chars == 0 || chars + 10 > MAX_PATH) {
        return 0;
    }
    lstrcatW(cmd, L"\\cmd.exe");
    SHELLEXECUTEINFOW start = {};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = allUsers ? L"runas" : NULL;
    start.lpFile = cmd;
    start.lpParameters = Parameters;
    start.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&start) != FALSE;
}

static int StartCopiedRemoval(const EntryScope& scope) {
    static wchar_t copyFolder[ENTRY_PATH_CHARS];
    if (!MakeTempFolder(copyFolder)) {
        return 0;
    }
    if (NameRemovalCopies(copyFolder) && CopyOver(OwnFolder, REMOVE_SCRIPT, ScriptCopy) &&
        CopyOver(OwnFolder, HELPER_NAME, HelperCopy) &&
        ComposeRemovalParameters(copyFolder, scope.allUsers) && StartRemoval(scope.allUsers)) {
        return 1;
    }
    const DWORD error = GetLastError();
    DeleteIfThere(HelperCopy);
    DeleteIfThere(ScriptCopy);
    RemoveDirectoryW(copyFolder);
    SetLastError(error);
    return 0;
}

DWORD RunUninstall(const wchar_t* scopeWord) {
    EntryScope scope;
    if (!ReadScope(scopeWord, &scope) || !ReadOwnFolder()) {
        return EXIT_ARGUMENTS;
    }
    if (StartCopiedRemoval(scope)) {
        return 0;
    }
    // The operator who says No to the elevation has chosen: nothing to tell.
    if (GetLastError() != ERROR_CANCELLED) {
        MessageBoxW(NULL, CANNOT_START_TEXT, UNINSTALL_CAPTION, MB_ICONERROR);
    }
    return EXIT_FAILED;
}
