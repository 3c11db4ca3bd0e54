// The pure text rules of the entry analysis: command split, msiexec arguments, file-name classes
// and switch search. Nothing here calls the system. Counts are in characters.
#pragma once

#include <windows.h>

// The program part of a registered command and where its arguments begin.
struct CommandParts {
    const wchar_t* program; // not terminated: `programChars` characters
    DWORD programChars;
    const wchar_t* arguments; // the rest of the command after the program, its quote and any blanks
};

DWORD TextChars(const wchar_t* text);

// Splits a command into program and arguments; 0 when the command has no acceptable program part.
int SplitUninstallCommand(const wchar_t* command, CommandParts* parts);
// The characters after the last backslash or forward slash; the whole text when there is none.
const wchar_t* UninstallFileName(const wchar_t* path);
int IsMsiexecName(const wchar_t* fileName);
// Reads the product code behind a leading /x or /i switch into `productCode` (PRODUCT_CODE_CHARS).
int ReadMsiexecProductCode(const wchar_t* arguments, wchar_t* productCode);
int HasControlCharacter(const wchar_t* text);
int IsUninstallerName(const wchar_t* fileName);
// `ownExeName` is the target's own executable name, or null when the target has none.
int IsInstallerName(const wchar_t* fileName, const wchar_t* ownExeName);
int HasUninstallSwitch(const wchar_t* arguments);
int HasSilentSwitch(const wchar_t* arguments);
