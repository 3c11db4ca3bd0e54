// Texts the window composes: the about box and the hint line during an uninstall run.
#include "app/app.h"

static const wchar_t UNKNOWN_TEXT[] = L"확인할 수 없음";

static const wchar_t* ScopeSentence(InstalledScope scope) {
    switch (scope) {
    case INSTALLED_FOR_USER:
        return L"현재 사용자용으로 설치된 파일입니다.";
    case INSTALLED_FOR_ALL_USERS:
        return L"모든 사용자용으로 설치된 파일입니다.";
    case INSTALLED_NOT:
        return L"설치된 파일이 아닙니다.";
    default:
        return L"설치된 파일인지 확인할 수 없습니다.";
    }
}

void ComposeAboutText(const wchar_t* version, const wchar_t* path, InstalledScope scope, wchar_t* text) {
    text[0] = L'\0';
    AppendText(text, ABOUT_TEXT_CHARS, L"제품 버전: ");
    AppendText(text, ABOUT_TEXT_CHARS, version[0] != L'\0' ? version : UNKNOWN_TEXT);
    AppendText(text, ABOUT_TEXT_CHARS, L"\n실행 파일: ");
    AppendText(text, ABOUT_TEXT_CHARS, path[0] != L'\0' ? path : UNKNOWN_TEXT);
    AppendText(text, ABOUT_TEXT_CHARS, L"\n");
    AppendText(text, ABOUT_TEXT_CHARS, ScopeSentence(scope));
}

// A number from 0 to 9999 in decimal.
static void AppendNumber(wchar_t* text, DWORD capacity, LONG value) {
    wchar_t digits[5];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 4);
    wchar_t number[5];
    for (int i = 0; i < count; ++i) {
        number[i] = digits[count - 1 - i];
    }
    number[count] = L'\0';
    AppendText(text, capacity, number);
}

// The name's first `shownChars` characters and an ellipsis when that is fewer than it has; a cut never
// parts a surrogate pair.
static void AppendFileName(wchar_t* text, const wchar_t* name, DWORD shownChars) {
    DWORD nameChars = static_cast<DWORD>(lstrlenW(name));
    if (shownChars >= nameChars) {
        AppendText(text, HINT_TEXT_CHARS, name);
        return;
    }
    if (shownChars > 0 && IS_HIGH_SURROGATE(name[shownChars - 1])) {
        --shownChars;
    }
    const DWORD used = static_cast<DWORD>(lstrlenW(text));
    CopyText(text + used, HINT_TEXT_CHARS - used, name, shownChars);
    AppendText(text, HINT_TEXT_CHARS, L"…");
}

// What is waited for, as the first line says it, in two halves around the file name. The particle after
// the parenthesis belongs to the noun before it, so it is right whatever the name.
struct WaitWording {
    const wchar_t* beforeName;
    const wchar_t* afterName;
    const wchar_t* secondLine;
};

static WaitWording WordingOf(UninstallWaitKind kind) {
    switch (kind) {
    case WAIT_FOR_COPY:
        return {L" 제거기 복사본", L"을 기다리는 중", RUN_PAUSED_TEXT};
    case WAIT_CANNOT_FOLLOW:
        return {L" 제거기 복사본", L"이 끝나는지 알 수 없음", CANNOT_FOLLOW_SECOND_LINE};
    default:
        return {L" 제거기", L"가 끝나기를 기다리는 중", RUN_PAUSED_TEXT};
    }
}

int ComposeWaitHint(UninstallWaitKind kind, TargetIndex target, LONG position, LONG count,
                    const wchar_t* name, DWORD shownChars, wchar_t* text) {
    if (kind < WAIT_FOR_UNINSTALLER || kind > WAIT_CANNOT_FOLLOW || target < 0 ||
        target >= UNINSTALL_TARGET_COUNT || count > UNINSTALL_TARGET_COUNT || position < 1 ||
        position > count) {
        return 0;
    }
    const WaitWording wording = WordingOf(kind);
    text[0] = L'\0';
    AppendText(text, HINT_TEXT_CHARS, L"제거 ");
    AppendNumber(text, HINT_TEXT_CHARS, position);
    AppendText(text, HINT_TEXT_CHARS, L"/");
    AppendNumber(text, HINT_TEXT_CHARS, count);
    AppendText(text, HINT_TEXT_CHARS, L" · ");
    AppendText(text, HINT_TEXT_CHARS, UninstallDisplayNames[target]);
    AppendText(text, HINT_TEXT_CHARS, wording.beforeName);
    if (name[0] != L'\0') {
        AppendText(text, HINT_TEXT_CHARS, L"(");
        AppendFileName(text, name, shownChars);
        AppendText(text, HINT_TEXT_CHARS, L")");
    }
    AppendText(text, HINT_TEXT_CHARS, wording.afterName);
    AppendText(text, HINT_TEXT_CHARS, L"\n");
    AppendText(text, HINT_TEXT_CHARS, wording.secondLine);
    return 1;
}
