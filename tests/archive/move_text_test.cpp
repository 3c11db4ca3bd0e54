// The texts of the archive and restore dialogs, the backup paths they show and the direction's two ends,
// composed without a box; and the pure path and file rules that the register and the move share.
#include "archive/move.h"
#include "archive/path_rules.h"
#include "tests/support/guarded_buffer.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// Each buffer is poisoned first, so that a text that is not written, or written without its terminator,
// shows.
template <size_t N> void Poison(wchar_t (&buffer)[N]) {
    // N is deduced from the array, so a bare pointer does not compile. wmemset counts characters,
    // not bytes, and therefore fills the whole buffer.
    std::wmemset(buffer, L'#', N);
}

TEST(MoveTextTest, BackupFolderAndPathBesideTheExecutable) {
    // clang-format off
    const struct { const wchar_t* imagePath; const wchar_t* folder; const wchar_t* path; } rows[] = {
        {L"C:\\Games\\GameHub\\GameHub.exe", L"C:\\Games\\GameHub\\Quillmoor_Backup", L"C:\\Games\\GameHub\\Quillmoor_Backup\\GameHub.exe"},
        {L"C:\\a\\b.exe", L"C:\\a\\Quillmoor_Backup", L"C:\\a\\Quillmoor_Backup\\b.exe"},
        {L"D:\\게임\\게임허브\\게임허브.exe", L"D:\\게임\\게임허브\\Quillmoor_Backup", L"D:\\게임\\게임허브\\Quillmoor_Backup\\게임허브.exe"},
    };
    // clang-format on
    for (const auto& row : rows) {
        wchar_t folder[MAX_PATH];
        wchar_t path[MAX_PATH];
        Poison(folder);
        Poison(path);
        // The folder is the executable's own with Quillmoor_Backup appended, and the path adds the
        // file name to that. Both outputs have room for MAX_PATH characters including the
        // terminator.
        FormBackupPaths(row.imagePath, folder, path);
        EXPECT_EQ(std::wstring(row.folder), folder);
        EXPECT_EQ(std::wstring(row.path), path);
    }
}

TEST(MoveTextTest, LongestArchivablePathGivesABackupPathThatFills259Characters) {
    std::wstring imagePath =
        L"C:\\Games\\" + std::wstring(MAX_ARCHIVABLE_PATH_CHARS - 9 - 12, L'p') + L"\\GameHub.exe";
    ASSERT_EQ(static_cast<size_t>(MAX_ARCHIVABLE_PATH_CHARS), imagePath.size());
    ASSERT_NE(0, IsArchivablePath(imagePath.c_str()));
    // Both buffers end at an inaccessible page: the terminator of the backup path is their last
    // character, and a write one further faults.
    support::GuardedBuffer folder(MAX_PATH);
    support::GuardedBuffer path(MAX_PATH);
    ASSERT_TRUE(folder.Ready());
    ASSERT_TRUE(path.Ready());
    FormBackupPaths(imagePath.c_str(), folder.Data(), path.Data());
    // Going into the backup folder adds \Quillmoor_Backup, 17 characters. The limit must therefore
    // be 242: 242 + 17 = 259, which with the terminator fills all 260. A longer folder name would
    // need a lower limit.
    EXPECT_EQ(static_cast<size_t>(MAX_PATH - 1), std::wcslen(path.Data()));
    EXPECT_EQ(imagePath.substr(0, imagePath.rfind(L'\\')) + L"\\Quillmoor_Backup\\GameHub.exe", path.Data());
    // The folder is the backup path without \GameHub.exe, so 259 - 12 = 247 characters.
    EXPECT_EQ(std::wcslen(path.Data()) - 12, std::wcslen(folder.Data()));
}

TEST(MoveTextTest, DirectionGivesSourceAndDestination) {
    const wchar_t imagePath[] = L"C:\\Games\\GameHub\\GameHub.exe";
    const wchar_t backupPath[] = L"C:\\Games\\GameHub\\Quillmoor_Backup\\GameHub.exe";
    const MoveEnds archive = DirectionEnds(MOVE_ARCHIVE, imagePath, backupPath);
    EXPECT_EQ(imagePath, archive.source);
    EXPECT_EQ(backupPath, archive.destination);
    // A restore is the same move with the ends swapped; the caller passes both paths in the same
    // order for either direction.
    const MoveEnds restore = DirectionEnds(MOVE_RESTORE, imagePath, backupPath);
    EXPECT_EQ(backupPath, restore.source);
    EXPECT_EQ(imagePath, restore.destination);
}

// The walk that both the register's folder test and the move's holds use.
struct Walk {
    // Holds copies of the folder strings in the order of the visits, so the checks do not depend
    // on the walk's own buffer after it returns.
    std::vector<std::wstring> visited;
    // Counted from 1. At 0 no visit refuses, since the list already has one item when it is
    // compared.
    size_t refuseAt; // the visit that answers 0
};

// Answers 1 to go on and 0 to stop. The folder is recorded before the answer, so the refusing
// visit is in the list as well.
int Visit(const wchar_t* folder, void* context) {
    Walk* walk = static_cast<Walk*>(context);
    walk->visited.push_back(folder);
    return walk->visited.size() == walk->refuseAt ? 0 : 1;
}

TEST(MoveTextTest, FolderPrefixWalkVisitsEveryFolderBelowTheRootOutermostFirst) {
    using Folders = std::vector<std::wstring>;
    // clang-format off
    const struct { const wchar_t* path; size_t refuseAt; int result; Folders visited; } rows[] = {
        {L"C:\\Games\\GameHub\\GameHub.exe", 0, 1, {L"C:\\Games", L"C:\\Games\\GameHub"}},
        {L"C:\\a\\b.exe", 0, 1, {L"C:\\a"}},
        {L"C:\\b.exe", 0, 1, {}},
        {L"D:\\게임\\게임허브\\게임허브.exe", 0, 1, {L"D:\\게임", L"D:\\게임\\게임허브"}},
        {L"C:\\x\\y\\z\\f.exe", 2, 0, {L"C:\\x", L"C:\\x\\y"}},
        {L"C:\\x\\y\\z\\f.exe", 1, 0, {L"C:\\x"}},
    };
    // clang-format on
    for (const auto& row : rows) {
        Walk walk = {{}, row.refuseAt};
        EXPECT_EQ(row.result, WalkFolderPrefixes(row.path, Visit, &walk));
        EXPECT_EQ(row.visited, walk.visited);
    }
}

// A plain file is neither a folder nor a reparse point, has exactly one link and has a file index
// that is not zero as a whole; one half of the index may be zero. Read-only and hidden make no
// difference.
TEST(MoveTextTest, PlainFileInformation) {
    using Info = BY_HANDLE_FILE_INFORMATION;
    // clang-format off
    const struct { const char* comment; void (*change)(Info*); int plain; } rows[] = {
        {"a plain file", [](Info*) {}, 1},
        {"read-only and hidden", [](Info* i) { i->dwFileAttributes |= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN; }, 1},
        {"only the high half of the index", [](Info* i) { i->nFileIndexLow = 0; }, 1},
        {"only the low half of the index", [](Info* i) { i->nFileIndexHigh = 0; }, 1},
        {"a folder", [](Info* i) { i->dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY; }, 0},
        {"a reparse point", [](Info* i) { i->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT; }, 0},
        {"two links", [](Info* i) { i->nNumberOfLinks = 2; }, 0},
        {"no link", [](Info* i) { i->nNumberOfLinks = 0; }, 0},
        {"no file index", [](Info* i) { i->nFileIndexHigh = 0; i->nFileIndexLow = 0; }, 0},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        // Each row starts from the same plain file and changes one property, so a wrong answer
        // points at that property. The index halves just have to be nonzero and different from
        // each other.
        Info info = {};
        info.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        info.nNumberOfLinks = 1;
        info.nFileIndexHigh = 7;
        info.nFileIndexLow = 9;
        row.change(&info);
        EXPECT_EQ(row.plain, IsPlainFileInformation(&info));
    }
}

TEST(MoveTextTest, ConfirmationsNameTheTargetAndBothPlaces) {
    wchar_t text[CONFIRMATION_CAPACITY];
    Poison(text);
    ComposeConfirmation(text, MOVE_ARCHIVE, L"GameHub", L"C:\\G\\GameHub.exe",
                        L"C:\\G\\Quillmoor_Backup\\GameHub.exe");
    EXPECT_EQ(
        std::wstring(L"매장 허락을 받은 경우에만 진행하세요. GameHub 실행 파일을 옮기면 원래 경로에서 실행할 "
                     L"수 없습니다.\n\n"
                     L"현재 위치\nC:\\G\\GameHub.exe\n\n보관 위치\nC:\\G\\Quillmoor_Backup\\GameHub.exe\n\n"
                     L"이 도구를 닫은 뒤에는 탐색기에서 보관한 EXE를 한 단계 위 폴더로 옮겨 복원할 수 "
                     L"있습니다. 옮길까요?"),
        text);
    // Poisoned again because the buffer still holds the archive question, whose terminator could
    // hide a missing one.
    Poison(text);
    // The paths are given as current place and next place, so on a restore the backup path comes
    // first.
    ComposeConfirmation(text, MOVE_RESTORE, L"NETPLAY", L"C:\\N\\Quillmoor_Backup\\Netplay.exe",
                        L"C:\\N\\Netplay.exe");
    EXPECT_EQ(std::wstring(L"NETPLAY 실행 파일을 원래 위치로 되돌릴까요?\n\n현재 "
                           L"위치\nC:\\N\\Quillmoor_Backup\\Netplay.exe\n\n"
                           L"복원 위치\nC:\\N\\Netplay.exe"),
              text);
}

// The order is a contract: the dialogs look the name up by target index, so reordering the array
// would put the wrong name in a question.
TEST(MoveTextTest, DialogNamesOfTheTargets) {
    EXPECT_EQ(std::wstring(L"GameHub"), ArchiveTargetNames[0]);
    EXPECT_EQ(std::wstring(L"PromotionHub"), ArchiveTargetNames[1]);
    EXPECT_EQ(std::wstring(L"NETPLAY"), ArchiveTargetNames[2]);
}

// Code 0 means there is no Windows error to show, and the text then ends after the reason without
// blank lines. The code is printed unsigned: 0xFFFFFFFF must read 4294967295, not -1.
TEST(MoveTextTest, FailureShowsTheErrorLineOnlyWithACode) {
    wchar_t text[FAILURE_TEXT_CAPACITY];
    // clang-format off
    const struct { DWORD error; const wchar_t* expected; } rows[] = {
        {0, L"C:\\G\\GameHub.exe\n\n이유"},
        {32, L"C:\\G\\GameHub.exe\n\n이유\n\nWindows 오류 32"},
        {0xFFFFFFFF, L"C:\\G\\GameHub.exe\n\n이유\n\nWindows 오류 4294967295"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        // Done for each row, so a text cannot pass thanks to characters left by the row before.
        Poison(text);
        ComposeMoveFailure(text, L"C:\\G\\GameHub.exe", L"이유", row.error);
        EXPECT_EQ(std::wstring(row.expected), text);
    }
}

TEST(MoveTextTest, SummariesCountTheMovedFiles) {
    wchar_t text[SUMMARY_CAPACITY];
    Poison(text);
    ComposeMoveSummary(text, MOVE_ARCHIVE, 2);
    EXPECT_EQ(
        std::wstring(
            L"실행 파일 2개를 보관했습니다. 이 도구가 열려 있는 동안 ‘원위치 복원’으로 되돌릴 수 있습니다. "
            L"도구를 닫은 뒤에는 Quillmoor_Backup의 EXE를 한 단계 위 폴더로 옮기세요."),
        text);
    Poison(text);
    ComposeMoveSummary(text, MOVE_RESTORE, 12);
    EXPECT_EQ(std::wstring(L"실행 파일 12개를 원래 위치로 복원했습니다. 자동 종료를 껐습니다. 다시 켜려면 "
                           L"‘자동 종료 유지 (2초마다 확인)’ 체크 상자를 누르세요."),
              text);
}

// wsprintfW writes without a bound: every buffer must hold the longest text its format can give. Each
// buffer here has exactly its capacity and ends at an inaccessible page, so a text that does not fit
// faults at its first character too many.
TEST(MoveTextTest, TheLongestTextsFitTheirBuffers) {
    // Just the lengths matter here, as the texts are composed without looking at the files: 242
    // characters for the current place and 259 for the next, the longest that a buffer of MAX_PATH
    // can hold.
    const std::wstring current(MAX_ARCHIVABLE_PATH_CHARS, L'p');
    const std::wstring next(MAX_PATH - 1, L'a');
    support::GuardedBuffer confirmation(CONFIRMATION_CAPACITY);
    ASSERT_TRUE(confirmation.Ready());
    for (int direction : {MOVE_ARCHIVE, MOVE_RESTORE}) {
        // The names differ in length and the two directions have different wording, so each
        // combination is composed instead of guessing which is longest.
        for (const wchar_t* name : ArchiveTargetNames) {
            // Filled anew for each text, so that wcslen measures this one and not the terminator
            // of an earlier one.
            confirmation.Fill(L'#');
            ComposeConfirmation(confirmation.Data(), direction, name, current.c_str(), next.c_str());
            EXPECT_LT(std::wcslen(confirmation.Data()), static_cast<size_t>(CONFIRMATION_CAPACITY));
        }
    }
    // Each reason is tried with the longest path and the longest code. A new reason text has to be
    // added here, or its fit in the failure buffer goes unchecked.
    const wchar_t* const reasons[] = {
        MOVE_RUNNING_TEXT, MOVE_HOME_FOLDERS_TEXT, MOVE_BACKUP_FOLDER_TEXT, MOVE_DESTINATION_TEXT,
        MOVE_OPEN_TEXT,    MOVE_IDENTITY_TEXT,     MOVE_CREATE_FOLDER_TEXT, MOVE_RENAME_TEXT};
    support::GuardedBuffer failure(FAILURE_TEXT_CAPACITY);
    ASSERT_TRUE(failure.Ready());
    for (const wchar_t* reason : reasons) {
        failure.Fill(L'#');
        // 0xFFFFFFFF prints as ten digits, the most a DWORD can need.
        ComposeMoveFailure(failure.Data(), next.c_str(), reason, 0xFFFFFFFF);
        EXPECT_LT(std::wcslen(failure.Data()), static_cast<size_t>(FAILURE_TEXT_CAPACITY));
    }
    support::GuardedBuffer summary(SUMMARY_CAPACITY);
    ASSERT_TRUE(summary.Ready());
    for (int direction : {MOVE_ARCHIVE, MOVE_RESTORE}) {
        summary.Fill(L'#');
        // As a LONG this is -2147483648, eleven characters with its sign and the longest a count
        // can print, although no real dialog moves that many files.
        ComposeMoveSummary(summary.Data(), direction, LONG(0x80000000));
        EXPECT_LT(std::wcslen(summary.Data()), static_cast<size_t>(SUMMARY_CAPACITY));
    }
}

} // namespace
