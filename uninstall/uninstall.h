// The uninstall assistant: a worker thread that runs the registered uninstallers.
#pragma once

#include <windows.h>

#include "targets/targets.h"

constexpr UINT WM_UNINSTALL_DONE = WM_APP + 0x31;

// Shared with the worker thread: set by an atomic exchange, read by an atomic load,
// cleared by an atomic store.
extern volatile LONG UninstallRunning;

int IsUninstallRunning();
int StartUninstall(HWND window);

// ---- Entry analysis: the judgement of one uninstall registration ----

constexpr int UNINSTALL_TARGET_COUNT = 2;       // GameHub and PromotionHub
constexpr DWORD UNINSTALL_COMMAND_CHARS = 2048; // program path, parameters, registered command
constexpr DWORD UNINSTALL_PUBLISHER_CHARS = 256;
constexpr DWORD UNINSTALL_EXE_NAME_CHARS = 128; // the target's own executable name
constexpr DWORD PRODUCT_CODE_CHARS = 39;        // a braced GUID and its terminator

// The judgement of one entry and, during a scan, the record kept per target.
// After an analysis `runnable` is 1 exactly when `note` is null.
struct UninstallCandidate {
    LONG found; // set by the scan when it stores an entry; the analysis leaves it alone
    LONG runnable;
    LONG isWindowsInstaller; // the command is BuildMsiexecCommand's; its exit code is an installer code
    wchar_t programPath[UNINSTALL_COMMAND_CHARS];
    wchar_t parameters[UNINSTALL_COMMAND_CHARS];
    wchar_t publisher[UNINSTALL_PUBLISHER_CHARS];
    const wchar_t* note; // why the target cannot be run; null when it can
};

// Note texts, shown after the target's name.
extern const wchar_t NOTE_CHECK_UNINSTALLER[]; // "등록된 제거기 확인 필요": every refusal of the analysis
extern const wchar_t NOTE_SEVERAL_ENTRIES[];  // "같은 이름의 여러 등록 항목 확인 필요"
extern const wchar_t NOTE_SEVERAL_COMMANDS[]; // "같은 이름의 여러 제거 명령 확인 필요"

// "GameHub", "PromotionHub", indexed by target 0 and 1.
extern const wchar_t* const UninstallDisplayNames[UNINSTALL_TARGET_COUNT];

// Judges one entry. `entryKey` is open with at least KEY_QUERY_VALUE in the view it was found in;
// `entryKeyName` is its enumerated name; `target` is 0 or 1. Every field of `result` but `found` is
// overwritten.
void AnalyzeUninstallEntry(HKEY entryKey, const wchar_t* entryKeyName, TargetIndex target,
                           UninstallCandidate* result);
// The System directory's msiexec.exe with "/x <productCode> /norestart"; leaves `result` refused when
// the System directory cannot be read or does not fit.
void BuildMsiexecCommand(const wchar_t* productCode, UninstallCandidate* result);

// Registry reads. `capacity` counts characters, terminator included. On failure the buffer is empty.
int ReadRegString(HKEY key, const wchar_t* valueName, wchar_t* buffer, DWORD capacity);
// 1 exactly when the value is a 4-byte REG_DWORD equal to 1.
int ReadRegFlag(HKEY key, const wchar_t* valueName);

// Text rules; every answer is 1 or 0. Case folding is ASCII A-Z only.
int IsBracedGuid(const wchar_t* text);
int HasSwitch(const wchar_t* arguments, const wchar_t* name);
int StartsWithNoCase(const wchar_t* text, const wchar_t* prefix);
int EqualsNoCase(const wchar_t* a, const wchar_t* b);
// Bounded copy and append: `capacity` counts characters, terminator included; results are cut
// silently and always terminated (AppendText leaves a destination without room untouched).
void CopyText(wchar_t* destination, DWORD capacity, const wchar_t* source, DWORD maxCharacters);
void AppendText(wchar_t* destination, DWORD capacity, const wchar_t* source);
