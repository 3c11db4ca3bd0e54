// qc-helper.exe with one Windows call's answer replaced, for the faults Wine cannot produce. The
// environment variable QC_HELPER_FAULT names the fault; without it the helper runs unchanged:
//   other-session    every other process runs in another session than the helper's
//   other-user       every token's user is another account (the built-in Administrator)
//   system           every token's user is SYSTEM, as for a management program's run
//   token-denied     no other process's token can be opened, as for an account without the rights
//   read-only        a rename over a read-only file is refused, as Windows refuses it (Wine allows it)
//   no-assign        CreateProcessAsUserW is refused for want of SeAssignPrimaryTokenPrivilege, as for
//                    an administrator that is not SYSTEM
//   start-refused    no program can be started with another token at all
//   restart-refused  a program started with another token starts suspended only: the helper's check
//                    passes, and the start that follows is refused
//   other-desktop    no two users are the same account, so that the desktop's user is another than the
//                    helper's (the script run elevated with another administrator's password)
#include "tests/support/support.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>

extern "C" void HelperEntry();

namespace {

std::unique_ptr<support::ImportPatch> Patch;

std::unique_ptr<support::ImportPatch> SecondPatch;

template <class Function> Function Original() {
    return Patch->Original<Function>();
}

template <class Function> Function Original2() {
    return SecondPatch->Original<Function>();
}

BOOL WINAPI OtherSession(DWORD processId, DWORD* session) {
    BOOL ok = Original<decltype(&ProcessIdToSessionId)>()(processId, session);
    if (ok && processId != GetCurrentProcessId()) {
        *session += 1;
    }
    return ok;
}

// The account every token's user is given: the built-in Administrator, or SYSTEM.
const wchar_t* EveryUser = L"S-1-5-21-0-0-0-500";

BOOL WINAPI OtherUser(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD bytes, DWORD* needed) {
    if (kind != TokenUser) {
        return Original<decltype(&GetTokenInformation)>()(token, kind, buffer, bytes, needed);
    }
    PSID administrator = nullptr;
    if (!ConvertStringSidToSidW(EveryUser, &administrator)) {
        return FALSE;
    }
    DWORD sidBytes = GetLengthSid(administrator);
    *needed = sizeof(TOKEN_USER) + sidBytes;
    BOOL fits = bytes >= *needed;
    if (fits) {
        TOKEN_USER* user = static_cast<TOKEN_USER*>(buffer);
        PSID copy = static_cast<BYTE*>(buffer) + sizeof(TOKEN_USER);
        CopySid(sidBytes, copy, administrator);
        user->User.Sid = copy;
        user->User.Attributes = 0;
    } else {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    }
    LocalFree(administrator);
    return fits;
}

BOOL WINAPI TokenDenied(HANDLE process, DWORD access, HANDLE* token) {
    if (GetProcessId(process) != GetCurrentProcessId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Original<decltype(&OpenProcessToken)>()(process, access, token);
}

BOOL WINAPI ReadOnlyRefused(const wchar_t* from, const wchar_t* to, DWORD flags) {
    DWORD attributes = to != nullptr ? GetFileAttributesW(to) : INVALID_FILE_ATTRIBUTES;
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Original<decltype(&MoveFileExW)>()(from, to, flags);
}

BOOL WINAPI AsUserRefused(HANDLE, const wchar_t*, wchar_t*, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                          DWORD, void*, const wchar_t*, STARTUPINFOW*, PROCESS_INFORMATION*) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
}

BOOL WINAPI WithTokenRefused(HANDLE, DWORD, const wchar_t*, wchar_t*, DWORD, void*, const wchar_t*,
                             STARTUPINFOW*, PROCESS_INFORMATION*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI AsUserRefusedUnlessSuspended(HANDLE token, const wchar_t* application, wchar_t* commandLine,
                                         SECURITY_ATTRIBUTES* process, SECURITY_ATTRIBUTES* thread,
                                         BOOL inherit, DWORD flags, void* environment, const wchar_t* folder,
                                         STARTUPINFOW* startup, PROCESS_INFORMATION* started) {
    if ((flags & CREATE_SUSPENDED) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Original<decltype(&CreateProcessAsUserW)>()(token, application, commandLine, process, thread,
                                                       inherit, flags, environment, folder, startup, started);
}

BOOL WINAPI WithTokenRefusedUnlessSuspended(HANDLE token, DWORD logon, const wchar_t* application,
                                            wchar_t* commandLine, DWORD flags, void* environment,
                                            const wchar_t* folder, STARTUPINFOW* startup,
                                            PROCESS_INFORMATION* started) {
    if ((flags & CREATE_SUSPENDED) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Original2<decltype(&CreateProcessWithTokenW)>()(token, logon, application, commandLine, flags,
                                                           environment, folder, startup, started);
}

BOOL WINAPI NeverEqual(PSID, PSID) {
    return FALSE;
}

std::wstring Fault() {
    wchar_t value[64];
    DWORD length = GetEnvironmentVariableW(L"QC_HELPER_FAULT", value, 64);
    return length > 0 && length < 64 ? std::wstring(value, length) : std::wstring();
}

} // namespace

int main() {
    const std::wstring fault = Fault();
    std::unique_ptr<support::ImportPatch> second;
    if (fault == L"other-session") {
        Patch = std::make_unique<support::ImportPatch>(nullptr, "ProcessIdToSessionId",
                                                       reinterpret_cast<const void*>(&OtherSession));
    } else if (fault == L"other-user") {
        Patch = std::make_unique<support::ImportPatch>(nullptr, "GetTokenInformation",
                                                       reinterpret_cast<const void*>(&OtherUser));
    } else if (fault == L"system") {
        EveryUser = L"S-1-5-18";
        Patch = std::make_unique<support::ImportPatch>(nullptr, "GetTokenInformation",
                                                       reinterpret_cast<const void*>(&OtherUser));
    } else if (fault == L"token-denied") {
        Patch = std::make_unique<support::ImportPatch>(nullptr, "OpenProcessToken",
                                                       reinterpret_cast<const void*>(&TokenDenied));
    } else if (fault == L"read-only") {
        Patch = std::make_unique<support::ImportPatch>(nullptr, "MoveFileExW",
                                                       reinterpret_cast<const void*>(&ReadOnlyRefused));
    } else if (fault == L"no-assign" || fault == L"start-refused") {
        Patch = std::make_unique<support::ImportPatch>(nullptr, "CreateProcessAsUserW",
                                                       reinterpret_cast<const void*>(&AsUserRefused));
        if (fault == L"start-refused") {
            second = std::make_unique<support::ImportPatch>(nullptr, "CreateProcessWithTokenW",
                                                            reinterpret_cast<const void*>(&WithTokenRefused));
        }
    } else if (fault == L"restart-refused") {
        Patch = std::make_unique<support::ImportPatch>(
            nullptr, "CreateProcessAsUserW", reinterpret_cast<const void*>(&AsUserRefusedUnlessSuspended));
        SecondPatch = std::make_unique<support::ImportPatch>(
            nullptr, "CreateProcessWithTokenW",
            reinterpret_cast<const void*>(&WithTokenRefusedUnlessSuspended));
    } else if (fault == L"other-desktop") {
        Patch = std::make_unique<support::ImportPatch>(nullptr, "EqualSid",
                                                       reinterpret_cast<const void*>(&NeverEqual));
    } else if (!fault.empty()) {
        return 99;
    }
    // A fault named and not patched in (the call is not imported by name) is a broken fixture.
    if (Patch != nullptr && !Patch->Applied()) {
        return 98;
    }
    if ((second != nullptr && !second->Applied()) || (SecondPatch != nullptr && !SecondPatch->Applied())) {
        return 98;
    }
    HelperEntry();
    return 0;
}
