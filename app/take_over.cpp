// The take-over of a newer start from an older tool of the same session.
#include "app/take_over.h"

#include "app/app.h"

static const DWORD IMAGE_PATH_CHARS = 2048;
static const DWORD IMAGE_VERSION_BYTES = 16384;

static wchar_t ImagePath[IMAGE_PATH_CHARS];
static BYTE VersionBlock[IMAGE_VERSION_BYTES];

static int FixedProductVersion(ULONGLONG* version) {
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedBytes = 0;
    if (!VerQueryValueW(VersionBlock, L"\\", reinterpret_cast<void**>(&fixed), &fixedBytes) ||
        fixed == NULL || fixedBytes < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        return 0;
    }
    *version = (static_cast<ULONGLONG>(fixed->dwProductVersionMS) << 32) | fixed->dwProductVersionLS;
    return *version != 0;
}

// VerQueryValueW is given a copy of the resource, as it expects a block of its own.
int ReadOwnToolVersion(ULONGLONG* version) {
    *version = 0;
    HMODULE self = GetModuleHandleW(NULL);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    if (found == NULL) {
        return 0;
    }
    const DWORD resourceBytes = SizeofResource(self, found);
    HGLOBAL loaded = LoadResource(self, found);
    const BYTE* resource = loaded != NULL ? static_cast<const BYTE*>(LockResource(loaded)) : NULL;
    if (resource == NULL || resourceBytes == 0 || resourceBytes > IMAGE_VERSION_BYTES) {
        return 0;
    }
    for (DWORD i = 0; i < resourceBytes; ++i) {
        VersionBlock[i] = resource[i];
    }
    return FixedProductVersion(version);
}

// A property holds a handle-sized value and nothing that needs freeing: Windows drops the list with the
// window.
void PublishToolVersion(HWND window) {
    ULONGLONG version = 0;
    if (ReadOwnToolVersion(&version)) {
        SetPropW(window, TOOL_VERSION_PROPERTY, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(version)));
    }
}

static int ReadImageVersion(HANDLE process, ULONGLONG* version) {
    DWORD imageChars = IMAGE_PATH_CHARS;
    if (!QueryFullProcessImageNameW(process, 0, ImagePath, &imageChars)) {
        return 0;
    }
    DWORD ignored = 0;
    const DWORD blockBytes = GetFileVersionInfoSizeW(ImagePath, &ignored);
    if (blockBytes == 0 || blockBytes > IMAGE_VERSION_BYTES ||
        !GetFileVersionInfoW(ImagePath, 0, IMAGE_VERSION_BYTES, VersionBlock)) {
        return 0;
    }
    return FixedProductVersion(version);
}

// The property comes first: the file at the image's path may already be a newer release that an upgrade
// put there while this image ran on under another name.
int ReadRunningToolVersion(HWND window, HANDLE process, ULONGLONG* version) {
    *version = reinterpret_cast<ULONG_PTR>(GetPropW(window, TOOL_VERSION_PROPERTY));
    return *version != 0 || ReadImageVersion(process, version);
}

// The information box of a tool whose main window is the parameter, found among its thread's windows.
static BOOL CALLBACK FindAboutBox(HWND popup, LPARAM parameter) {
    HWND* owner = reinterpret_cast<HWND*>(parameter);
    wchar_t caption[32];
    if (GetWindow(popup, GW_OWNER) != *owner || GetWindowTextW(popup, caption, 32) == 0 ||
        CompareStringOrdinal(caption, -1, ABOUT_TITLE, -1, FALSE) != CSTR_EQUAL) {
        return TRUE;
    }
    *owner = NULL;
    return FALSE;
}

// While the tool shows a message box, the box disables its main window. The information box asks nothing:
// a close goes through it.
static int IsAsking(HWND window) {
    if (!IsWindow(window) || IsWindowEnabled(window)) {
        return 0;
    }
    HWND owner = window;
    EnumThreadWindows(GetWindowThreadProcessId(window, NULL), FindAboutBox, reinterpret_cast<LPARAM>(&owner));
    return owner != NULL;
}

static int WaitForTheClosedTool(HANDLE process, HWND window) {
    ULONGLONG deadline = GetTickCount64() + TAKE_OVER_GRACE_MS;
    while (WaitForSingleObject(process, TAKE_OVER_POLL_MS) == WAIT_TIMEOUT) {
        if (IsAsking(window)) {
            deadline = GetTickCount64() + TAKE_OVER_GRACE_MS;
        } else if (GetTickCount64() > deadline) {
            return 0;
        }
    }
    return 1;
}

int TakeOverFrom(HWND window, ULONGLONG ownVersion) {
    DWORD processId = 0;
    if (GetWindowThreadProcessId(window, &processId) == 0 || processId == GetCurrentProcessId()) {
        return 0;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (process == NULL) {
        return 0;
    }
    ULONGLONG runningVersion = 0;
    int ended = 0;
    // A question already open is the operator's to answer: closing under it would drop that answer.
    if (ReadRunningToolVersion(window, process, &runningVersion) && runningVersion < ownVersion &&
        !IsAsking(window) && PostMessageW(window, WM_CLOSE, 0, 0)) {
        ended = WaitForTheClosedTool(process, window);
    }
    CloseHandle(process);
    return ended;
}

HWND WaitForRunningToolWindow() {
    const ULONGLONG deadline = GetTickCount64() + RUNNING_WINDOW_WAIT_MS;
    for (;;) {
        HWND window = FindWindowW(MAIN_WINDOW_CLASS, NULL);
        if (window != NULL || GetTickCount64() > deadline) {
            return window;
        }
        Sleep(TAKE_OVER_POLL_MS);
    }
}
