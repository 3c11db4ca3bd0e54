// The executable's entry point: there is no C runtime start-up before it.
#include "app/app.h"
#include "app/take_over.h"

static void BringFirstInstanceForward(HWND firstWindow) {
    if (firstWindow == NULL) {
        return;
    }
    if (IsIconic(firstWindow)) {
        ShowWindow(firstWindow, SW_RESTORE);
    }
    SetForegroundWindow(firstWindow);
}

static void RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        if (IsDialogMessageW(MainWindow, &message)) {
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

extern "C" void ApplicationEntry() {
    // The Local\ prefix scopes the name to this Windows session; the mutex is only a presence marker.
    HANDLE instanceMutex = CreateMutexW(NULL, FALSE, INSTANCE_MUTEX_NAME);
    if (instanceMutex != NULL && GetLastError() == ERROR_ALREADY_EXISTS) {
        // A newer release closes an older one and goes on in its place; any other start brings the
        // running window forward and ends.
        HWND firstWindow = WaitForRunningToolWindow();
        ULONGLONG ownVersion = 0;
        if (firstWindow == NULL || !ReadOwnToolVersion(&ownVersion) ||
            !TakeOverFrom(firstWindow, ownVersion)) {
            BringFirstInstanceForward(firstWindow);
            ExitProcess(0);
        }
    }

    AppInstance = GetModuleHandleW(NULL);
    CreateFonts();
    if (RegisterMainWindowClass() != 0) {
        MainWindow = CreateMainWindow();
    }
    if (MainWindow == NULL) {
        MessageBoxW(NULL, L"런처 종료 창을 만들 수 없습니다.", APP_TITLE, MB_ICONERROR);
        ExitProcess(1);
    }
    PublishToolVersion(MainWindow);

    ShowWindow(MainWindow, SW_SHOWNORMAL);
    UpdateWindow(MainWindow);
    RefreshLocations();
    RefreshStatus();
    SetAutoTerminate(MainWindow, 1);

    RunMessageLoop();

    DeleteFonts();
    if (instanceMutex != NULL) {
        CloseHandle(instanceMutex);
    }
    ExitProcess(0);
}
