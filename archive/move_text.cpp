// The texts of the archive and restore dialogs and the paths they show.
#include "archive/move.h"

const wchar_t* const ArchiveTargetNames[TARGET_COUNT] = {L"GameHub", L"PromotionHub", L"NETPLAY"};

const wchar_t ARCHIVE_CAPTION[] = L"실행 파일 보관";
const wchar_t RESTORE_CAPTION[] = L"실행 파일 복원";
const wchar_t MOVE_FAILED_CAPTION[] = L"파일을 옮기지 못했습니다";
const wchar_t ARCHIVE_NOTHING_OFFERED_TEXT[] = L"이번 실행에서 종료와 파일 위치를 모두 확인한 대상이 "
                                               L"없습니다. 대상이 떠 있을 때 ‘지금 종료’를 누른 다음 "
                                               L"다시 시도하세요.";
const wchar_t RESTORE_NOTHING_OFFERED_TEXT[] =
    L"이번 실행에서 보관한 파일이 없습니다. 이전 실행에서 보관한 EXE는 설치 폴더의 Quillmoor_Backup에서 한 "
    L"단계 위로 옮기면 됩니다.";

const wchar_t MOVE_RUNNING_TEXT[] = L"같은 실행 파일을 사용 중이거나 실행 상태를 확인할 권한이 없습니다.";
const wchar_t MOVE_HOME_FOLDERS_TEXT[] = L"원본 폴더가 사용 중이거나 일반 로컬 폴더인지 확인할 수 없습니다.";
const wchar_t MOVE_BACKUP_FOLDER_TEXT[] = L"보관 폴더가 사용 중이거나 일반 로컬 폴더인지 확인할 수 없습니다.";
const wchar_t MOVE_DESTINATION_TEXT[] =
    L"목적지에 같은 이름의 파일이 있거나 목적지를 확인할 권한이 없습니다.";
const wchar_t MOVE_OPEN_TEXT[] = L"파일이 사용 중이거나 이동 권한이 없거나 이미 사라졌습니다.";
const wchar_t MOVE_IDENTITY_TEXT[] =
    L"종료할 때 확인한 파일과 현재 파일이 다르거나 파일 정보를 읽을 수 없습니다.";
const wchar_t MOVE_CREATE_FOLDER_TEXT[] = L"설치 폴더에 보관 폴더를 만들 수 없습니다.";
const wchar_t MOVE_RENAME_TEXT[] =
    L"파일이 사용 중이거나 권한이 제한되어 있거나 목적지에 이미 파일이 있습니다.";

static const wchar_t ARCHIVE_CONFIRMATION_FORMAT[] =
    L"매장 허락을 받은 경우에만 진행하세요. %s 실행 파일을 옮기면 원래 경로에서 실행할 수 없습니다.\n\n현재 "
    L"위치\n%s\n\n보관 위치\n%s\n\n이 도구를 닫은 뒤에는 탐색기에서 보관한 EXE를 한 단계 위 폴더로 옮겨 "
    L"복원할 "
    L"수 있습니다. 옮길까요?";
static const wchar_t RESTORE_CONFIRMATION_FORMAT[] =
    L"%s 실행 파일을 원래 위치로 되돌릴까요?\n\n현재 위치\n%s\n\n복원 위치\n%s";
static const wchar_t FAILURE_WITH_ERROR_FORMAT[] = L"%s\n\n%s\n\nWindows 오류 %u";
static const wchar_t FAILURE_FORMAT[] = L"%s\n\n%s";
static const wchar_t ARCHIVE_SUMMARY_FORMAT[] =
    L"실행 파일 %d개를 보관했습니다. 이 도구가 열려 있는 동안 ‘원위치 복원’으로 되돌릴 수 있습니다. 도구를 "
    L"닫은 뒤에는 Quillmoor_Backup의 EXE를 한 단계 위 폴더로 옮기세요.";
static const wchar_t RESTORE_SUMMARY_FORMAT[] =
    L"실행 파일 %d개를 원래 위치로 복원했습니다. 자동 종료를 껐습니다. 다시 켜려면 ‘자동 종료 유지 (2초마다 "
    L"확인)’ 체크 상자를 누르세요.";

void FormBackupPaths(const wchar_t* imagePath, wchar_t* backupFolder, wchar_t* backupPath) {
    // The folder with its closing backslash, which an archivable path always has.
    const wchar_t* fileName = ArchiveFileName(imagePath);
    const int folderChars = static_cast<int>(fileName - imagePath);
    for (int i = 0; i < folderChars; ++i) {
        backupFolder[i] = imagePath[i];
    }
    ArchiveCopyText(backupFolder + folderChars, BACKUP_FOLDER_NAME);
    ArchiveCopyText(backupPath, backupFolder);
    // "\name" after the backup folder.
    ArchiveCopyText(backupPath + folderChars + BACKUP_FOLDER_NAME_CHARS, fileName - 1);
}

MoveEnds DirectionEnds(int direction, const wchar_t* imagePath, const wchar_t* backupPath) {
    if (direction == MOVE_ARCHIVE) {
        return {imagePath, backupPath};
    }
    return {backupPath, imagePath};
}

void ComposeConfirmation(wchar_t* text, int direction, const wchar_t* name, const wchar_t* current,
                         const wchar_t* next) {
    const wchar_t* format =
        direction == MOVE_ARCHIVE ? ARCHIVE_CONFIRMATION_FORMAT : RESTORE_CONFIRMATION_FORMAT;
    wsprintfW(text, format, name, current, next);
}

void ComposeMoveFailure(wchar_t* text, const wchar_t* path, const wchar_t* reason, DWORD error) {
    if (error != 0) {
        wsprintfW(text, FAILURE_WITH_ERROR_FORMAT, path, reason, error);
        return;
    }
    wsprintfW(text, FAILURE_FORMAT, path, reason);
}

void ComposeMoveSummary(wchar_t* text, int direction, LONG moved) {
    const wchar_t* format = direction == MOVE_ARCHIVE ? ARCHIVE_SUMMARY_FORMAT : RESTORE_SUMMARY_FORMAT;
    wsprintfW(text, format, moved);
}
