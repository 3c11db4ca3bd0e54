// Real uninstall registrations in the test prefix: entries written under the Uninstall key of a hive
// and registry view, and removed again, with any Uninstall key made for them, at the end of the scope.
#pragma once

#include "uninstall/uninstall.h"

#include <windows.h>

#include <string>
#include <vector>

namespace uninstall_test {

struct UninstallView {
    HKEY hive;
    REGSAM view;
    const char* name;
};

// In the order the worker scans them.
const UninstallView UNINSTALL_VIEWS[4] = {
    {HKEY_CURRENT_USER, KEY_WOW64_64KEY, "HKCU 64-bit"},
    {HKEY_CURRENT_USER, KEY_WOW64_32KEY, "HKCU 32-bit"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, "HKLM 64-bit"},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, "HKLM 32-bit"},
};

inline std::wstring EntryPath(const std::wstring& name) {
    return std::wstring(UNINSTALL_KEY_PATH) + L"\\" + name;
}

// True when the entry `name` can be opened through that hive and view.
inline bool EntryVisible(const UninstallView& where, const std::wstring& name) {
    HKEY key = NULL;
    if (RegOpenKeyExW(where.hive, EntryPath(name).c_str(), 0, KEY_QUERY_VALUE | where.view, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

class UninstallEntries {
  public:
    UninstallEntries() {
        for (const UninstallView& where : UNINSTALL_VIEWS) {
            HKEY key = NULL;
            const bool existed = RegOpenKeyExW(where.hive, UNINSTALL_KEY_PATH, 0, KEY_READ | where.view,
                                               &key) == ERROR_SUCCESS;
            if (existed) {
                RegCloseKey(key);
            }
            existed_.push_back(existed);
        }
    }

    ~UninstallEntries() {
        for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
            RegDeleteKeyExW(it->where.hive, EntryPath(it->name).c_str(), it->where.view, 0);
        }
        // Only an Uninstall key this object made, and only when it is empty again.
        for (size_t i = 0; i < existed_.size(); ++i) {
            if (!existed_[i]) {
                RegDeleteKeyExW(UNINSTALL_VIEWS[i].hive, UNINSTALL_KEY_PATH, UNINSTALL_VIEWS[i].view, 0);
            }
        }
    }

    UninstallEntries(const UninstallEntries&) = delete;
    UninstallEntries& operator=(const UninstallEntries&) = delete;

    // A fresh entry name for this process.
    static std::wstring FreshName(const wchar_t* stem) {
        static LONG counter;
        return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(InterlockedIncrement(&counter));
    }

    bool Create(const UninstallView& where, const std::wstring& name) {
        HKEY key = NULL;
        if (RegCreateKeyExW(where.hive, EntryPath(name).c_str(), 0, NULL, 0, KEY_ALL_ACCESS | where.view,
                            NULL, &key, NULL) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        written_.push_back({where, name});
        return true;
    }

    bool SetBytes(const UninstallView& where, const std::wstring& name, const wchar_t* valueName, DWORD type,
                  const void* data, DWORD dataBytes) {
        HKEY key = NULL;
        if (RegOpenKeyExW(where.hive, EntryPath(name).c_str(), 0, KEY_SET_VALUE | where.view, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        const LONG error = RegSetValueExW(key, valueName, 0, type, static_cast<const BYTE*>(data), dataBytes);
        RegCloseKey(key);
        return error == ERROR_SUCCESS;
    }

    bool SetString(const UninstallView& where, const std::wstring& name, const wchar_t* valueName,
                   const std::wstring& text, DWORD type = REG_SZ) {
        return SetBytes(where, name, valueName, type, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    bool SetDword(const UninstallView& where, const std::wstring& name, const wchar_t* valueName,
                  DWORD value) {
        return SetBytes(where, name, valueName, REG_DWORD, &value, sizeof value);
    }

    // An entry with a display name, an uninstall command and, when not empty, a publisher.
    bool Add(const UninstallView& where, const std::wstring& name, const std::wstring& displayName,
             const std::wstring& uninstallString, const std::wstring& publisher = L"") {
        return Create(where, name) && SetString(where, name, L"DisplayName", displayName) &&
               SetString(where, name, L"UninstallString", uninstallString) &&
               (publisher.empty() || SetString(where, name, L"Publisher", publisher));
    }

  private:
    struct Written {
        UninstallView where;
        std::wstring name;
    };
    std::vector<Written> written_;
    std::vector<bool> existed_;
};

// The four scans in the worker's order, after a reset.
inline void ScanAllViews() {
    ResetUninstallScan();
    for (const UninstallView& where : UNINSTALL_VIEWS) {
        ScanUninstallKey(where.hive, where.view);
    }
}

} // namespace uninstall_test
