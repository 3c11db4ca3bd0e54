// One file, whatever path, short name, letter case or hard link reaches it: the volume and file index.
// Shared by the tool and the install helper.
#pragma once

#include <windows.h>

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

// Opened for attributes only and sharing everything, so that a running file or one being replaced can be
// read too; 0 when the file cannot be opened or read.
int ReadFileIdentity(const wchar_t* path, FileIdentity* identity);
int IsSameFile(const FileIdentity& a, const FileIdentity& b);
