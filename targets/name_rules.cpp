// The target name tables and the rules that match a file name or a description against them.
#include "targets/targets.h"
#include "targets/target_text.h"

const wchar_t* const FixedExeNames[TARGET_COUNT][NAME_ROW_SLOTS] = {
    {L"GameHub.exe", L"Game Hub.exe", L"게임허브.exe", nullptr},
    {L"PromotionHub.exe", L"Promotion Hub.exe", L"프로모션허브.exe", nullptr},
    {L"Netplay.exe", L"넷플레이.exe", L"AutoNetFlixLauncher.exe", nullptr},
};

const wchar_t* const ShortcutNames[TARGET_COUNT][NAME_ROW_SLOTS] = {
    {L"GameHub", L"Game Hub", L"게임허브", L"게임 허브"},
    {L"PromotionHub", L"Promotion Hub", L"프로모션허브", L"프로모션 허브"},
    {L"NetPlay", L"넷플레이", L"AutoNFLauncher", nullptr},
};

const wchar_t* const TargetNameKeys[TARGET_COUNT][NAME_KEY_COUNT] = {
    {L"gamehub", L"게임허브"},
    {L"promotionhub", L"프로모션허브"},
    {L"netplay", L"넷플레이"},
};

const wchar_t* const TargetNameSuffixes[NAME_SUFFIX_COUNT] = {
    L"", L"Client", L"Launcher", L"Panel", L"Desktop", L"클라이언트", L"런처",
};

const wchar_t* const ExcludedExeNames[EXCLUDED_EXE_NAME_COUNT] = {
    L"explorer.exe",
    L"rundll32.exe",
    L"powershell.exe",
    L"pwsh.exe",
    L"cmd.exe",
    L"conhost.exe",
    L"wscript.exe",
    L"cscript.exe",
    L"mshta.exe",
    L"mmc.exe",
    L"dllhost.exe",
    L"msedge.exe",
    L"msedgewebview2.exe",
    L"chrome.exe",
    L"firefox.exe",
    L"whale.exe",
    L"brave.exe",
    L"opera.exe",
    L"launcher.exe",
    L"autonetflixlogin.exe",
    L"applicationframehost.exe",
    L"java.exe",
    L"javaw.exe",
    L"electron.exe",
};

const wchar_t* const ExcludedNameKeywords[EXCLUDED_KEYWORD_COUNT] = {
    L"uninst", L"setup",   L"install", L"update",   L"service",   L"watchdog", L"agent",
    L"helper", L"billing", L"guard",   L"security", L"anticheat", L"login",
};

static int IsLeftOutOfName(wchar_t c) {
    return c == L' ' || c == L'-' || c == L'_';
}

int MatchTargetName(const wchar_t* text, int count, TargetIndex target) {
    if (text == nullptr || !IsRealTarget(target) || count < 1 || count > MAX_NAME_CHARS) {
        return 0;
    }
    wchar_t normalised[MAX_NAME_CHARS + 1];
    int normalisedChars = 0;
    for (int i = 0; i < count && text[i] != L'\0'; ++i) {
        if (!IsLeftOutOfName(text[i])) {
            normalised[normalisedChars++] = text[i];
        }
    }
    normalised[normalisedChars] = L'\0';

    for (int k = 0; k < NAME_KEY_COUNT; ++k) {
        const wchar_t* key = TargetNameKeys[target][k];
        const int keyChars = TextLength(key);
        if (normalisedChars < keyChars || !EqualsIgnoringCase(normalised, keyChars, key, keyChars)) {
            continue;
        }
        const wchar_t* rest = normalised + keyChars;
        for (int s = 0; s < NAME_SUFFIX_COUNT; ++s) {
            if (EqualsIgnoringCase(rest, -1, TargetNameSuffixes[s], -1)) {
                return 1;
            }
        }
    }
    return 0;
}

int IsExcludedExeName(const wchar_t* name) {
    for (int i = 0; i < EXCLUDED_EXE_NAME_COUNT; ++i) {
        if (EqualsIgnoringCase(name, -1, ExcludedExeNames[i], -1)) {
            return 1;
        }
    }
    return 0;
}

int ContainsExcludedKeyword(const wchar_t* name, int nameChars) {
    for (int i = 0; i < EXCLUDED_KEYWORD_COUNT; ++i) {
        const wchar_t* keyword = ExcludedNameKeywords[i];
        const int keywordChars = TextLength(keyword);
        for (int p = 0; p + keywordChars <= nameChars; ++p) {
            if (EqualsIgnoringCase(name + p, keywordChars, keyword, keywordChars)) {
                return 1;
            }
        }
    }
    return 0;
}
