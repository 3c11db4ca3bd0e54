// The uninstall worker and its start.
#include "uninstall/uninstall.h"

#include <objbase.h>

static wchar_t MessageText[UNINSTALL_MESSAGE_CHARS];

static int AskOnMessageText(HWND window) {
    return MessageBoxW(window, MessageText, UNINSTALL_CAPTION, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

static LONG CountAccepted() {
    LONG count = 0;
    for (TargetIndex target = 0; target < UNINSTALL_TARGET_COUNT; ++target) {
        count += UninstallCandidates[target].runnable ? 1 : 0;
    }
    return count;
}

// One after the other: the next uninstaller starts only when the previous one and its hand-over copies
// have ended.
static void RunAcceptedUninstallers(HWND window) {
    MessageText[0] = L'\0';
    const LONG count = CountAccepted();
    LONG position = 0;
    for (TargetIndex target = 0; target < UNINSTALL_TARGET_COUNT; ++target) {
        if (!UninstallCandidates[target].runnable) {
            continue;
        }
        BeginUninstallerWaits(window, target, ++position, count);
        const wchar_t* outcome = RunUninstallCommand(window, &UninstallCandidates[target]);
        AppendOutcomeLine(MessageText, target, outcome);
    }
    EndUninstallerWaits();
    AppendResultsQuestion(MessageText);
    if (AskOnMessageText(window) == IDYES) {
        OpenAppsSettings(window);
    }
}

DWORD WINAPI UninstallThread(LPVOID parameter) {
    HWND window = static_cast<HWND>(parameter);
    // ShellExecuteExW may load shell extensions, which expect an apartment on the calling thread.
    const HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    ResetUninstallScan();
    ScanUninstallKey(HKEY_CURRENT_USER, KEY_WOW64_64KEY);
    ScanUninstallKey(HKEY_CURRENT_USER, KEY_WOW64_32KEY);
    ScanUninstallKey(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
    ScanUninstallKey(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
    const UninstallQuestion question =
        ComposeUninstallSummary(UninstallCandidates, ScanIncomplete, MessageText);
    if (AskOnMessageText(window) == IDYES) {
        if (question == QUESTION_READY_TO_RUN) {
            RunAcceptedUninstallers(window);
        } else {
            OpenAppsSettings(window);
        }
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    // Cleared before the post, so that the window never handles the message while the flag reads 1.
    InterlockedExchange(&UninstallRunning, 0);
    PostMessageW(window, WM_UNINSTALL_DONE, 0, 0);
    return 0;
}

int StartUninstall(HWND window) {
    if (InterlockedExchange(&UninstallRunning, 1) != 0) {
        MessageBoxW(window, ALREADY_OPEN_TEXT, UNINSTALL_CAPTION, MB_ICONINFORMATION);
        return 1;
    }
    HANDLE thread = CreateThread(NULL, 0, UninstallThread, window, 0, NULL);
    if (thread == NULL) {
        InterlockedExchange(&UninstallRunning, 0);
        MessageBoxW(window, CANNOT_OPEN_TEXT, UNINSTALL_CAPTION, MB_ICONERROR);
        return 0;
    }
    // The worker is never joined: it ends on its own, or with the process.
    CloseHandle(thread);
    return 1;
}
