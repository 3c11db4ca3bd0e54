// A window of the tool's class that takes 700 ms to close, as the tool does when WM_CLOSE arrives in
// the middle of a sweep: the message waits until the sweep is through.
#include <windows.h>

static const DWORD CLOSE_TAKES_MS = 700;

static LRESULT CALLBACK SlowCloserProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        Sleep(CLOSE_TAKES_MS);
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
