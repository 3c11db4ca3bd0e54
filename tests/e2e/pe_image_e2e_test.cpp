// The built QuillmoorControl.exe as a file: its PE headers and imports read from the bytes, and its
// resources read through the loader as Windows reads them.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The sublanguage sits above the ten bits of the primary language: (0x01 << 10) | 0x12 = 0x0412.
const WORD KOREAN = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN); // 0x0412

std::vector<unsigned char> ReadWholeFile(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20)) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, NULL) ||
            read != bytes.size()) {
            bytes.clear();
        }
    }
    CloseHandle(file);
    return bytes;
}

// Changes A to Z only and ignores the locale; bytes outside ASCII pass through unchanged.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// A 64-bit PE file parsed from its bytes, every read bounds-checked so a damaged file fails the
// checks instead of crashing the test.
class PeFile {
  public:
    explicit PeFile(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {
        Parse();
    }

    bool Valid() const {
        return valid_;
    }
    const IMAGE_FILE_HEADER& FileHeader() const {
        return nt_.FileHeader;
    }
    const IMAGE_OPTIONAL_HEADER64& Optional() const {
        return nt_.OptionalHeader;
    }

    // Finds the section by its address range in memory. The larger of the two sizes counts: with
    // VirtualAddress 0x1000, VirtualSize 0x1800 and SizeOfRawData 0x1A00, RVA 0x2900 is 0x1900 in
    // and belongs to it. The lower bound is tested first because the unsigned subtraction would
    // wrap below it. The pointer refers into sections_ and lives as long as this object.
    const IMAGE_SECTION_HEADER* SectionOf(DWORD rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections_) {
            DWORD extent = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) {
                return &section;
            }
        }
        return nullptr;
    }

    const IMAGE_DATA_DIRECTORY& Directory(int index) const {
        return Optional().DataDirectory[index];
    }

    // The DLL names of the import table and of the delay-load table, as stored.
    std::vector<std::string> ImportedDlls() const {
        // Import names come first, then delay-load names; a DLL in both tables appears twice.
        std::vector<std::string> names;
        CollectNames(IMAGE_DIRECTORY_ENTRY_IMPORT, sizeof(IMAGE_IMPORT_DESCRIPTOR),
                     offsetof(IMAGE_IMPORT_DESCRIPTOR, Name), &names);
        CollectNames(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, sizeof(IMAGE_DELAYLOAD_DESCRIPTOR),
                     offsetof(IMAGE_DELAYLOAD_DESCRIPTOR, DllNameRVA), &names);
        return names;
    }

  private:
    // Copies a T out of the file, or returns false and leaves `out` alone. Subtracting from the
    // size instead of adding to the offset avoids overflow: in a file of 100 bytes a 20-byte T
    // fits at offset 80 and not at 81. memcpy lets the offset have any alignment.
    template <class T> bool ReadAt(size_t offset, T* out) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return false;
        }
        std::memcpy(out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    // File offset of `rva`, or SIZE_MAX when no section's raw data holds it.
    size_t OffsetOf(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = SectionOf(rva);
        // SectionOf accepts addresses that exist in memory only, such as a zero-filled tail, so
        // the raw size is tested again. With VirtualAddress 0x3000, SizeOfRawData 0x200 and
        // PointerToRawData 0x2400, RVA 0x3010 maps to 0x2410, while 0x3200 has no byte in the
        // file.
        if (section == nullptr || rva - section->VirtualAddress >= section->SizeOfRawData) {
            return SIZE_MAX;
        }
        return section->PointerToRawData + (rva - section->VirtualAddress);
    }

    std::string CString(DWORD rva) const {
        // An RVA without file data gives SIZE_MAX, which fails the loop condition at once and
        // yields an empty string. The length limit and the end of the file stop a name that has no
        // terminator.
        size_t offset = OffsetOf(rva);
        std::string text;
        for (; offset < bytes_.size() && bytes_[offset] != 0 && text.size() < 256; ++offset) {
            text.push_back(static_cast<char>(bytes_[offset]));
        }
        return text;
    }

    void Parse() {
        IMAGE_DOS_HEADER dos;
        if (!ReadAt(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) {
            return;
        }
        if (!ReadAt(static_cast<size_t>(dos.e_lfanew), &nt_) || nt_.Signature != IMAGE_NT_SIGNATURE) {
            return;
        }
        size_t sectionTable = static_cast<size_t>(dos.e_lfanew) +
                              offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                              nt_.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < nt_.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!ReadAt(sectionTable + i * sizeof(section), &section)) {
                return;
            }
            sections_.push_back(section);
        }
        valid_ = nt_.FileHeader.SizeOfOptionalHeader >= sizeof(IMAGE_OPTIONAL_HEADER64);
    }

    void CollectNames(int directory, size_t descriptorBytes, size_t nameField,
                      std::vector<std::string>* names) const {
        const IMAGE_DATA_DIRECTORY& entry = Directory(directory);
        if (entry.VirtualAddress == 0) {
            return;
        }
        size_t table = OffsetOf(entry.VirtualAddress);
        // Both tables end with a descriptor of zeros; its name RVA is zero.
        for (size_t offset = table; offset != SIZE_MAX; offset += descriptorBytes) {
            DWORD nameRva = 0;
            if (!ReadAt(offset + nameField, &nameRva) || nameRva == 0) {
                return;
            }
            names->push_back(CString(nameRva));
        }
    }

    std::vector<unsigned char> bytes_;
    // Zeroed, so the header accessors return zeros rather than garbage when parsing stopped before
    // this was filled.
    IMAGE_NT_HEADERS64 nt_{};
    std::vector<IMAGE_SECTION_HEADER> sections_;
    bool valid_ = false;
};

const char* const ALLOWED_DLLS[] = {"kernel32.dll", "user32.dll", "gdi32.dll",   "advapi32.dll",
                                    "shell32.dll",  "ole32.dll",  "version.dll", "ntdll.dll"};
// The runtimes a mingw-w64 link pulls in when the start-up files or the standard libraries slip in.
const char* const RUNTIME_DLL_PREFIXES[] = {"msvcrt",    "ucrtbase", "api-ms-win-crt-",
                                            "libstdc++", "libgcc_s", "libwinpthread"};

bool IsAllowedDll(const std::string& name) {
    std::string lower = Lower(name);
    return std::any_of(std::begin(ALLOWED_DLLS), std::end(ALLOWED_DLLS),
                       [&](const char* a) { return lower == a; });
}

bool IsRuntimeDll(const std::string& name) {
    std::string lower = Lower(name);
    return std::any_of(
        std::begin(RUNTIME_DLL_PREFIXES), std::end(RUNTIME_DLL_PREFIXES),
        [&](const char* prefix) { return lower.compare(0, std::strlen(prefix), prefix) == 0; });
}

class ExecutableFile : public testing::Test {
  protected:
    ExecutableFile() : pe_(ReadWholeFile(support::BinPath(L"QuillmoorControl.exe"))) {}
    void SetUp() override {
        ASSERT_TRUE(pe_.Valid()) << "QuillmoorControl.exe is missing or not a PE32+ file";
    }
    PeFile pe_;
};

TEST_F(ExecutableFile, HeadersDescribeA64BitGuiProgramForWindowsVista) {
    EXPECT_EQ(pe_.FileHeader().Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(pe_.Optional().Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(pe_.Optional().Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // The subsystem version is the lowest Windows version the program declares itself for; 6.0 is
    // Vista.
    EXPECT_EQ(pe_.Optional().MajorSubsystemVersion, 6);
    EXPECT_EQ(pe_.Optional().MinorSubsystemVersion, 0);
    WORD characteristics = pe_.FileHeader().Characteristics;
    EXPECT_TRUE(characteristics & IMAGE_FILE_EXECUTABLE_IMAGE);
    EXPECT_FALSE(characteristics & IMAGE_FILE_DLL);
    // Windows ignores the high-entropy flag of an image that is not large-address aware.
    EXPECT_TRUE(characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
}

TEST_F(ExecutableFile, AsksForAslrDataExecutionPreventionAndTerminalServerAwareness) {
    const WORD expected = IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA | IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE |
                          IMAGE_DLLCHARACTERISTICS_NX_COMPAT | IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE;
    // Exactly these: NO_ISOLATION, for one, would make the loader ignore the manifest.
    EXPECT_EQ(pe_.Optional().DllCharacteristics, expected) << std::hex << pe_.Optional().DllCharacteristics;
    // An image without base relocations is loaded at its preferred base whatever DYNAMIC_BASE says.
    EXPECT_FALSE(pe_.FileHeader().Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
    // The flag above only says that relocations were not stripped; a directory with a size shows
    // that there are some.
    EXPECT_GT(pe_.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
}

TEST_F(ExecutableFile, EntryPointLiesInExecutableCode) {
    DWORD entry = pe_.Optional().AddressOfEntryPoint;
    // Zero means that the image has no entry point, so looking for its section would be pointless.
    ASSERT_NE(entry, 0u);
    const IMAGE_SECTION_HEADER* section = pe_.SectionOf(entry);
    // Fatal, because the next check dereferences the pointer.
    ASSERT_NE(section, nullptr) << "entry point RVA " << std::hex << entry << " is in no section";
    EXPECT_TRUE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE);
}

TEST_F(ExecutableFile, ImportsOnlyWindowsSystemDlls) {
    std::vector<std::string> dlls = pe_.ImportedDlls();
    std::set<std::string> lower;
    // The two checks differ in what they report: the first catches a DLL outside the list, the
    // second says that it is a language runtime. Names are gathered in lower case, so the lookups
    // below do not depend on how the linker spelled them.
    for (const std::string& dll : dlls) {
        SCOPED_TRACE(dll);
        EXPECT_TRUE(IsAllowedDll(dll)) << "not a Windows system DLL of the allowed set";
        EXPECT_FALSE(IsRuntimeDll(dll)) << "a C or C++ runtime";
        lower.insert(Lower(dll));
    }
    // The tool cannot run without these two; finding them shows the walk reached the table.
    EXPECT_EQ(lower.count("kernel32.dll"), 1u);
    EXPECT_EQ(lower.count("user32.dll"), 1u);
}

// The same walk over this test executable, which is linked with the mingw-w64 C runtime, must see it:
// otherwise the check above could pass by reading nothing.
TEST(PeImportWalk, SeesTheRuntimeOfAnExecutableLinkedWithIt) {
    wchar_t self[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(NULL, self, MAX_PATH), 0u);
    // Uses the same reader and parser as the fixture, so a fault in either shows up here as well.
    PeFile pe(ReadWholeFile(self));
    ASSERT_TRUE(pe.Valid());
    std::vector<std::string> dlls = pe.ImportedDlls();
    EXPECT_TRUE(std::any_of(dlls.begin(), dlls.end(), IsRuntimeDll));
    EXPECT_FALSE(std::all_of(dlls.begin(), dlls.end(), IsAllowedDll));
}

// --- Resources, through the loader ---

std::string TypeName(LPCWSTR type) {
    // Small integers stored in the pointer are ids and must not be dereferenced. They become plain
    // decimal, 24 giving 24, while real strings are put in quotes, so a resource named "24" cannot
    // pass for id 24.
    if (IS_INTRESOURCE(type)) {
        return std::to_string(reinterpret_cast<ULONG_PTR>(type));
    }
    std::string name = "\"";
    for (const wchar_t* c = type; *c != 0; ++c) {
        // Characters outside ASCII become '?', which keeps the result printable in a failure
        // message.
        name.push_back(*c < 128 ? static_cast<char>(*c) : '?');
    }
    return name + "\"";
}

// The three callbacks get a pointer to the caller's set as their context and return TRUE to see
// the remaining entries. The cast must match the set passed in: strings here and in CollectName,
// WORDs in CollectLanguage.
BOOL CALLBACK CollectType(HMODULE, LPWSTR type, LONG_PTR context) {
    reinterpret_cast<std::set<std::string>*>(context)->insert(TypeName(type));
    return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
    reinterpret_cast<std::set<std::string>*>(context)->insert(TypeName(name));
    return TRUE;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context) {
    reinterpret_cast<std::set<WORD>*>(context)->insert(language);
    return TRUE;
}

#pragma pack(push, 2)
// The six bytes at the start of an RT_GROUP_ICON resource, followed directly by `count` entries.
// Both structures are filled by memcpy from the resource, so their layout must match it byte for
// byte.
struct GroupIconHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// Without the packing, the DWORD member would round the size up from 14 to 16 and each entry after
// the first would be read from the wrong place. The last field is the id of the RT_ICON resource
// that holds the image.
struct GroupIconEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(GroupIconEntry) == 14, "GRPICONDIRENTRY is 14 bytes");

struct IconRow {
    int size;
    WORD id;
};
// In the order of the group's entries: row i is compared with entry i, and the ids are those of
// the RT_ICON resources.
const IconRow ICON_ROWS[] = {{16, 1}, {24, 2}, {32, 3}, {48, 4}, {64, 5}, {128, 6}, {256, 7}};
const int IDI_APP = 101;

// PNG stores its integers with the high byte first: 00 00 01 00 is 256. Widening to DWORD before
// the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
DWORD BigEndian32(const unsigned char* p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

class ExecutableResources : public testing::Test {
  protected:
    void SetUp() override {
        path_ = support::BinPath(L"QuillmoorControl.exe");
        module_ =
            LoadLibraryExW(path_.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "LoadLibraryExW error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != NULL) {
            FreeLibrary(module_);
        }
    }

    // The bytes of one resource in the given language; empty when it is not there.
    std::vector<unsigned char> Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        HRSRC found = FindResourceExW(module_, type, name, language);
        if (found == NULL) {
            return {};
        }
        HGLOBAL loaded = LoadResource(module_, found);
        const unsigned char* data = static_cast<const unsigned char*>(LockResource(loaded));
        DWORD bytes = SizeofResource(module_, found);
        return data == nullptr ? std::vector<unsigned char>()
                               : std::vector<unsigned char>(data, data + bytes);
    }

    std::set<std::string> Names(LPCWSTR type) const {
        std::set<std::string> names;
        // The return value is not needed: for a type that is absent the set stays empty, and the
        // comparison in the test fails.
        EnumResourceNamesW(module_, type, CollectName, reinterpret_cast<LONG_PTR>(&names));
        return names;
    }

    // Gives all languages of one resource, so that comparing with a set of one element also rules
    // out a second translation.
    std::set<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::set<WORD> languages;
        EnumResourceLanguagesW(module_, type, name, CollectLanguage, reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    std::wstring path_;
    // Stays NULL until SetUp has loaded the file, which is what TearDown tests.
    HMODULE module_ = NULL;
};

TEST_F(ExecutableResources, HoldOnlyTheIconGroupItsImagesTheManifestAndTheVersion) {
    std::set<std::string> types;
    EnumResourceTypesW(module_, CollectType, reinterpret_cast<LONG_PTR>(&types));
    // No RT_DIALOG (5), RT_MENU (4) or RT_STRING (6), nor anything else.
    EXPECT_EQ(types, (std::set<std::string>{"3", "14", "16", "24"}))
        << "RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST";
    EXPECT_EQ(Names(RT_VERSION), (std::set<std::string>{"1"}));
    EXPECT_EQ(Names(RT_GROUP_ICON), (std::set<std::string>{"101"}));
    EXPECT_EQ(Names(RT_ICON), (std::set<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(Names(RT_MANIFEST), (std::set<std::string>{"1"}));
}

TEST_F(ExecutableResources, IconGroupIsKoreanWithSevenPngImagesFrom16To256Pixels) {
    EXPECT_EQ(Languages(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP)), (std::set<WORD>{KOREAN}));
    std::vector<unsigned char> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP), KOREAN);
    // 6 + 7 * 14 = 104 bytes. Being fatal, this check also keeps the memcpy calls below inside the
    // buffer.
    ASSERT_EQ(group.size(), sizeof(GroupIconHeader) + 7 * sizeof(GroupIconEntry));
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof(header));
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(header.type, 1) << "1 is an icon, 2 a cursor";
    ASSERT_EQ(header.count, 7);

    for (size_t i = 0; i < 7; ++i) {
        const IconRow& row = ICON_ROWS[i];
        SCOPED_TRACE(testing::Message() << row.size << " px, entry " << i);
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
        BYTE edge = static_cast<BYTE>(row.size == 256 ? 0 : row.size); // a byte: 0 stands for 256
        EXPECT_EQ(entry.width, edge);
        EXPECT_EQ(entry.height, edge);
        EXPECT_EQ(entry.colourCount, 0);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bitCount, 32);
        // Fatal, since the image is fetched by this id next and the remaining checks would
        // otherwise concern a picture the group does not name.
        ASSERT_EQ(entry.id, row.id);

        EXPECT_EQ(Languages(RT_ICON, MAKEINTRESOURCEW(row.id)), (std::set<WORD>{KOREAN}));
        std::vector<unsigned char> image = Resource(RT_ICON, MAKEINTRESOURCEW(row.id), KOREAN);
        // The group repeats the size of each image; the two must agree.
        EXPECT_EQ(image.size(), entry.bytesInRes);
        // PNG signature, then the IHDR chunk: length 13, type, width, height, bit depth, colour type.
        ASSERT_GE(image.size(), 33u);
        static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_EQ(std::memcmp(image.data(), SIGNATURE, 8), 0);
        // Offsets in the file: chunk length at 8, type at 12, width at 16, height at 20, bit depth
        // at 24, colour type at 25. All lie within the 33 bytes required above, which are 8 of
        // signature, 4 of length, 4 of type, 13 of data and 4 of checksum.
        EXPECT_EQ(BigEndian32(&image[8]), 13u);
        EXPECT_EQ(std::memcmp(&image[12], "IHDR", 4), 0);
        EXPECT_EQ(BigEndian32(&image[16]), DWORD(row.size));
        EXPECT_EQ(BigEndian32(&image[20]), DWORD(row.size));
        EXPECT_EQ(image[24], 8) << "bits per channel";
        EXPECT_EQ(image[25], 6) << "colour type 6 is RGBA";
    }
}

// Each image's BGRA pixels as the system decodes it, top row first; empty when it cannot.
std::vector<DWORD> DecodeIcon(const std::vector<unsigned char>& image, int size) {
    std::vector<DWORD> pixels;
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()),
                                          TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
    if (icon == NULL) {
        return pixels;
    }
    ICONINFO info{};
    if (GetIconInfo(icon, &info)) {
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof(format.bmiHeader);
        format.bmiHeader.biWidth = size;
        format.bmiHeader.biHeight = -size;
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        BITMAP bitmap{};
        HDC screen = GetDC(NULL);
        if (info.hbmColor != NULL && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) &&
            bitmap.bmWidth == size && bitmap.bmHeight == size) {
            pixels.assign(size_t(size) * size, 0xdeadbeef);
            if (GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS) != size) {
                pixels.clear();
            }
        }
        ReleaseDC(NULL, screen);
        if (info.hbmColor != NULL) {
            DeleteObject(info.hbmColor);
        }
        if (info.hbmMask != NULL) {
            DeleteObject(info.hbmMask);
        }
    }
    DestroyIcon(icon);
    return pixels;
}

TEST_F(ExecutableResources, WindowsPicksEachSizeFromTheGroupAndDecodesItsPng) {
    std::vector<unsigned char> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP), KOREAN);
    ASSERT_FALSE(group.empty());
    for (const IconRow& row : ICON_ROWS) {
        SCOPED_TRACE(testing::Message() << row.size << " px");
        EXPECT_EQ(LookupIconIdFromDirectoryEx(group.data(), TRUE, row.size, row.size, LR_DEFAULTCOLOR),
                  row.id);

        std::vector<DWORD> pixels = DecodeIcon(Resource(RT_ICON, MAKEINTRESOURCEW(row.id), KOREAN), row.size);
        ASSERT_EQ(pixels.size(), size_t(row.size) * row.size) << "the system could not make an icon of it";
        auto at = [&](int x, int y) { return pixels[size_t(y) * row.size + x]; };
        // The mark: a white disc cut by a horizontal blue slot on a blue square with rounded corners.
        // The centre lies in the slot; a point a third of the way down lies on the disc above it.
        DWORD centre = at(row.size / 2, row.size / 2);
        DWORD disc = at(row.size / 2, row.size * 3 / 10);
        DWORD corner = at(0, 0);
        EXPECT_EQ(centre >> 24, 0xFFu) << std::hex << centre;
        EXPECT_GT(centre & 0xFF, 0x80u) << "blue channel " << std::hex << centre;
        EXPECT_LT((centre >> 16) & 0xFF, 0x40u) << "red channel " << std::hex << centre;
        EXPECT_EQ(disc, 0xFFFFFFFFu) << std::hex << disc;
        EXPECT_LT(corner >> 24, 0x40u) << "rounded corner alpha " << std::hex << corner;
    }
}

// The text between `<tag` and the next `>`; empty when absent. Manifests here have no '>' in values.
std::string Element(const std::string& xml, const std::string& tag, size_t from = 0) {
    // Matches the beginning of a tag name, so a longer name starting with `tag` is found as well.
    // The result includes the angle brackets, and `from` lets the caller skip earlier elements of
    // the same name.
    size_t start = xml.find("<" + tag, from);
    if (start == std::string::npos) {
        return std::string();
    }
    size_t end = xml.find('>', start);
    return end == std::string::npos ? std::string() : xml.substr(start, end - start + 1);
}

TEST_F(ExecutableResources, ManifestAsksForCommonControls6AndTheInvokersRightsOnly) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
    ASSERT_NE(data, nullptr);
    std::string xml(data, SizeofResource(module_, found));

    std::string identity = Element(xml, "assemblyIdentity");
    size_t dependencyAt = xml.find("<dependentAssembly");
    ASSERT_NE(dependencyAt, std::string::npos);
    std::string dependency = Element(xml, "assemblyIdentity", dependencyAt);
    std::string level = Element(xml, "requestedExecutionLevel");
    struct Row {
        const std::string* element;
        const char* attribute;
    } rows[] = {
        {&identity, "version=\"1.0.0.0\""},
        {&identity, "processorArchitecture=\"amd64\""},
        {&identity, "type=\"win32\""},
        {&dependency, "name=\"Microsoft.Windows.Common-Controls\""},
        {&dependency, "version=\"6.0.0.0\""},
        {&dependency, "processorArchitecture=\"*\""},
        {&dependency, "publicKeyToken=\"6595b64144ccf1df\""},
        {&dependency, "language=\"*\""},
        {&dependency, "type=\"win32\""},
        {&level, "level=\"asInvoker\""},
        {&level, "uiAccess=\"false\""},
    };
    for (const Row& row : rows) {
        EXPECT_NE(row.element->find(row.attribute), std::string::npos)
            << row.attribute << " in " << *row.element;
    }
    // No DPI declaration (Windows scales the window) and no supported-OS list.
    for (const char* absent : {"dpiaware", "dpiawareness", "supportedos", "gdiscaling"}) {
        EXPECT_EQ(Lower(xml).find(absent), std::string::npos) << absent;
    }
}

// The loader builds an activation context from the manifest when the tool starts; a manifest that is
// not well formed, or names an assembly that cannot be found, stops the program from starting at all.
TEST_F(ExecutableResources, ManifestMakesAnActivationContext) {
    // Zeroed, so that fields not covered by dwFlags carry no stray values.
    ACTCTXW request{};
    request.cbSize = sizeof(request);
    // Tells the call that lpResourceName is filled in; lpSource then names the executable to take
    // the manifest resource from.
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path_.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    // A marker: if the failure message still shows this value, CreateActCtxW set no error code of
    // its own.
    SetLastError(0xdeadbeef);
    HANDLE context = CreateActCtxW(&request);
    // This API reports failure as INVALID_HANDLE_VALUE, not NULL. Being fatal, the check also
    // keeps ReleaseActCtx from getting an invalid handle.
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "CreateActCtxW error " << GetLastError();
    ReleaseActCtx(context);
}

} // namespace
