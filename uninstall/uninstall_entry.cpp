// The judgement of one uninstall registration: typed registry reads and the steps that turn an entry
// into an interactive uninstall command or refuse it with a note.
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_text.h"

// Scratch buffers of the one analysis that runs at a time, on the uninstall worker.
static wchar_t RegisteredCommand[UNINSTALL_COMMAND_CHARS];
static wchar_t ExpandedCommand[UNINSTALL_COMMAND_CHARS];
static wchar_t ProductCode[PRODUCT_CODE_CHARS];
static wchar_t OwnExeName[UNINSTALL_EXE_NAME_CHARS];

// The longest System directory taken: with "\msiexec.exe" (12 characters) and the terminator it fills
// 2047 of the program path's 2048 characters, one character short of the capacity.
static const UINT MAX_SYSTEM_DIRECTORY_CHARS = UNINSTALL_COMMAND_CHARS - 14;

int ReadRegString(HKEY key, const wchar_t* valueName, wchar_t* buffer, DWORD capacity) {
    if (capacity == 0 || capacity > MAXDWORD / sizeof(wchar_t)) {
        return 0;
    }
    DWORD type = REG_NONE;
    DWORD receivedBytes = capacity * sizeof(wchar_t);
    // A value larger than the buffer fails with ERROR_MORE_DATA and leaves the buffer undefined.
    const LONG status =
        RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &receivedBytes);
    const DWORD receivedChars = receivedBytes / sizeof(wchar_t);
    const int isText = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
    // A value stored without its terminator may fill the buffer exactly, leaving no room for one.
    const int fits =
        receivedBytes % sizeof(wchar_t) == 0 && (receivedChars < capacity || buffer[capacity - 1] == L'\0');
    if (!isText || !fits) {
        buffer[0] = L'\0';
        return 0;
    }
    buffer[receivedChars < capacity ? receivedChars : capacity - 1] = L'\0';
    return 1;
}

int ReadRegFlag(HKEY key, const wchar_t* valueName) {
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD receivedBytes = sizeof(value);
    const LONG status =
        RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &receivedBytes);
    return status == ERROR_SUCCESS && type == REG_DWORD && receivedBytes == sizeof(value) && value == 1;
}

void BuildMsiexecCommand(const wchar_t* productCode, UninstallCandidate* result) {
    // Returns the length without the terminator, or the size needed with it when the buffer is short.
    const UINT systemChars = GetSystemDirectoryW(result->programPath, UNINSTALL_COMMAND_CHARS);
    if (systemChars == 0 || systemChars > MAX_SYSTEM_DIRECTORY_CHARS) {
        result->runnable = 0;
        result->isWindowsInstaller = 0;
        result->programPath[0] = L'\0';
        result->parameters[0] = L'\0';
        result->note = NOTE_CHECK_UNINSTALLER;
        return;
    }
    AppendText(result->programPath, UNINSTALL_COMMAND_CHARS, L"\\msiexec.exe");
    result->parameters[0] = L'\0';
    AppendText(result->parameters, UNINSTALL_COMMAND_CHARS, L"/x ");
    AppendText(result->parameters, UNINSTALL_COMMAND_CHARS, productCode);
    AppendText(result->parameters, UNINSTALL_COMMAND_CHARS, L" /norestart");
    result->runnable = 1;
    result->isWindowsInstaller = 1;
    result->note = nullptr;
}

// A registered msiexec command becomes the removal command for the product code behind its first switch.
static void AnalyzeMsiexecCommand(const wchar_t* arguments, const wchar_t* entryKeyName,
                                  UninstallCandidate* result) {
    if (!ReadMsiexecProductCode(arguments, ProductCode)) {
        return;
    }
    if (IsBracedGuid(entryKeyName) && !EqualsNoCase(ProductCode, entryKeyName)) {
        return;
    }
    BuildMsiexecCommand(ProductCode, result);
}

static const wchar_t* OwnExeNameOf(TargetIndex target) {
    if (static_cast<unsigned long>(target) >= UNINSTALL_TARGET_COUNT) {
        return nullptr;
    }
    OwnExeName[0] = L'\0';
    AppendText(OwnExeName, UNINSTALL_EXE_NAME_CHARS, UninstallDisplayNames[target]);
    AppendText(OwnExeName, UNINSTALL_EXE_NAME_CHARS, L".exe");
    return OwnExeName;
}

// An uninstaller or an installer given an uninstall switch, kept with its registered arguments.
static void AnalyzeProgramCommand(const wchar_t* arguments, TargetIndex target, UninstallCandidate* result) {
    const wchar_t* path = result->programPath;
    if (!HasPlainProgramForm(path) || IsInWindowsDirectory(path)) {
        return;
    }
    const wchar_t* fileName = UninstallFileName(path);
    if (!IsUninstallerName(fileName)) {
        if (!IsInstallerName(fileName, OwnExeNameOf(target)) || !HasUninstallSwitch(arguments)) {
            return;
        }
    }
    // Programs whose argument parser takes every character up to U+0020 as a separator would read a
    // line feed or a vertical tab as a blank, and see a switch that the search below does not.
    if (HasControlCharacter(arguments) || HasSilentSwitch(arguments)) {
        return;
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    CopyText(result->parameters, UNINSTALL_COMMAND_CHARS, arguments, UNINSTALL_COMMAND_CHARS - 1);
    result->runnable = 1;
    result->note = nullptr;
}

void ClearAnalyzedFields(UninstallCandidate* candidate) {
    candidate->runnable = 0;
    candidate->isWindowsInstaller = 0;
    candidate->programPath[0] = L'\0';
    candidate->parameters[0] = L'\0';
    candidate->publisher[0] = L'\0';
    candidate->note = nullptr;
}

void AnalyzeUninstallEntry(HKEY entryKey, const wchar_t* entryKeyName, TargetIndex target,
                           UninstallCandidate* result) {
    ClearAnalyzedFields(result);
    ReadRegString(entryKey, L"Publisher", result->publisher, UNINSTALL_PUBLISHER_CHARS);
    // Every refusal below leaves this note.
    result->note = NOTE_CHECK_UNINSTALLER;
    if (ReadRegFlag(entryKey, L"NoRemove") || ReadRegFlag(entryKey, L"SystemComponent")) {
        return;
    }
    if (ReadRegFlag(entryKey, L"WindowsInstaller") && IsBracedGuid(entryKeyName)) {
        BuildMsiexecCommand(entryKeyName, result);
        return;
    }
    if (!ReadRegString(entryKey, L"UninstallString", RegisteredCommand, UNINSTALL_COMMAND_CHARS) ||
        RegisteredCommand[0] == L'\0') {
        return;
    }
    // Returns the size needed, terminator included; more than the buffer means the text was not expanded.
    const DWORD expandedChars =
        ExpandEnvironmentStringsW(RegisteredCommand, ExpandedCommand, UNINSTALL_COMMAND_CHARS);
    if (expandedChars == 0 || expandedChars > UNINSTALL_COMMAND_CHARS) {
        return;
    }
    CommandParts parts;
    if (!SplitUninstallCommand(ExpandedCommand, &parts)) {
        return;
    }
    CopyText(result->programPath, UNINSTALL_COMMAND_CHARS, parts.program, parts.programChars);
    if (IsMsiexecName(UninstallFileName(result->programPath))) {
        AnalyzeMsiexecCommand(parts.arguments, entryKeyName, result);
        return;
    }
    AnalyzeProgramCommand(parts.arguments, target, result);
}
