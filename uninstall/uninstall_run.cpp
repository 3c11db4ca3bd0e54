// The run of one accepted uninstaller, waited for together with its hand-over copies, and the
// installed-apps settings page.
#include "uninstall/uninstall.h"

#include <shellapi.h>

// Launches a program through the shell, blocks until it is done and turns the result into text for
// the user. Only a launch that yields a process handle gets a real exit code. WorkingDirectory is
// one static buffer, so runs must not overlap; the single worker behind UninstallRunning sees to
// that.
static wchar_t WorkingDirectory[UNINSTALL_COMMAND_CHARS];

static const DWORD EXIT_CODE_UNKNOWN = 0xFFFFFFFF;

const wchar_t* RunUninstallCommand(HWND window, const UninstallCandidate* candidate) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS asks for the process handle that the wait needs and that this function must
    // close.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.hwnd = window;
    info.lpFile = candidate->programPath;
    info.lpParameters = candidate->parameters;
    info.nShow = SW_SHOWNORMAL;
    if (UninstallWorkingDirectory(candidate->programPath, WorkingDirectory)) {
        info.lpDirectory = WorkingDirectory;
    }
    // A declined elevation prompt fails the call too.
    if (!ShellExecuteExW(&info)) {
        return UninstallOutcomeText(LAUNCH_FAILED, EXIT_CODE_UNKNOWN, candidate->isWindowsInstaller);
    }
    // The shell can succeed without a new process, as when a running one takes the request.
    if (info.hProcess == NULL) {
        return UninstallOutcomeText(LAUNCH_WITHOUT_PROCESS, EXIT_CODE_UNKNOWN, candidate->isWindowsInstaller);
    }
    const DWORD exitCode = WaitForUninstaller(info.hProcess, candidate->programPath);
    CloseHandle(info.hProcess);
    return UninstallOutcomeText(LAUNCH_WAITED, exitCode, candidate->isWindowsInstaller);
}

void OpenAppsSettings(HWND window) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC;
    info.hwnd = window;
    info.lpFile = L"ms-settings:appsfeatures";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        MessageBoxW(window, SETTINGS_FALLBACK_TEXT, UNINSTALL_CAPTION, MB_ICONINFORMATION);
    }
}
