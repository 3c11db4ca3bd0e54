// The pure rules on archivable paths, apart from the questions put to the system. Lengths count
// UTF-16 units without the terminator.
#pragma once

#include <windows.h>

// 1 when the path begins with a drive letter, ':' and '\'.
int HasDriveRoot(const wchar_t* path);
// 1 when every component after the drive root is a safe, unprotected name and the last one, the file
// name, lies below a folder and is longer than four characters.
int HasSafeComponents(const wchar_t* path);
// 1 when the path ends in ".exe", case ignored.
int HasExeEnding(const wchar_t* path, int pathChars);
