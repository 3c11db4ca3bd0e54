// Another process for the archive tests: renames QC_RENAME_FROM to QC_RENAME_TO without replacing and
// exits with the Windows error it met, 0 on success.
#include <windows.h>

extern "C" void RenameEntry() {
    wchar_t from[MAX_PATH];
    wchar_t to[MAX_PATH];
    const DWORD fromChars = GetEnvironmentVariableW(L"QC_RENAME_FROM", from, MAX_PATH);
    const DWORD toChars = GetEnvironmentVariableW(L"QC_RENAME_TO", to, MAX_PATH);
    if (fromChars == 0 || fromChars >= MAX_PATH || toChars == 0 || toChars >= MAX_PATH) {
        ExitProcess(ERROR_BAD_ENVIRONMENT);
    }
    ExitProcess(MoveFileExW(from, to, 0) ? 0 : GetLastError());
}
