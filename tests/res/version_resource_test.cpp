// The version resource of the built QuillmoorControl.exe, read with the version API as Explorer's
// Properties page reads it, against the version and the commit this build was configured with.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#ifndef QC_EXPECTED_VERSION
#error "QC_EXPECTED_VERSION and QC_EXPECTED_COMMIT come from CMake"
#endif

namespace {

const WORD KOREAN = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN); // 0x0412
// 1200 is 0x04B0; behind the language 0x0412 it gives the table name 041204B0 that String() looks
// up.
const WORD UNICODE_CODE_PAGE = 1200;
// Adjacent literals are joined and the L prefix applies to the whole, so the macro must expand to
// a string literal.
const std::wstring VERSION = L"" QC_EXPECTED_VERSION;
const std::wstring COMMIT = L"" QC_EXPECTED_COMMIT;

// "1.0.0" as the four 16-bit parts of a binary version, the last one 0.
std::vector<WORD> VersionParts(const std::wstring& text) {
    std::vector<WORD> parts;
    size_t start = 0;
    // With <=, a trailing dot still gets its round: for "1.0." start reaches 4, the size, the part
    // is empty and the result is an empty vector. Empty text ends the same way.
    while (start <= text.size()) {
        size_t dot = text.find(L'.', start);
        std::wstring part = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        if (part.empty() || part.find_first_not_of(L"0123456789") != std::wstring::npos) {
            return {};
        }
        parts.push_back(static_cast<WORD>(std::stoi(part)));
        if (dot == std::wstring::npos) {
            break;
        }
        start = dot + 1;
    }
    // "1.1.0" becomes {1, 1, 0, 0}. Text with more than four parts keeps them all, which is why
    // callers check for a size of exactly 4.
    while (parts.size() < 4) {
        parts.push_back(0);
    }
    return parts;
}

// Loads the whole version block afresh for each test. Query() returns pointers into that block,
// and String() copies text out of it, so only String()'s results may outlive the fixture.
class VersionResource : public testing::Test {
protected:
    void SetUp() override {
        std::wstring path = support::BinPath(L"QuillmoorControl.exe");
        DWORD handle = 0;
        // A size of 0 means failure, and the fatal assertion then keeps the test body from
        // querying an empty block.
        DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data())) << GetLastError();
    }

    // The value at `subBlock`, or null with `bytes` 0 when there is none.
    const void* Query(const std::wstring& subBlock, UINT* bytes) {
        void* value = nullptr;
        *bytes = 0;
        // For string values VerQueryValueW counts characters in `bytes`, for the fixed part and
        // the translation list it counts bytes.
        if (!VerQueryValueW(block_.data(), subBlock.c_str(), &value, bytes)) {
            return nullptr;
        }
        return value;
    }

    // A string of the Korean UTF-16 table; `found` false when the table has no such name.
    std::wstring String(const wchar_t* name, bool* found) {
        UINT characters = 0;
        const wchar_t* text =
            static_cast<const wchar_t*>(Query(std::wstring(L"\\StringFileInfo\\041204B0\\") + name, &characters));
        *found = text != nullptr;
        if (text == nullptr) {
            return std::wstring();
        }
        // The count includes the terminating zero when there is one.
        std::wstring value(text, characters);
        // Trailing zeros would count towards the length of a std::wstring and make equal-looking
        // texts compare unequal.
        while (!value.empty() && value.back() == L'\0') {
            value.pop_back();
        }
        return value;
    }

    // Must not be resized while a pointer from Query() is in use.
    std::vector<unsigned char> block_;
};

TEST(ExpectedVersion, IsAThreePartReleaseNumberAndASevenDigitCommit) {
    EXPECT_EQ(VERSION, L"1.3.0") << "the release this test was written for";
    EXPECT_EQ(VersionParts(VERSION).size(), 4u);
    EXPECT_TRUE(COMMIT == L"unknown" ||
                (COMMIT.size() == 7 && COMMIT.find_first_not_of(L"0123456789abcdef") == std::wstring::npos))
        << std::string(COMMIT.begin(), COMMIT.end());
}

TEST_F(VersionResource, FixedPartCarriesTheVersionOfAnApplication) {
    UINT bytes = 0;
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\", &bytes));
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(bytes, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    std::vector<WORD> parts = VersionParts(VERSION);
    ASSERT_EQ(parts.size(), 4u);
    // MAKELONG takes the low word first, so the major number lands in the upper half: 1.1.0 gives
    // 0x00010001 here and 0 for the low part.
    const DWORD high = MAKELONG(parts[1], parts[0]);
    const DWORD low = MAKELONG(parts[3], parts[2]);
    EXPECT_EQ(fixed->dwFileVersionMS, high) << std::hex << fixed->dwFileVersionMS;
    EXPECT_EQ(fixed->dwFileVersionLS, low) << std::hex << fixed->dwFileVersionLS;
    EXPECT_EQ(fixed->dwProductVersionMS, high) << std::hex << fixed->dwProductVersionMS;
    EXPECT_EQ(fixed->dwProductVersionLS, low) << std::hex << fixed->dwProductVersionLS;
    // Only the flag bits that the mask marks as valid count.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or patched flag";
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResource, TranslationIsKoreanInUtf16Only) {
    UINT bytes = 0;
    const WORD* pairs = static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &bytes));
    ASSERT_NE(pairs, nullptr);
    // A pair is 4 bytes, language first and code page second; a second translation would make it
    // 8.
    ASSERT_EQ(bytes, 2 * sizeof(WORD)) << "one language and code page pair";
    EXPECT_EQ(pairs[0], KOREAN) << std::hex << pairs[0];
    EXPECT_EQ(pairs[1], UNICODE_CODE_PAGE) << pairs[1];
}

TEST_F(VersionResource, StringsNameTheToolItsVersionAndItsCommit) {
    struct Row {
        const wchar_t* name;
        std::wstring expected;
    };
    // ProductVersion alone carries the commit, as in "1.1.0+unknown"; FileVersion is the bare
    // number.
    const Row rows[] = {
        {L"FileDescription", L"PC방 런처 관리"},
        {L"FileVersion", VERSION},
        {L"ProductVersion", VERSION + L"+" + COMMIT},
        {L"ProductName", L"Quillmoor Control"},
        {L"OriginalFilename", L"QuillmoorControl.exe"},
        {L"InternalName", L"QuillmoorControl"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::string(row.name, row.name + wcslen(row.name)));
        bool found = false;
        std::wstring value = String(row.name, &found);
        ASSERT_TRUE(found) << "missing from StringFileInfo\\041204B0";
        // Compared as UTF-16 code units, so that Korean text decoded in the wrong code page fails.
        EXPECT_EQ(value, row.expected) << "length " << value.size() << " against " << row.expected.size();
    }
}

// The lookup above must be able to miss: a name the table does not hold is reported as missing.
TEST_F(VersionResource, AbsentStringIsReportedAsMissing) {
    // Starts as true, so the test passes only if String() really writes false.
    bool found = true;
    EXPECT_EQ(String(L"QcNoSuchValue", &found), L"");
    EXPECT_FALSE(found);
}

// `context` is the address of the caller's vector. Returning TRUE keeps the enumeration going, so
// that a second language would be collected too.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context) {
    reinterpret_cast<std::vector<WORD>*>(context)->push_back(language);
    return TRUE;
}

TEST(VersionResourceLanguage, IsKoreanOnlyLikeTheIconAndTheManifest) {
    std::wstring path = support::BinPath(L"QuillmoorControl.exe");
    // Mapped as data, the executable's resources can be read without running any of its code.
    HMODULE module = LoadLibraryExW(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // The languages were copied by value, so the module can go before they are compared.
    FreeLibrary(module);
    // Comparing whole vectors fails on a missing resource, a different language and an additional
    // one alike.
    EXPECT_EQ(languages, std::vector<WORD>{KOREAN}) << "one version resource, in Korean";
}

} // namespace
