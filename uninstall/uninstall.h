// The uninstall assistant: a worker thread that runs the registered uninstallers.
#pragma once

#include <windows.h>

constexpr UINT WM_UNINSTALL_DONE = WM_APP + 0x31;

// Shared with the worker thread: set by an atomic exchange, read by an atomic load,
// cleared by an atomic store.
extern volatile LONG UninstallRunning;

int IsUninstallRunning();
int StartUninstall(HWND window);
