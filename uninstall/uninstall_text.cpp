// The text routines and rules of the uninstall assistant. Case folding is ASCII only: A-Z to a-z,
// every other character (Hangul included) compares exactly.
#include "uninstall/uninstall.h"
#include "uninstall/uninstall_text.h"

// Judges registered commands from their characters alone. SplitUninstallCommand cuts a command
// into program and arguments as pointers into the caller's string, so that string must outlive the
// parts. The file-name tests need terminated text, so the program part has to be copied out by its
// length first, while the switch and product-code readers can take the arguments as they are. The
// name and switch tests rest on StartsWithNoCase. No function keeps state between calls.
const wchar_t NOTE_CHECK_UNINSTALLER[] = L"등록된 제거기 확인 필요";
const wchar_t NOTE_SEVERAL_ENTRIES[] = L"같은 이름의 여러 등록 항목 확인 필요";
const wchar_t NOTE_SEVERAL_COMMANDS[] = L"같은 이름의 여러 제거 명령 확인 필요";

// The size comes from UNINSTALL_TARGET_COUNT, so a target added there without a name here leaves a
// null pointer at the end.
const wchar_t* const UninstallDisplayNames[UNINSTALL_TARGET_COUNT] = {L"GameHub", L"PromotionHub"};

static const wchar_t* const UninstallerNames[] = {L"uninstall.exe", L"uninst.exe", L"uninstaller.exe",
                                                  L"unwise.exe"};
static const wchar_t* const InstallerNames[] = {L"setup.exe", L"update.exe", L"installer.exe"};
static const wchar_t* const UninstallSwitches[] = {L"uninstall", L"remove"};
// HasSwitch matches whole names, so "s" does not cover "silent", nor "force" cover "forcerestart";
// every spelling needs its own entry.
static const wchar_t* const SilentSwitches[] = {L"s",       L"silent", L"verysilent",   L"quiet",
                                                L"passive", L"force",  L"forcerestart", L"qn"};

static wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

static int IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

static int IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Tab lies in this range although IsBlank accepts it as a separator. The terminator is left out.
static int IsControlCharacter(wchar_t c) {
    return c >= 0x0001 && c <= 0x001F;
}

static const wchar_t* SkipBlanks(const wchar_t* text) {
    while (IsBlank(*text)) {
        ++text;
    }
    return text;
}

DWORD TextChars(const wchar_t* text) {
    DWORD chars = 0;
    while (text[chars] != L'\0') {
        ++chars;
    }
    return chars;
}

// Cuts silently and terminates whenever capacity is not 0: capacity 4 and source "abcdef" give
// "abc". The maxCharacters test comes before the read of source, so an unterminated piece can be
// copied by its length.
void CopyText(wchar_t* destination, DWORD capacity, const wchar_t* source, DWORD maxCharacters) {
    if (capacity == 0) {
        return;
    }
    DWORD copied = 0;
    while (copied < maxCharacters && copied < capacity - 1 && source[copied] != L'\0') {
        destination[copied] = source[copied];
        ++copied;
    }
    destination[copied] = L'\0';
}

void AppendText(wchar_t* destination, DWORD capacity, const wchar_t* source) {
    // The length is counted only within the capacity, so an unterminated destination is left alone.
    DWORD length = 0;
    while (length < capacity && destination[length] != L'\0') {
        ++length;
    }
    if (length >= capacity) {
        return;
    }
    // The room left is at least 1 here, enough for the terminator. Passing capacity as the
    // character limit leaves that room as the only bound.
    CopyText(destination + length, capacity - length, source, capacity);
}

int StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    // The text's terminator differs from any prefix character left, so the scan stops at the shorter.
    for (DWORD i = 0; prefix[i] != L'\0'; ++i) {
        if (FoldAscii(text[i]) != FoldAscii(prefix[i])) {
            return 0;
        }
    }
    return 1;
}

int EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    // The index is within a, because the prefix match has already shown that a holds at least that
    // many characters.
    return StartsWithNoCase(a, b) && a[TextChars(b)] == L'\0';
}

int IsBracedGuid(const wchar_t* text) {
    for (DWORD i = 0; i < 38; ++i) {
        const wchar_t c = text[i];
        if (i == 0) {
            if (c != L'{') {
                return 0;
            }
        } else if (i == 37) {
            if (c != L'}') {
                return 0;
            }
        } else if (i == 9 || i == 14 || i == 19 || i == 24) {
            // Indexes 9, 14, 19 and 24 part the hex digits into groups of 8, 4, 4, 4 and 12
            // between the braces.
            if (c != L'-') {
                return 0;
            }
        } else if (!IsHexDigit(c)) {
            // Also stops at a terminator before the 38th character.
            return 0;
        }
    }
    return text[38] == L'\0';
}

static int EndsSwitchName(wchar_t c) {
    return c == L'\0' || IsBlank(c) || c == L'"' || c == L':' || c == L'=';
}

int HasSwitch(const wchar_t* arguments, const wchar_t* name) {
    const DWORD nameChars = TextChars(name);
    for (DWORD i = 0; arguments[i] != L'\0'; ++i) {
        // The start of the text counts as a blank, so a switch may come first. A dash inside a
        // word, as in "my-s", is not taken for one.
        const wchar_t before = i == 0 ? L' ' : arguments[i - 1];
        if (!(IsBlank(before) || before == L'"') || (arguments[i] != L'-' && arguments[i] != L'/')) {
            continue;
        }
        // "--name" and "/-name" count as well as "-name" and "/name".
        const wchar_t* candidate = arguments + i + 1;
        if (*candidate == L'-') {
            ++candidate;
        }
        // The name must end where the match ends: for "s", both "/S" and "-s:1" count, but
        // "/silent" does not because "i" follows.
        if (StartsWithNoCase(candidate, name) && EndsSwitchName(candidate[nameChars])) {
            return 1;
        }
    }
    return 0;
}

static int HasAnySwitch(const wchar_t* arguments, const wchar_t* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (HasSwitch(arguments, names[i])) {
            return 1;
        }
    }
    return 0;
}

int HasUninstallSwitch(const wchar_t* arguments) {
    return HasAnySwitch(arguments, UninstallSwitches, ARRAYSIZE(UninstallSwitches));
}

int HasSilentSwitch(const wchar_t* arguments) {
    return HasAnySwitch(arguments, SilentSwitches, ARRAYSIZE(SilentSwitches));
}

// The first ".exe" that ends the text or is followed by a blank; null when there is none.
static const wchar_t* FindExeEnd(const wchar_t* text) {
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (StartsWithNoCase(p, L".exe") && (p[4] == L'\0' || IsBlank(p[4]))) {
            return p + 4;
        }
    }
    return nullptr;
}

int SplitUninstallCommand(const wchar_t* command, CommandParts* parts) {
    const wchar_t* start = SkipBlanks(command);
    if (*start == L'"') {
        const wchar_t* program = start + 1;
        const wchar_t* close = program;
        while (*close != L'\0' && *close != L'"') {
            ++close;
        }
        // An unclosed quote, or text glued to the closing one as in "a.exe"/S, is refused, and
        // parts stays unwritten.
        if (*close != L'"' || !(close[1] == L'\0' || IsBlank(close[1]))) {
            return 0;
        }
        parts->program = program;
        parts->programChars = static_cast<DWORD>(close - program);
        parts->arguments = SkipBlanks(close + 1);
        return 1;
    }
    const wchar_t* end = FindExeEnd(start);
    if (end == nullptr) {
        // A bare "msiexec" is the one program accepted without ".exe", and only with arguments.
        if (!StartsWithNoCase(start, L"msiexec") || !IsBlank(start[7])) {
            return 0;
        }
        end = start + 7;
    }
    parts->program = start;
    parts->programChars = static_cast<DWORD>(end - start);
    parts->arguments = SkipBlanks(end);
    return 1;
}

// Returns a pointer into path, not a copy. A path that ends in a separator gives an empty name.
const wchar_t* UninstallFileName(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            name = p + 1;
        }
    }
    return name;
}

int IsMsiexecName(const wchar_t* fileName) {
    return EqualsNoCase(fileName, L"msiexec.exe") || EqualsNoCase(fileName, L"msiexec");
}

int ReadMsiexecProductCode(const wchar_t* arguments, wchar_t* productCode) {
    // Only the first switch is looked at: it must be the removal or the install switch.
    if ((arguments[0] != L'/' && arguments[0] != L'-') ||
        (FoldAscii(arguments[1]) != L'x' && FoldAscii(arguments[1]) != L'i')) {
        return 0;
    }
    const wchar_t* code = SkipBlanks(arguments + 2);
    if (*code == L'"') {
        ++code;
    }
    // Proves that 38 characters are present, so the later read of code[38] meets the terminator at
    // worst.
    for (DWORD i = 0; i < 38; ++i) {
        if (code[i] == L'\0') {
            return 0;
        }
    }
    // The buffer needs 39 characters with the terminator. It is overwritten before the check, so
    // its content counts only when the function returns nonzero.
    CopyText(productCode, PRODUCT_CODE_CHARS, code, 38);
    if (!IsBracedGuid(productCode)) {
        return 0;
    }
    const wchar_t after = code[38];
    // Text glued to the closing brace is refused; a quote is accepted whether or not one opened
    // the code.
    return after == L'\0' || IsBlank(after) || after == L'"';
}

int HasControlCharacter(const wchar_t* text) {
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (IsControlCharacter(*p)) {
            return 1;
        }
    }
    return 0;
}

int IsUninstallerName(const wchar_t* fileName) {
    for (const wchar_t* name : UninstallerNames) {
        if (EqualsNoCase(fileName, name)) {
            return 1;
        }
    }
    // "unins", any number of ASCII digits, ".exe".
    if (!StartsWithNoCase(fileName, L"unins")) {
        return 0;
    }
    // For "unins000.exe" the digits are skipped and ".exe" is left to match. "unins.exe" passes
    // with no digits, while "unins00a.exe" fails at the "a".
    const wchar_t* p = fileName + 5;
    while (*p >= L'0' && *p <= L'9') {
        ++p;
    }
    return EqualsNoCase(p, L".exe");
}

int IsInstallerName(const wchar_t* fileName, const wchar_t* ownExeName) {
    for (const wchar_t* name : InstallerNames) {
        if (EqualsNoCase(fileName, name)) {
            return 1;
        }
    }
    // The null test must come first, since EqualsNoCase reads through both pointers.
    return ownExeName != nullptr && EqualsNoCase(fileName, ownExeName);
}
