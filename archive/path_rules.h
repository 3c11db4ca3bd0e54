// The pure rules on archivable paths, apart from the questions put to the system. Lengths count
// UTF-16 units without the terminator.
#pragma once

#include <windows.h>

// 1 when the path begins with a drive letter, ':' and '\'.
int HasDriveRoot(const wchar_t* path);
// 1 when every component after the drive root is a safe, unprotected name and the last one, the file
// name, lies below a folder and is longer than four characters.
int HasSafeComponents(const wchar_t* path);
// A visit of one folder during a walk: 1 to go on, 0 to stop.
typedef int (*FolderVisit)(const wchar_t* folder, void* context);
// Calls `visit` with every folder of the path below the drive root, outermost first, down to the folder
// that holds the last component, each as a terminated prefix of the path (at most MAX_PATH - 1
// characters). Stops at the first visit that answers 0; the result is 0 then and 1 otherwise.
int WalkFolderPrefixes(const wchar_t* path, FolderVisit visit, void* context);
// 1 when the information shows a plain file (neither a folder nor a reparse point) with a single name
// and a real file index.
int IsPlainFileInformation(const BY_HANDLE_FILE_INFORMATION* info);
// 1 when the path ends in ".exe", case ignored.
int HasExeEnding(const wchar_t* path, int pathChars);
