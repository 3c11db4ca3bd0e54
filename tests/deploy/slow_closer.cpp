// A window of the tool's class that takes 700 ms to close, as the tool does when WM_CLOSE arrives in
// the middle of a sweep: the message waits until the sweep is through. QC_SLOW_CLOSE_MS in its
// environment gives another time; QC_SLOW_CLOSER_WINDOWLESS makes it a program with the tool's version
// resource and no window at all, which runs until it is ended.
#include <windows.h>

static DWORD CloseTakesMs = 700;

static DWORD NumberFromEnvironment(const wchar_t* name, DWORD otherwise) {
    wchar_t text[16];
    const DWORD length = GetEnvironmentVariableW(name, text, 16);
    if (length == 0 || length >= 16) {
        return otherwise;
    }
    DWORD value = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return otherwise;
        }
        value = value * 10 + static_cast<DWORD>(text[i] - L'0');
    }
    return value;
}

static LRESULT CALLBACK SlowCloserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        Sleep(CloseTakesMs);
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

extern "C" void SlowCloserEntry() {
    if (GetEnvironmentVariableW(L"QC_SLOW_CLOSER_WINDOWLESS", NULL, 0) != 0) {
        for (;;) {
            Sleep(INFINITE);
        }
    }
    CloseTakesMs = NumberFromEnvironment(L"QC_SLOW_CLOSE_MS", CloseTakesMs);
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = SlowCloserProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"QuillmoorControl.Main.1";
    if (RegisterClassW(&windowClass) == 0) {
        ExitProcess(2);
    }
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, L"Quillmoor Control", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        0, 0, 200, 100, NULL, NULL, instance, NULL);
    if (window == NULL) {
        ExitProcess(3);
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    ExitProcess(0);
}
