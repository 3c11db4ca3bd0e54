// Figures of target recognition: the two lookups per call against a full discovered list of 32
// entries, and one RefreshLocations with every one of the 44 shortcut paths present.
#include "targets/targets.h"
#include "tests/support/support.h"
#include "tests/support/shell_fixtures.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Measures in two phases, with this helper turning pairs of counter readings into seconds for
// both. First, made-up entries are written straight into the shared DiscoveredExecutables list and
// each table row repeats one lookup against them. Then shortcuts to copied executables are laid
// out in the shell folders and RefreshLocations is timed over them. The lookups come first because
// RefreshLocations works on the same list, while the rows expect the made-up entries.
double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Keeps the compiler from dropping calls whose results are unused.
volatile LONG g_sink = 0;

// The loop and the volatile addition are part of the figure. The iteration count must be above 0;
// 0.01 s over 200000 calls gives 0.01 * 1e9 / 200000 = 50 ns.
template <class Lookup> double NanosecondsPerCall(Lookup lookup, const wchar_t* argument, int iterations) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < iterations; ++i)
        g_sink += lookup(argument);
    QueryPerformanceCounter(&end);
    return Seconds(start, end) * 1e9 / iterations;
}

// The "last listed" rows in main name entry 31, the final one of 32, so a change to the path
// pattern or to MAX_DISCOVERED has to be carried over to them.
void FillList() {
    for (int i = 0; i < MAX_DISCOVERED; ++i) {
        const std::wstring path =
            L"D:\\Games\\Launcher" + std::to_wstring(i) + L"\\launcher" + std::to_wstring(i) + L".exe";
        wcscpy_s(DiscoveredExecutables.entries[i].path, path.c_str());
        DiscoveredExecutables.entries[i].target = i % TARGET_COUNT;
    }
    DiscoveredExecutables.count = MAX_DISCOVERED;
    // No RefreshLocations has run before the lookups, so the Windows directory is filled in here
    // for the row that looks up a path inside it.
    WindowsDir.length = GetWindowsDirectoryW(WindowsDir.text, WINDOWS_DIR_CAPACITY);
}

} // namespace

int main() {
    const int iterations = 200000;
    FillList();
    struct Row {
        const char* what;
        bool path;
        const wchar_t* argument;
    };
    const Row rows[] = {
        {"TargetFromExeName, unknown name (full scan)", false, L"svchost.exe"},
        {"TargetFromExeName, fixed name", false, L"AutoNetFlixLauncher.exe"},
        {"TargetFromExeName, last listed name", false, L"launcher31.exe"},
        {"TargetFromImagePath, unknown path (full scan)", true, L"C:\\Program Files\\Tools\\tool.exe"},
        {"TargetFromImagePath, inside the Windows directory", true, L"C:\\windows\\system32\\svchost.exe"},
        {"TargetFromImagePath, last listed path", true, L"D:\\Games\\Launcher31\\launcher31.exe"},
    };
    for (const Row& row : rows) {
        const double ns = row.path ? NanosecondsPerCall(&TargetFromImagePath, row.argument, iterations)
                                   : NanosecondsPerCall(&TargetFromExeName, row.argument, iterations);
        std::printf("%-52s %8.0f ns per call (%d calls, 32 entries)\n", row.what, ns, iterations);
    }

    support::TempFolder scratch;
    std::vector<std::wstring> executables;
    {
        // Declared after scratch, so it is destroyed first, while the executables its shortcuts
        // point to still exist.
        support::ShellFolderContents contents;
        if (!contents.Ready()) {
            std::printf("could not redirect the desktop\n");
            return 1;
        }
        const wchar_t* const exeNames[TARGET_COUNT] = {L"GameHub.exe", L"PromotionHub.exe", L"Netplay.exe"};
        int made = 0;
        for (int folder = 0; folder < SHORTCUT_FOLDER_COUNT; ++folder) {
            for (TargetIndex target = 0; target < TARGET_COUNT; ++target) {
                // A row of names ends at its first null or at NAME_ROW_SLOTS, so targets may have
                // different numbers of names.
                for (int slot = 0; slot < NAME_ROW_SLOTS && ShortcutNames[target][slot] != nullptr; ++slot) {
                    // The running number gives each shortcut its own folder (e0, e1 and so on), so
                    // no two lead to the same path although the file names repeat. 44 shortcuts
                    // thus offer more paths than the 32 entries can hold.
                    const std::wstring exe =
                        scratch.Join(L"e" + std::to_wstring(made) + L"\\" + exeNames[target]);
                    if (!support::CopyFixture(L"", exe) ||
                        !contents.AddShortcut(folder, ShortcutNames[target][slot], exe)) {
                        std::printf("could not prepare shortcut %d\n", made);
                        return 1;
                    }
                    ++made;
                }
            }
        }
        const int refreshes = 20;
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < refreshes; ++i)
            RefreshLocations();
        QueryPerformanceCounter(&end);
        std::printf("%-52s %8.2f ms per call (%d calls, %d shortcuts, %ld entries kept)\n",
                    "RefreshLocations", Seconds(start, end) * 1e3 / refreshes, refreshes, made,
                    static_cast<long>(DiscoveredExecutables.count));
    }
    return 0;
}
