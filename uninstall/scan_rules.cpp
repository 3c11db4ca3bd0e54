// The pure rules of the registry scan: which display names belong to a target, and how the entries of
// one target merge into its record. Nothing here calls the system.
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_text.h"

static const int NAME_FORM_COUNT = 4;

static const wchar_t* const UninstallNameForms[UNINSTALL_TARGET_COUNT][NAME_FORM_COUNT] = {
    {L"GameHub", L"Game Hub", L"게임허브", L"게임 허브"},
    {L"PromotionHub", L"Promotion Hub", L"프로모션허브", L"프로모션 허브"},
};

static const wchar_t* const PlatformEndings[] = {L"(x86)", L"(x64)", L"(32-bit)", L"(64-bit)"};

static int IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

static const wchar_t* SkipSpaces(const wchar_t* text) {
    while (*text == L' ') {
        ++text;
    }
    return text;
}

static const wchar_t* SkipDigits(const wchar_t* text) {
    while (IsAsciiDigit(*text)) {
        ++text;
    }
    return text;
}

static int IsPlatformEnding(const wchar_t* text) {
    for (const wchar_t* ending : PlatformEndings) {
        if (EqualsNoCase(text, ending)) {
            return 1;
        }
    }
    return 0;
}

// Digits and then one to three groups of a period and digits; returns where the version ends, or null
// when the text does not begin with such a version.
static const wchar_t* SkipVersion(const wchar_t* text) {
    if (!IsAsciiDigit(*text)) {
        return nullptr;
    }
    const wchar_t* p = SkipDigits(text);
    int groups = 0;
    while (*p == L'.') {
        if (!IsAsciiDigit(p[1]) || groups == 3) {
            return nullptr;
        }
        p = SkipDigits(p + 1);
        ++groups;
    }
    return groups == 0 ? nullptr : p;
}

// What may follow a name form: nothing; spaces; or spaces, an optional v, and a version (alone or with
// spaces and a platform ending) or a platform ending.
static int IsAcceptedRest(const wchar_t* rest) {
    if (*rest == L'\0') {
        return 1;
    }
    if (*rest != L' ') {
        return 0;
    }
    const wchar_t* p = SkipSpaces(rest);
    if (*p == L'\0') {
        return 1;
    }
    if (*p == L'v' || *p == L'V') {
        ++p;
    }
    if (IsPlatformEnding(p)) {
        return 1;
    }
    const wchar_t* afterVersion = SkipVersion(p);
    if (afterVersion == nullptr) {
        return 0;
    }
    if (*afterVersion == L'\0') {
        return 1;
    }
    const wchar_t* ending = SkipSpaces(afterVersion);
    return ending != afterVersion && IsPlatformEnding(ending);
}

TargetIndex MatchUninstallDisplayName(const wchar_t* displayName) {
    const wchar_t* name = SkipSpaces(displayName);
    for (TargetIndex target = 0; target < UNINSTALL_TARGET_COUNT; ++target) {
        for (const wchar_t* form : UninstallNameForms[target]) {
            if (StartsWithNoCase(name, form) && IsAcceptedRest(name + TextChars(form))) {
                return target;
            }
        }
    }
    return TARGET_NONE;
}

static int SameCommandTexts(const wchar_t* a, const wchar_t* b) {
    DWORD i = 0;
    while (a[i] != L'\0' && a[i] == b[i]) {
        ++i;
    }
    return a[i] == b[i];
}

void ClearUninstallCandidate(UninstallCandidate* candidate) {
    candidate->found = 0;
    ClearAnalyzedFields(candidate);
}

// The first entry supplies the record; a later one that differs only makes it not runnable.
void MergeUninstallCandidate(UninstallCandidate* record, const UninstallCandidate* result) {
    if (record->found == 0) {
        record->found = 1;
        record->runnable = result->runnable;
        record->isWindowsInstaller = result->isWindowsInstaller;
        record->note = result->note;
        CopyText(record->programPath, UNINSTALL_COMMAND_CHARS, result->programPath, UNINSTALL_COMMAND_CHARS);
        CopyText(record->parameters, UNINSTALL_COMMAND_CHARS, result->parameters, UNINSTALL_COMMAND_CHARS);
        CopyText(record->publisher, UNINSTALL_PUBLISHER_CHARS, result->publisher, UNINSTALL_PUBLISHER_CHARS);
        return;
    }
    if (record->runnable == result->runnable && EqualsNoCase(record->programPath, result->programPath) &&
        EqualsNoCase(record->publisher, result->publisher)) {
        // Parameters compare exactly: an uninstaller may read its switches with case.
        if (!SameCommandTexts(record->parameters, result->parameters)) {
            record->runnable = 0;
            record->note = NOTE_SEVERAL_COMMANDS;
        }
        return;
    }
    record->runnable = 0;
    record->note = NOTE_SEVERAL_ENTRIES;
}
