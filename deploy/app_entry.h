// Installed as a Windows program is: a Start-menu entry and a row in Installed apps for each scope, and
// the row's remove command. Commands of qc-helper.exe (SCOPE is "user" or "all", TARGET the installed
// QuillmoorControl.exe):
//   add-entries SCOPE TARGET     copies remove.cmd and qc-helper.exe from the helper's own folder beside
//                                TARGET, writes the Uninstall key QuillmoorControl (its values read from
//                                TARGET's version resource) and the Start-menu shortcut "Quillmoor
//                                Control" to TARGET; exit 0 when all are in place, 1 when one could not be
//                                made (what was made is taken away again)
//   keep-entries SCOPE TARGET    only reads when all of them are in place (exit 0); otherwise as
//                                add-entries, with exit 2 when it made them
//   remove-entries SCOPE TARGET  deletes the shortcut when it points at TARGET, the key when it names
//                                TARGET's folder, and the removal copied beside TARGET; exit 0 when none
//                                of them is left, 1 otherwise
//   uninstall SCOPE              the row's remove command, run from the installation folder: copies the
//                                removal to a folder of its own in TEMP and starts it there in a console
//                                window of its own (remove.cmd, with /all for every user, elevated), so
//                                that every file of the installation folder can go; the copy's folder goes
//                                when the removal ends. Exit 0 once it started, 1 when it could not start
// 9 for wrong arguments, as every command of the helper.
#pragma once

#include <windows.h>

DWORD RunAddEntries(const wchar_t* scope, const wchar_t* target);
DWORD RunKeepEntries(const wchar_t* scope, const wchar_t* target);
DWORD RunRemoveEntries(const wchar_t* scope, const wchar_t* target);
DWORD RunUninstall(const wchar_t* scope);
