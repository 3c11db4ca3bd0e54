// version, same and order: the product version of a file, whether two files hold the same bytes, and
// which of two files' versions is the newer.
#include "deploy/helper.h"

// The product name in the version resource of every release of the tool, whatever its file is called.
static const wchar_t PRODUCT_NAME[] = L"Quillmoor Control";
static const DWORD EXIT_NO_VERSION = 1;
static const DWORD EXIT_DIFFERENT = 1;
static const DWORD EXIT_OLDER = 1;
static const DWORD EXIT_NEWER = 2;
static const DWORD VERSION_BLOCK_BYTES = 16384;
static const DWORD COMPARE_CHUNK_BYTES = 65536;

static BYTE VersionBlock[VERSION_BLOCK_BYTES];
static BYTE ChunkA[COMPARE_CHUNK_BYTES];
static BYTE ChunkB[COMPARE_CHUNK_BYTES];

static int IsVersionCharacter(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'.' ||
           c == L'+' || c == L'-';
}

int LoadVersionBlock(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD blockBytes = GetFileVersionInfoSizeW(path, &ignored);
    return blockBytes != 0 && blockBytes <= sizeof VersionBlock &&
           GetFileVersionInfoW(path, 0, sizeof VersionBlock, VersionBlock);
}

const wchar_t* VersionString(const wchar_t* name) {
    WORD* translation = NULL;
    UINT translationBytes = 0;
    if (!VerQueryValueW(VersionBlock, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &translationBytes) ||
        translation == NULL || translationBytes < 2 * sizeof(WORD)) {
        return NULL;
    }
    static const wchar_t HEX[] = L"0123456789ABCDEF";
    static wchar_t query[64] = L"\\StringFileInfo\\00000000\\";
    const DWORD code = (static_cast<DWORD>(translation[0]) << 16) | translation[1];
    for (int digit = 0; digit < 8; ++digit) {
        query[16 + digit] = HEX[(code >> (28 - 4 * digit)) & 0xF];
    }
    if (lstrlenW(name) + 26 > Dimof(query)) {
        return NULL;
    }
    lstrcpyW(query + 25, name);
    wchar_t* text = NULL;
    UINT textChars = 0;
    if (!VerQueryValueW(VersionBlock, query, reinterpret_cast<void**>(&text), &textChars) || text == NULL ||
        textChars == 0 || text[0] == L'\0') {
        return NULL;
    }
    return text;
}

DWORD RunVersion() {
    if (!LoadVersionBlock(FilePath)) {
        return EXIT_NO_VERSION;
    }
    const wchar_t* text = VersionString(L"ProductVersion");
    if (text == NULL) {
        return EXIT_NO_VERSION;
    }
    // Digits, letters, '.', '+' and '-' only: the script echoes the text, and cmd would run what follows
    // a '&' or '|' in it.
    char ascii[64];
    int length = 0;
    for (; text[length] != L'\0'; ++length) {
        if (length + 1 >= Dimof(ascii) || !IsVersionCharacter(text[length])) {
            return EXIT_NO_VERSION;
        }
        ascii[length] = static_cast<char>(text[length]);
    }
    ascii[length] = '\0';
    WriteText(ascii);
    return 0;
}

// The product version of the fixed part of the version resource, major to build from high to low.
static int ReadFixedVersion(const wchar_t* path, ULONGLONG* version) {
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT fixedBytes = 0;
    if (!LoadVersionBlock(path) ||
        !VerQueryValueW(VersionBlock, L"\\", reinterpret_cast<void**>(&fixed), &fixedBytes) ||
        fixedBytes < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        return 0;
    }
    *version = (static_cast<ULONGLONG>(fixed->dwProductVersionMS) << 32) | fixed->dwProductVersionLS;
    return 1;
}

DWORD RunOrder() {
    ULONGLONG version = 0;
    ULONGLONG other = 0;
    if (OtherPath[0] == L'\0' || !ReadFixedVersion(FilePath, &version) ||
        !ReadFixedVersion(OtherPath, &other)) {
        return EXIT_USAGE;
    }
    if (version == other) {
        return 0;
    }
    return version < other ? EXIT_OLDER : EXIT_NEWER;
}

static int ReadChunk(HANDLE file, BYTE* chunk, DWORD* bytes) {
    *bytes = 0;
    while (*bytes < COMPARE_CHUNK_BYTES) {
        DWORD read = 0;
        if (!ReadFile(file, chunk + *bytes, COMPARE_CHUNK_BYTES - *bytes, &read, NULL)) {
            return 0;
        }
        if (read == 0) {
            return 1;
        }
        *bytes += read;
    }
    return 1;
}

static DWORD CompareOpenFiles(HANDLE a, HANDLE b) {
    LARGE_INTEGER sizeA;
    LARGE_INTEGER sizeB;
    if (!GetFileSizeEx(a, &sizeA) || !GetFileSizeEx(b, &sizeB)) {
        return EXIT_USAGE;
    }
    if (sizeA.QuadPart != sizeB.QuadPart) {
        return EXIT_DIFFERENT;
    }
    for (;;) {
        DWORD bytesA = 0;
        DWORD bytesB = 0;
        if (!ReadChunk(a, ChunkA, &bytesA) || !ReadChunk(b, ChunkB, &bytesB)) {
            return EXIT_USAGE;
        }
        if (bytesA != bytesB) {
            return EXIT_DIFFERENT;
        }
        for (DWORD i = 0; i < bytesA; ++i) {
            if (ChunkA[i] != ChunkB[i]) {
                return EXIT_DIFFERENT;
            }
        }
        if (bytesA == 0) {
            return 0;
        }
    }
}

DWORD RunSame() {
    if (OtherPath[0] == L'\0') {
        return EXIT_USAGE;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE a =
        CreateFileW(FilePath, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (a == INVALID_HANDLE_VALUE) {
        return EXIT_USAGE;
    }
    HANDLE b =
        CreateFileW(OtherPath, GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (b == INVALID_HANDLE_VALUE) {
        CloseHandle(a);
        return EXIT_USAGE;
    }
    const DWORD result = CompareOpenFiles(a, b);
    CloseHandle(b);
    CloseHandle(a);
    return result;
}

int IsProductImage(const wchar_t* path) {
    if (!LoadVersionBlock(path)) {
        return 0;
    }
    const wchar_t* name = VersionString(L"ProductName");
    return name != NULL && CompareStringOrdinal(name, -1, PRODUCT_NAME, -1, FALSE) == CSTR_EQUAL;
}
