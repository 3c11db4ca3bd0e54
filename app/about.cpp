// The about item of the system menu: the version of the running image, the file it runs from and
// whether that file is the installed one.
#include "app/app.h"

// The file this process was started from, as read when the window was created.
static wchar_t RunningPath[ABOUT_PATH_CHARS];
static FileIdentity RunningIdentity;
static LONG RunningIdentityKnown;

static wchar_t OwnVersion[ABOUT_VERSION_CHARS];
static wchar_t InstalledPath[ABOUT_PATH_CHARS];
static wchar_t AboutText[ABOUT_TEXT_CHARS];
static BYTE VersionBlock[VERSION_RESOURCE_BYTES];

static const wchar_t INSTALLED_TAIL[] = L"\\Quillmoor Control\\QuillmoorControl.exe";

void AddAboutItem(HWND window) {
    HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == NULL) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, NULL);
    AppendMenuW(menu, MF_STRING, IDM_ABOUT, ABOUT_TITLE);
}

// The resource of the image in memory, not of the file at its path: an upgrade may have put a new file
// under that name while this image still runs. VerQueryValueW is given a copy, as it expects a block of
// its own.
static int CopyOwnVersionResource() {
    HRSRC found = FindResourceW(AppInstance, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    if (found == NULL) {
        return 0;
    }
    const DWORD resourceBytes = SizeofResource(AppInstance, found);
    HGLOBAL loaded = LoadResource(AppInstance, found);
    const BYTE* resource = loaded != NULL ? static_cast<const BYTE*>(LockResource(loaded)) : NULL;
    if (resource == NULL || resourceBytes == 0 || resourceBytes > VERSION_RESOURCE_BYTES) {
        return 0;
    }
    for (DWORD i = 0; i < resourceBytes; ++i) {
        VersionBlock[i] = resource[i];
    }
    return 1;
}

// The string table named by the first translation (Korean, UTF-16 for the tool).
static int ComposeProductVersionQuery(wchar_t* query) {
    void* value = NULL;
    UINT translationBytes = 0;
    if (!VerQueryValueW(VersionBlock, L"\\VarFileInfo\\Translation", &value, &translationBytes) ||
        value == NULL || translationBytes < 2 * sizeof(WORD)) {
        return 0;
    }
    const WORD* translation = static_cast<const WORD*>(value);
    static const wchar_t HEX[] = L"0123456789ABCDEF";
    CopyText(query, 48, L"\\StringFileInfo\\00000000\\ProductVersion", 48);
    const DWORD code = (static_cast<DWORD>(translation[0]) << 16) | translation[1];
    for (int digit = 0; digit < 8; ++digit) {
        query[16 + digit] = HEX[(code >> (28 - 4 * digit)) & 0xF];
    }
    return 1;
}

int ReadOwnProductVersion(wchar_t* version) {
    version[0] = L'\0';
    wchar_t query[48];
    if (!CopyOwnVersionResource() || !ComposeProductVersionQuery(query)) {
        return 0;
    }
    void* text = NULL;
    UINT textChars = 0;
    if (!VerQueryValueW(VersionBlock, query, &text, &textChars) || text == NULL || textChars == 0) {
        return 0;
    }
    // The reported length bounds the read: the value need not be terminated within it.
    CopyText(version, ABOUT_VERSION_CHARS, static_cast<const wchar_t*>(text), textChars);
    return version[0] != L'\0';
}

// The installed file below the folder the environment variable names, into InstalledPath, as the
// install script spells it; 0 when the variable is not set or the path does not fit.
static int ComposeInstalledPath(const wchar_t* variable, const wchar_t* below) {
    const DWORD chars = GetEnvironmentVariableW(variable, InstalledPath, ABOUT_PATH_CHARS);
    if (chars == 0 || chars >= ABOUT_PATH_CHARS) {
        InstalledPath[0] = L'\0';
        return 0;
    }
    AppendText(InstalledPath, ABOUT_PATH_CHARS, below);
    AppendText(InstalledPath, ABOUT_PATH_CHARS, INSTALLED_TAIL);
    return 1;
}

static int IsInstalledFile(const FileIdentity* running) {
    FileIdentity installed;
    return ReadFileIdentity(InstalledPath, &installed) && IsSameFile(installed, *running);
}

// The install script puts the all-users file under ProgramW6432, the 64-bit Program Files, and under
// ProgramFiles where that is not set.
static int ComposeAllUsersPath() {
    return ComposeInstalledPath(L"ProgramW6432", L"") || ComposeInstalledPath(L"ProgramFiles", L"");
}

InstalledScope InstalledScopeOf(const FileIdentity* running) {
    if (running == NULL) {
        return INSTALLED_UNKNOWN;
    }
    if (ComposeInstalledPath(L"LOCALAPPDATA", L"\\Programs") && IsInstalledFile(running)) {
        return INSTALLED_FOR_USER;
    }
    if (ComposeAllUsersPath() && IsInstalledFile(running)) {
        return INSTALLED_FOR_ALL_USERS;
    }
    return INSTALLED_NOT;
}

void RememberRunningFile() {
    RunningIdentityKnown = 0;
    const DWORD chars = GetModuleFileNameW(NULL, RunningPath, ABOUT_PATH_CHARS);
    if (chars == 0 || chars >= ABOUT_PATH_CHARS) {
        RunningPath[0] = L'\0';
        return;
    }
    RunningIdentityKnown = ReadFileIdentity(RunningPath, &RunningIdentity);
}

void ShowAboutBox(HWND window) {
    ReadOwnProductVersion(OwnVersion);
    const InstalledScope scope = InstalledScopeOf(RunningIdentityKnown ? &RunningIdentity : NULL);
    ComposeAboutText(OwnVersion, RunningPath, scope, AboutText);
    MessageBoxW(window, AboutText, ABOUT_TITLE, MB_ICONINFORMATION);
}
