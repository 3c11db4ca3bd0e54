// The uninstall assistant: a worker thread that runs the registered uninstallers.
#pragma once

#include <windows.h>

#include "targets/targets.h"

constexpr UINT WM_UNINSTALL_DONE = WM_APP + 0x31;

// Posted by the worker whenever what the run waits for changes. wParam: MAKEWPARAM(the wait kind, the
// target); lParam: MAKELPARAM(the uninstaller's position among the accepted ones, from 1, and their
// count). lParam 0 once the run of the uninstallers is over.
constexpr UINT WM_UNINSTALL_WAIT = WM_APP + 0x32;

// What the run of one uninstaller waits for, as the window's hint line tells it. WAIT_CANNOT_FOLLOW: a
// process the run should wait for could not be opened (an elevated copy of another administrator), so
// the run cannot tell when it ends.
enum UninstallWaitKind { WAIT_FOR_UNINSTALLER, WAIT_FOR_COPY, WAIT_CANNOT_FOLLOW };
constexpr DWORD WAIT_FILE_NAME_CHARS = 64; // the waited file's name as the hint line shows it, cut to fit
// Called on the worker thread whenever what is waited for changes: its kind and the file name (no
// folder) of the process waited for, which may be empty. Each kind and name is posted once.
void ReportUninstallWait(UninstallWaitKind kind, const wchar_t* fileName);
// The file name last reported, for the window when a WM_UNINSTALL_WAIT arrives (WAIT_FILE_NAME_CHARS,
// `name` always terminated); empty outside a run.
void CopyUninstallWaitFile(wchar_t* name);
// The worker's reports go to `window` and are about the uninstaller of `target`, the `position`-th of
// `count` (from 1); it waits for the uninstaller now. Each kind is posted once per uninstaller.
void BeginUninstallerWaits(HWND window, TargetIndex target, LONG position, LONG count);
// The run of the uninstallers is over: the window is told so, and later reports go nowhere.
void EndUninstallerWaits();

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
// Every field but `found` emptied: what the analysis of one entry starts from.
void ClearAnalyzedFields(UninstallCandidate* candidate);
// The program path of an uninstaller. A drive-rooted path without control characters, quotes, slashes,
// colons, repeated backslashes, "." or ".." components or names that begin with two periods.
int HasPlainProgramForm(const wchar_t* path);
// 1 when Windows would open the path inside the Windows directory, or when that cannot be told: the
// Windows directory or the final path of either cannot be read (a path that names nothing has none).
// Both are compared by their final paths, links resolved, ignoring case.
int IsInWindowsDirectory(const wchar_t* path);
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

// ---- Registry scan and uninstaller run: the worker thread ----

constexpr DWORD UNINSTALL_KEY_NAME_CHARS = 260;     // an enumerated entry's name
constexpr DWORD UNINSTALL_DISPLAY_NAME_CHARS = 256; // an entry's "DisplayName"
constexpr DWORD UNINSTALL_MESSAGE_CHARS = 2048;     // the text of one box
// CreateProcessW's error for a program whose manifest asks for administrator rights; mingw-w64's
// winerror.h lacks it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif
// Descendants of one started uninstaller followed outside its job at a time (one wait takes at most 64
// handles): its hand-over copies and the processes that may lead to one; further ones are neither
// followed nor waited for. An ended one gives its place back once its children have been looked for.
constexpr DWORD FOLLOWED_DESCENDANT_CAPACITY = 64;
// Distinct image paths of waited-for processes, kept for the comparison of later processes.
constexpr DWORD WAITED_IMAGE_CAPACITY = 16;
// Verdicts on pairs of equal-sized images kept in one run.
constexpr DWORD IMAGE_VERDICT_CAPACITY = 64;
// Processes read from one snapshot of the process list, and members read from the run's job.
// Members of the run's job are held too, up to JOB_MEMBER_CAPACITY, so that their children can be told;
// a process to be waited for takes the place of a helper when none is free.
constexpr DWORD LISTED_PROCESS_CAPACITY = 2048;
constexpr DWORD JOB_MEMBER_CAPACITY = 256;
// How often the process list is looked at while a process found outside a job runs: every
// FOLLOW_FAST_POLL_MS for FOLLOW_FAST_MS after a process was followed or ended (a helper that hands over
// and exits lives about 100 ms under Wine, and a loaded machine holds a look back), every FOLLOW_POLL_MS
// until FOLLOW_BURST_MS, then every FOLLOW_CALM_POLL_MS, or rarer so that looks take at most one
// FOLLOW_CALM_SHARE-th of the time: a long wait on a page costs little even where a look is slow (4 ms
// with 8 processes, 32 ms with 108 under Wine). A run whose processes are all in its job polls nothing.
constexpr DWORD FOLLOW_FAST_POLL_MS = 10;
constexpr DWORD FOLLOW_FAST_MS = 600;
constexpr DWORD FOLLOW_POLL_MS = 40;
constexpr DWORD FOLLOW_BURST_MS = 3000;
constexpr DWORD FOLLOW_CALM_POLL_MS = 250;
constexpr DWORD FOLLOW_CALM_SHARE = 100;
// A job's port need not deliver every message: after this long without one, the run's members are
// looked at by their handles, so that a lost end cannot hold the run for ever.
constexpr DWORD JOB_QUIET_CHECK_MS = 1000;
// Reads of a process that Wine has not finished starting (no creation time, no image yet), and the
// pause between them: the started uninstaller, the members the port reports and the children of the
// run's processes are read until they are set (such a child may end before the next look); any other
// process found in the process list is read a few times and else judged at the next look, so that the
// slow start of an unrelated program does not hold back the look.
constexpr DWORD PROCESS_START_READS = 50;
constexpr DWORD LOOK_START_READS = 3;
constexpr DWORD PROCESS_START_RETRY_MS = 10;
constexpr DWORD LEFT_PROCESS_WAIT_MS = 5000;
// How long the end of a member the port reports as ended is waited for on its handle: Windows may queue
// the exit message before the process object is signalled.
constexpr DWORD MEMBER_END_WAIT_MS = 5000;
constexpr DWORD IMAGE_COMPARE_BLOCK_BYTES = 65536;

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall", under HKCU and HKLM.
extern const wchar_t UNINSTALL_KEY_PATH[];

// The caption of every box of the worker, and the texts of the start and of the settings fallback.
extern const wchar_t UNINSTALL_CAPTION[];
extern const wchar_t ALREADY_OPEN_TEXT[];
extern const wchar_t CANNOT_OPEN_TEXT[];
extern const wchar_t SETTINGS_FALLBACK_TEXT[];

// Owned by the worker: the record of each target, the analysis of the current entry, and 1 when part
// of the registrations could not be read in this run.
extern UninstallCandidate UninstallCandidates[UNINSTALL_TARGET_COUNT];
extern UninstallCandidate EntryAnalysis;
extern LONG ScanIncomplete;

// The thread procedure; its parameter is the main window, which owns every box and receives
// WM_UNINSTALL_DONE once UninstallRunning is 0 again.
DWORD WINAPI UninstallThread(LPVOID window);

// Clears both records and ScanIncomplete.
void ResetUninstallScan();
// Scans one Uninstall key; `view` is KEY_WOW64_64KEY or KEY_WOW64_32KEY.
void ScanUninstallKey(HKEY hive, REGSAM view);

// Starts the candidate's command in a normal window and waits for it and for its hand-over copies (the
// processes of the run whose image has the bytes of the uninstaller's or a copy's); returns the outcome
// text, judged on the exit code of the waited process that ended last, the uninstaller included. An
// uninstaller that needs no elevation runs in a job of its own, named after its program, so that one
// still running from an earlier run of the tool is not started again; one that needs elevation is
// started by ShellExecuteExW.
const wchar_t* RunUninstallCommand(HWND window, const UninstallCandidate* candidate);
// Opens "ms-settings:appsfeatures", or tells the user where to find the page.
void OpenAppsSettings(HWND window);

// Pure rules of the scan. The target whose name form and ending the display name has, or TARGET_NONE.
TargetIndex MatchUninstallDisplayName(const wchar_t* displayName);
void ClearUninstallCandidate(UninstallCandidate* candidate);
// Merges one analysis into a target's record: the first entry supplies it, a differing one refuses it.
void MergeUninstallCandidate(UninstallCandidate* record, const UninstallCandidate* result);

// Texts of the worker's boxes. `text` holds UNINSTALL_MESSAGE_CHARS characters.
enum UninstallQuestion { QUESTION_LIST_INCOMPLETE, QUESTION_NOTHING_TO_RUN, QUESTION_READY_TO_RUN };
// Writes one line per target and the question, and says which question it asks.
UninstallQuestion ComposeUninstallSummary(const UninstallCandidate* candidates, LONG scanIncomplete,
                                          wchar_t* text);
void AppendOutcomeLine(wchar_t* text, TargetIndex target, const wchar_t* outcome);
void AppendResultsQuestion(wchar_t* text);
// The outcome of an uninstaller that was not started because it still runs from an earlier run.
extern const wchar_t OUTCOME_ALREADY_RUNNING[];

// Pure rules of one run.
enum LaunchResult { LAUNCH_FAILED, LAUNCH_WITHOUT_PROCESS, LAUNCH_WAITED, LAUNCH_ALREADY_RUNNING };
// `exitCode` counts only for LAUNCH_WAITED; 0xFFFFFFFF when it could not be read.
const wchar_t* UninstallOutcomeText(LaunchResult launch, DWORD exitCode, LONG isWindowsInstaller);
// The creation time Wine reports for a process it has not finished starting.
int IsUnsettledCreationTime(ULONGLONG createdAt);
// A process listed as the child of another is one when it was created at or after it (times can be
// equal on Windows); an older one only inherited a parent id that was used again.
int IsCreatedInTime(ULONGLONG childCreatedAt, ULONGLONG parentCreatedAt);
// The folder to start `programPath` in (UNINSTALL_COMMAND_CHARS); 0 and empty when the path names none.
int UninstallWorkingDirectory(const wchar_t* programPath, wchar_t* directory);
// The name of the job an uninstaller runs in (UNINSTALL_JOB_NAME_CHARS): the same for every spelling of
// its path that differs only in the case of ASCII letters.
constexpr DWORD UNINSTALL_JOB_NAME_CHARS = 48;
void UninstallJobName(const wchar_t* programPath, wchar_t* name);
