@echo off
rem Quillmoor Control: copies the QuillmoorControl.exe beside this script into a fixed folder and starts
rem it at every logon through the Run key.
rem   install.cmd        the signed-in user: %LOCALAPPDATA%\Programs\Quillmoor Control, HKCU Run
rem   install.cmd /all   every user of this PC (administrator): %ProgramFiles%\Quillmoor Control, HKLM Run
rem A double-click runs it for the signed-in user; install-all-users.cmd, started with Run as administrator,
rem runs it with /all. It works from any current folder: the files it uses are found through %~dp0.
rem Every Quillmoor Control of this session, whatever file it runs, is asked to close as its close button
rem does, the file is replaced, and the closed tool is started again from the new file as the user it ran
rem as (qc-helper.exe replace). A tool that cannot be so (another session's, or one whose user's rights
rem this account cannot take) keeps running: its file is renamed aside and the new one starts at that
rem user's next logon. "Already installed" means the same bytes.
rem One run at a time per scope (qc-helper.exe lock): a second run waits a few seconds for the first and
rem then changes nothing. A first install, or one that found no tool in this session, starts the installed
rem file for the desktop's user; "already installed" still closes a tool of this session that runs another
rem file and starts the installed one (qc-helper.exe restart).
rem Exit codes: 0 installed or already installed, 1 failed (nothing half made), 2 wrong arguments,
rem 3 installed, but an earlier version runs on until a user's next logon, 4 installed, but the tool
rem closed for it could not be started again: no tool runs now, 5 the new file is installed, but it could
rem not be registered to start at logon.
rem This file is saved in code page 949 with CRLF line ends: cmd on a Korean Windows reads a batch file in
rem that code page, so the messages need no code page switch. Every command word stays ASCII.
setlocal EnableExtensions DisableDelayedExpansion

rem The script's own full path between the quotes of a command line, as the Explorer check looks for it.
set "QC_SELF=?%~f0?"

set "QC_SOURCE=%~dp0QuillmoorControl.exe"
set "QC_HELPER=%~dp0qc-helper.exe"
rem reg.exe by its full path, so that no reg.cmd or reg.exe in the current folder runs in its place.
set "QC_REG=%SystemRoot%\System32\reg.exe"
set "QC_VALUE=QuillmoorControl"
set "QC_MADE_DIR=0"
set "QC_HAD_TARGET=0"
set "QC_SAME=0"
set "QC_ORDER="
set "QC_OLD_VERSION="
set "QC_DONE=0"
set "QC_LOCKED=0"
set "QC_NOTE_WAITING=1"
rem The script the operator ran, for the lines that ask to run it again; install-all-users.cmd sets
rem QC_WRAPPER to its own name.
set "QC_RAN=install.cmd"
if /i "%~1"=="/all" set "QC_RAN=install.cmd /all"
if /i "%~1"=="/all" if defined QC_WRAPPER set "QC_RAN=%QC_WRAPPER%"
rem Shown for a file whose version resource names no version.
set "QC_UNKNOWN=알 수 없는"
rem Shown for a tool whose user could not be told.
set "QC_SOMEONE=다른 사용자"

call :install %*
set "QC_RESULT=%errorlevel%"
if "%QC_LOCKED%"=="1" del /f /q "%QC_LOCK%" >nul 2>&1
call :pause_if_started_from_explorer
exit /b %QC_RESULT%

:install
if "%~1"=="" goto scope_user
if /i not "%~1"=="/all" goto usage
if not "%~2"=="" goto usage
goto scope_all

:usage
echo 사용법: install.cmd [/all]
echo   /all 없이: 지금 로그온한 사용자에게 설치합니다 (관리자 권한 필요 없음).
echo   /all: 이 PC의 모든 사용자에게 설치합니다 (관리자 권한 필요).
exit /b 2

:scope_user
set "QC_SCOPE=현재 사용자"
set "QC_KEY=HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
if not defined LOCALAPPDATA goto no_local_app_data
set "QC_DIR=%LOCALAPPDATA%\Programs\Quillmoor Control"
set "QC_LOCK=%LOCALAPPDATA%\QuillmoorControl.setup.lock"
call :all_users_folder
set "QC_OTHER=%QC_ALL_DIR%\QuillmoorControl.exe"
goto scope_ready

:scope_all
set "QC_SCOPE=모든 사용자"
set "QC_KEY=HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
call :all_users_folder
set "QC_DIR=%QC_ALL_DIR%"
set "QC_LOCK=%ProgramData%\QuillmoorControl.setup.lock"
if not defined ProgramData set "QC_LOCK=%QC_ALL_DIR%.setup.lock"
set "QC_OTHER="
if defined LOCALAPPDATA set "QC_OTHER=%LOCALAPPDATA%\Programs\Quillmoor Control\QuillmoorControl.exe"
goto scope_ready

:all_users_folder
rem A 32-bit cmd sees the 32-bit Program Files in ProgramFiles; the tool is a 64-bit program.
set "QC_PROGRAMS=%ProgramW6432%"
if not defined ProgramW6432 set "QC_PROGRAMS=%ProgramFiles%"
set "QC_ALL_DIR=%QC_PROGRAMS%\Quillmoor Control"
exit /b 0

:scope_ready
set "QC_TARGET=%QC_DIR%\QuillmoorControl.exe"
rem Each run's temporary copy is its own.
set "QC_PARTIAL=%QC_DIR%\QuillmoorControl.exe.%RANDOM%%RANDOM%.new"
call :inspect_source
if not "%QC_SOURCE_ATTR:~0,1%"=="-" goto no_source
if not exist "%QC_HELPER%" goto no_helper
rem Run elevated with another administrator's password, a current user's installation would go into that
rem account's profile, not the desktop user's.
if "%QC_KEY:~0,4%"=="HKCU" "%QC_HELPER%" desktop >nul 2>&1
if "%QC_KEY:~0,4%"=="HKCU" if errorlevel 1 goto other_account
"%QC_HELPER%" lock "%QC_LOCK%" >nul 2>&1
set "QC_EXIT=%errorlevel%"
if "%QC_EXIT%"=="1" goto busy
if "%QC_EXIT%"=="0" set "QC_LOCKED=1"
rem Temporary copies of runs that were cut short (their windows closed), now that no other run is on.
if "%QC_LOCKED%"=="1" del /f /q "%QC_DIR%\QuillmoorControl.exe.*.new" "%QC_DIR%\QuillmoorControl.exe.new" >nul 2>&1
rem Copies that an earlier run renamed aside while their programs ran go once those have ended.
"%QC_HELPER%" tidy "%QC_TARGET%" >nul 2>&1

call :read_run_value
call :inspect_target
if "%QC_TARGET_ATTR:~0,1%"=="d" goto replace_failed
if not "%QC_TARGET_ATTR%"=="?" set "QC_HAD_TARGET=1"

rem The installed file counts as this one only when it holds the same bytes.
if "%QC_HAD_TARGET%"=="1" call :compare_bytes "%QC_TARGET%"
if "%QC_SAME%"=="1" if "%QC_REGISTERED%"=="1" goto already_installed
if "%QC_SAME%"=="1" goto register

rem Copy first, under a temporary name, then rename over the installed file: a broken copy never
rem replaces a working one, and nothing is registered before the file is in place.
call :inspect_folder
if "%QC_DIR_ATTR:~0,1%"=="d" goto copy_file
if not "%QC_DIR_ATTR%"=="?" goto no_folder
mkdir "%QC_DIR%" >nul 2>&1
call :inspect_folder
if not "%QC_DIR_ATTR:~0,1%"=="d" goto no_folder
set "QC_MADE_DIR=1"

:copy_file
copy /b /y "%QC_SOURCE%" "%QC_PARTIAL%" >nul 2>&1
if errorlevel 1 goto copy_failed
call :compare_bytes "%QC_PARTIAL%"
if not "%QC_SAME%"=="1" goto copy_failed
if "%QC_HAD_TARGET%"=="1" call :read_version "%QC_TARGET%"
if "%QC_HAD_TARGET%"=="1" set "QC_OLD_VERSION=%QC_VERSION%"
if "%QC_HAD_TARGET%"=="1" call :compare_versions
rem Windows refuses to replace the file of a running program, and a tool started from anywhere else would
rem keep the new one from starting: every tool of this session is closed first.
call :replace
if "%QC_R_RESULT%"=="running" goto still_running
if "%QC_R_RESULT%"=="asking" goto still_asking
if not "%QC_R_RESULT%"=="replaced" goto replace_failed
rem The files decide, not what the helper said.
call :compare_bytes "%QC_TARGET%"
if not "%QC_SAME%"=="1" goto replace_failed
if exist "%QC_PARTIAL%" goto replace_failed
set "QC_DONE=1"

:register
if "%QC_REGISTERED%"=="1" goto installed
rem Delayed expansion hands the path to reg.exe as it is, whatever characters the folder name holds.
setlocal EnableDelayedExpansion
"!QC_REG!" add "!QC_KEY!" /v !QC_VALUE! /t REG_SZ /d "\"!QC_TARGET!\"" /f /reg:64 >nul 2>&1
endlocal & set "QC_RESULT=%errorlevel%"
if not "%QC_RESULT%"=="0" goto register_failed

:installed
call :add_entries add-entries
rem With no tool of this session closed for the replacement, the installed file is started here.
if not defined QC_R_STARTED if not defined QC_R_UNSTARTED call :restart
echo Quillmoor Control을 설치했습니다 (%QC_SCOPE%).
echo   실행 파일: "%QC_TARGET%"
if "%QC_DONE%"=="0" echo   설치된 실행 파일이 이미 같은 파일이어서, 로그온할 때 시작되도록 다시 등록만 했습니다.
if defined QC_OLD_VERSION if "%QC_DONE%"=="1" call :tell_versions
echo 다음 로그온부터 자동으로 시작됩니다.
call :tell_tools
call :tell_other_scope
if "%QC_ENTRIES%"=="0" echo 시작 메뉴 항목과 ‘설치된 앱’ 목록의 항목은 만들지 못했습니다. 설치와 시작 등록은 끝났습니다.
goto installed_exit

:already_installed
rem Nothing to copy; a tool of this session that runs another file still makes way for the installed one.
call :add_entries keep-entries
call :restart
if "%QC_R_RESULT%"=="asking" goto still_asking_installed
if "%QC_R_RESULT%"=="running" goto still_running_installed
echo Quillmoor Control이 이미 설치되어 있습니다 (%QC_SCOPE%). 바꾼 것이 없습니다.
echo   실행 파일: "%QC_TARGET%"
if "%QC_ENTRIES%"=="2" echo   시작 메뉴 항목과 ‘설치된 앱’ 목록의 항목이 없어 그것만 다시 만들었습니다.
if "%QC_ENTRIES%"=="0" echo 시작 메뉴 항목과 ‘설치된 앱’ 목록의 항목은 만들지 못했습니다. 설치와 시작 등록은 끝났습니다.
call :tell_tools
call :tell_other_scope
goto installed_exit

:installed_exit
if defined QC_R_UNSTARTED exit /b 4
if defined QC_R_WAITING exit /b 3
exit /b 0

:still_asking_installed
echo Quillmoor Control이 이미 설치되어 있습니다 (%QC_SCOPE%). 바꾼 것이 없습니다.
echo   실행 파일: "%QC_TARGET%"
echo 다른 파일로 실행 중인 Quillmoor Control 창에 답하지 않은 질문이 열려 있어 그 창을 닫지 않았습니다. 그 질문에 답한 다음 %QC_RAN%를 다시 실행하세요.
exit /b 3

:still_running_installed
echo Quillmoor Control이 이미 설치되어 있습니다 (%QC_SCOPE%). 바꾼 것이 없습니다.
echo   실행 파일: "%QC_TARGET%"
echo 다른 파일로 실행 중인 Quillmoor Control 창이 닫히지 않았습니다. 프로그램 제거가 진행 중이면 끝난 다음 %QC_RAN%를 다시 실행하세요.
call :tell_tools
exit /b 3

:busy
echo 다른 Quillmoor Control 설치나 제거가 진행 중입니다. 아무것도 바꾸지 않았습니다.
echo 그 창의 작업이 끝난 다음 %QC_RAN%를 다시 실행하세요.
exit /b 1

:other_account
echo 이 창은 바탕 화면에 로그온한 사용자가 아닌 다른 계정으로 실행되었습니다. 아무것도 바꾸지 않았습니다.
echo 현재 사용자용 설치는 install.cmd를 관리자 권한 없이 두 번 클릭해 실행하세요. 모든 사용자용 설치는 install-all-users.cmd입니다.
exit /b 1

:no_local_app_data
echo 사용자 프로그램 폴더(LOCALAPPDATA)를 알 수 없어 설치하지 못했습니다.
exit /b 1

:no_source
echo install.cmd와 같은 폴더에 QuillmoorControl.exe가 없습니다. 아무것도 바꾸지 않았습니다.
echo   찾은 위치: "%QC_SOURCE%"
exit /b 1

:no_folder
echo 설치 폴더를 만들지 못했습니다. 아무것도 바꾸지 않았습니다.
echo   설치 폴더: "%QC_DIR%"
call :rights_hint
exit /b 1

:copy_failed
call :discard_copy
echo 실행 파일을 복사하지 못했습니다. 아무것도 바꾸지 않았습니다.
echo   복사할 파일: "%QC_SOURCE%"
echo   설치 폴더: "%QC_DIR%"
call :rights_hint
exit /b 1

:replace_failed
call :discard_copy
echo 설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.
echo 실행 중인 Quillmoor Control 창을 모두 닫은 다음 %QC_RAN%를 다시 실행하세요.
echo   실행 파일: "%QC_TARGET%"
call :rights_hint
call :tell_tools
exit /b 1

:still_running
call :discard_copy
echo 설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.
echo Quillmoor Control 창이 닫히지 않았습니다. 프로그램 제거가 진행 중이면 끝난 다음 %QC_RAN%를 다시 실행하세요.
echo   실행 파일: "%QC_TARGET%"
call :tell_tools
exit /b 1

:still_asking
call :discard_copy
echo 설치된 실행 파일을 바꾸지 못했습니다. 이전 설치는 그대로입니다.
echo Quillmoor Control 창에 답하지 않은 질문이 열려 있습니다. 그 질문에 답한 다음 %QC_RAN%를 다시 실행하세요.
echo   실행 파일: "%QC_TARGET%"
exit /b 1

:register_failed
rem A file this run placed where there was none is taken back. A file this run replaced stays replaced:
rem the earlier one is gone, and the lines say so.
if "%QC_HAD_TARGET%"=="0" del /f /q "%QC_TARGET%" >nul 2>&1
call :discard_copy
echo 시작 항목을 등록하지 못했습니다. 로그온할 때 Quillmoor Control이 시작되지 않습니다.
call :tell_copy_taken_back
if "%QC_HAD_TARGET%%QC_DONE%"=="11" call :tell_new_file_kept
call :rights_hint
call :tell_tools
if "%QC_HAD_TARGET%%QC_DONE%"=="11" exit /b 5
exit /b 1

:tell_new_file_kept
echo 설치된 실행 파일은 새 파일로 바뀌었습니다. %QC_RAN%를 다시 실행하면 시작 항목을 등록합니다.
echo   실행 파일: "%QC_TARGET%"
exit /b 0

:no_helper
echo install.cmd와 같은 폴더에 qc-helper.exe가 없습니다. 아무것도 바꾸지 않았습니다.
echo   찾은 위치: "%QC_HELPER%"
exit /b 1

rem The Start-menu entry and the row in Installed apps, whose remove command runs the copies of remove.cmd
rem and qc-helper.exe that the helper puts beside the installed file: %1 is add-entries (made again) or
rem keep-entries (made only when one is missing; an installation left as it was is only read).
rem QC_ENTRIES: 1 in place, 2 made because one was missing, 0 not made (the helper takes away what it
rem made); the installation stands either way.
:add_entries
set "QC_ENTRY_SCOPE=user"
if "%QC_KEY:~0,4%"=="HKLM" set "QC_ENTRY_SCOPE=all"
"%QC_HELPER%" %1 %QC_ENTRY_SCOPE% "%QC_TARGET%" >nul 2>&1
set "QC_EXIT=%errorlevel%"
set "QC_ENTRIES=0"
if "%QC_EXIT%"=="0" set "QC_ENTRIES=1"
if "%QC_EXIT%"=="2" set "QC_ENTRIES=2"
exit /b 0

rem QC_SAME: 1 when the file %1 holds the same bytes as the packaged one, else 0.
:compare_bytes
set "QC_SAME=0"
"%QC_HELPER%" same "%QC_SOURCE%" "%~1" >nul 2>&1
if not errorlevel 1 set "QC_SAME=1"
exit /b 0

rem QC_ORDER: "newer", "older" or "same" for the packaged version against the installed one; empty when
rem either file names no version.
:compare_versions
set "QC_ORDER="
"%QC_HELPER%" order "%QC_SOURCE%" "%QC_TARGET%" >nul 2>&1
set "QC_EXIT=%errorlevel%"
if "%QC_EXIT%"=="0" set "QC_ORDER=same"
if "%QC_EXIT%"=="1" set "QC_ORDER=older"
if "%QC_EXIT%"=="2" set "QC_ORDER=newer"
exit /b 0

rem The helper closes the tools, moves the copy into place and starts the closed tools again, in one run,
rem for it holds their users' tokens in between. It prints "WORD VALUE" lines: QC_R_RESULT "replaced",
rem "running", "asking" or "failed" (empty when the helper said nothing); QC_R_STARTED, QC_R_UNSTARTED
rem and QC_R_WAITING the user of a tool started again, closed and not started again, or left running.
:replace
set "QC_R_RESULT="
set "QC_R_STARTED="
set "QC_R_UNSTARTED="
set "QC_R_WAITING="
set "QC_R_OPENED="
set "QC_R_UNOPENED="
for /f "tokens=1,*" %%A in ('""%%QC_HELPER%%" replace "%%QC_PARTIAL%%" "%%QC_TARGET%%""') do call :note "%%A" "%%B"
exit /b 0

rem The same for the installed file as it is (qc-helper.exe restart): a tool of this session that runs
rem another file is closed and the installed file started in its place, or for the desktop's user when no
rem tool runs here. Its "waiting" lines are those replace has given already, and are left out then.
:restart
set "QC_R_RESULT="
set "QC_R_OPENED="
set "QC_R_UNOPENED="
set "QC_NOTE_WAITING=1"
if defined QC_R_WAITING set "QC_NOTE_WAITING=0"
for /f "tokens=1,*" %%A in ('""%%QC_HELPER%%" restart "%%QC_TARGET%%""') do call :note "%%A" "%%B"
set "QC_NOTE_WAITING=1"
exit /b 0

rem One line of the helper: "result WORD", or "WORD USER", the user appended to QC_R_WORD, names apart by
rem commas, so that several users' tools are each named.
:note
if "%~1"=="result" set "QC_R_RESULT=%~2"
if "%~1"=="result" exit /b 0
if "%~1%QC_NOTE_WAITING%"=="waiting0" exit /b 0
set "QC_WHO=사용자 %~2"
if "%~2"=="?" set "QC_WHO=%QC_SOMEONE%"
call set "QC_LIST=%%QC_R_%~1%%"
if defined QC_LIST set "QC_R_%~1=%QC_LIST%, %QC_WHO%"
if not defined QC_LIST set "QC_R_%~1=%QC_WHO%"
exit /b 0

rem QC_VERSION: the product version in the version resource of the file %1, QC_UNKNOWN without one.
:read_version
set "QC_VERSION="
rem The paths are expanded by the cmd that for /f starts, inside its quotes: expanded here, a & or ( in a
rem folder name would break the command apart.
set "QC_FILE=%~1"
for /f "delims=" %%V in ('""%%QC_HELPER%%" version "%%QC_FILE%%""') do set "QC_VERSION=%%V"
if not defined QC_VERSION set "QC_VERSION=%QC_UNKNOWN%"
exit /b 0

rem Wine's cmd reads parentheses in an echo that follows an if as a block of its own: each message
rem with them is echoed on a line of its own.
:tell_versions
call :read_version "%QC_TARGET%"
if "%QC_ORDER%"=="older" goto tell_older
if "%QC_ORDER%%QC_OLD_VERSION%"=="same%QC_VERSION%" goto tell_same_version
echo %QC_OLD_VERSION% 버전을 %QC_VERSION% 버전으로 바꿨습니다.
exit /b 0

:tell_older
echo %QC_OLD_VERSION% 버전을 그보다 이전 버전인 %QC_VERSION% 버전으로 바꿨습니다.
exit /b 0

:tell_same_version
echo 버전은 %QC_VERSION% 그대로이고, 같은 버전의 다른 파일(예: 서명한 파일)로 바꿨습니다.
exit /b 0

rem What became of each tool the replacement concerned. QC_R_RESULT "replaced" or "restarted": the
rem installed file is the one to run now.
:tell_tools
set "QC_IN_PLACE=0"
if "%QC_R_RESULT%"=="replaced" set "QC_IN_PLACE=1"
if "%QC_R_RESULT%"=="restarted" set "QC_IN_PLACE=1"
if defined QC_R_STARTED call :tell_started
if defined QC_R_UNSTARTED call :tell_unstarted
if defined QC_R_WAITING call :tell_waiting
if defined QC_R_OPENED call :tell_opened
if defined QC_R_UNOPENED echo 설치한 Quillmoor Control을 지금 시작하지 못했습니다. 다음 로그온부터 시작됩니다.
exit /b 0

:tell_opened
echo 설치한 Quillmoor Control을 시작했습니다 (%QC_R_OPENED%).
exit /b 0

:tell_started
if not "%QC_IN_PLACE%"=="1" goto tell_started_as_before
echo 실행 중이던 Quillmoor Control을 닫았다가 새로 설치한 파일로 다시 시작했습니다 (%QC_R_STARTED%).
exit /b 0

:tell_started_as_before
echo 닫았던 Quillmoor Control을 원래대로 다시 시작했습니다 (%QC_R_STARTED%).
exit /b 0

:tell_unstarted
if not "%QC_IN_PLACE%"=="1" goto tell_unstarted_as_before
echo 실행 중이던 Quillmoor Control을 닫았지만 다시 시작하지 못해, 지금은 실행 중인 Quillmoor Control이 없습니다 (%QC_R_UNSTARTED%). 새 버전은 다음 로그온부터 시작되고, 지금 시작하려면 설치된 실행 파일을 두 번 클릭하세요.
exit /b 0

:tell_unstarted_as_before
echo 닫았던 Quillmoor Control을 다시 시작하지 못해, 지금은 실행 중인 Quillmoor Control이 없습니다 (%QC_R_UNSTARTED%). 이전 버전이 다음 로그온부터 다시 시작됩니다.
exit /b 0

:tell_waiting
echo %QC_R_WAITING%의 Quillmoor Control은 닫았다가 그 사용자로 다시 시작할 수 없어 이전 버전 그대로 두었습니다. 새 버전은 %QC_R_WAITING%의 다음 로그온부터 시작됩니다.
exit /b 0

rem One line when the other scope holds an installation too: at logon both start, and the one that starts
rem first is the one that runs.
:tell_other_scope
if not defined QC_OTHER exit /b 0
set "QC_OTHER_ATTR="
for %%F in ("%QC_OTHER%") do set "QC_OTHER_ATTR=%%~aF"
if not "%QC_OTHER_ATTR:~0,1%"=="-" exit /b 0
rem The same version in both says nothing: whichever starts, that version runs.
"%QC_HELPER%" order "%QC_OTHER%" "%QC_TARGET%" >nul 2>&1
if not errorlevel 1 exit /b 0
call :read_version "%QC_TARGET%"
set "QC_THIS_VERSION=%QC_VERSION%"
call :read_version "%QC_OTHER%"
if "%QC_KEY:~0,4%"=="HKCU" echo 모든 사용자용으로도 Quillmoor Control %QC_VERSION% 버전이 설치되어 있어, 다음 로그온부터 %QC_VERSION% 버전과 %QC_THIS_VERSION% 버전이 함께 시작되고 그중 새 버전이 남습니다. 모든 사용자용 설치도 %QC_THIS_VERSION% 버전으로 맞추려면 이 폴더의 install-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 실행’하세요.
if "%QC_KEY:~0,4%"=="HKLM" echo 현재 사용자용으로도 Quillmoor Control %QC_VERSION% 버전이 설치되어 있어, 이 사용자가 다음에 로그온할 때 %QC_VERSION% 버전과 %QC_THIS_VERSION% 버전이 함께 시작되고 그중 새 버전이 남습니다. 현재 사용자용 설치도 %QC_THIS_VERSION% 버전으로 맞추려면 그 사용자로 로그온해 이 폴더의 install.cmd를 두 번 클릭하세요.
exit /b 0

:tell_copy_taken_back
if not "%QC_HAD_TARGET%"=="0" exit /b 0
echo 복사한 실행 파일은 다시 지웠습니다.
exit /b 0

:rights_hint
if not "%QC_KEY:~0,4%"=="HKLM" exit /b 0
rem Only when rights were the reason: with the rights to write the HKLM Run key, they were not.
"%QC_REG%" add "HKLM\Software\Microsoft\Windows\CurrentVersion\Run" /f /reg:64 >nul 2>&1
if not errorlevel 1 exit /b 0
echo 모든 사용자용 설치(/all)에는 관리자 권한이 필요합니다. 명령 프롬프트를 ‘관리자 권한으로 실행’으로 열었는지 확인하세요.
exit /b 0

rem Removes the temporary copy, and the installation folder when this run made it and it is empty.
:discard_copy
set "QC_PARTIAL_ATTR="
for %%F in ("%QC_PARTIAL%") do set "QC_PARTIAL_ATTR=%%~aF"
if not defined QC_PARTIAL_ATTR set "QC_PARTIAL_ATTR=?"
rem del given a folder would empty it: only a file is deleted.
if "%QC_PARTIAL_ATTR:~0,1%"=="-" del /f /q "%QC_PARTIAL%" >nul 2>&1
if "%QC_MADE_DIR%"=="1" rd "%QC_DIR%" >nul 2>&1
exit /b 0

rem QC_..._ATTR: "d..." for a folder, "-..." for a file, "?" when the name does not exist.
:inspect_source
set "QC_SOURCE_ATTR="
for %%F in ("%QC_SOURCE%") do set "QC_SOURCE_ATTR=%%~aF"
if not defined QC_SOURCE_ATTR set "QC_SOURCE_ATTR=?"
exit /b 0

:inspect_target
set "QC_TARGET_ATTR="
for %%F in ("%QC_TARGET%") do set "QC_TARGET_ATTR=%%~aF"
if not defined QC_TARGET_ATTR set "QC_TARGET_ATTR=?"
exit /b 0

:inspect_folder
set "QC_DIR_ATTR="
for %%F in ("%QC_DIR%") do set "QC_DIR_ATTR=%%~aF"
if not defined QC_DIR_ATTR set "QC_DIR_ATTR=?"
exit /b 0

rem QC_CURRENT: the data of the Run value, empty when there is none; QC_REGISTERED: 1 when it is the
rem quoted path of QC_TARGET. The expected data is read back through a command's output too, so that
rem both texts are decoded alike; double quotes are compared as "?" (no path holds one), inside quotes.
:read_run_value
set "QC_CURRENT="
set "QC_EXPECTED="
set "QC_REGISTERED=0"
for /f "tokens=1,2,*" %%A in ('""%QC_REG%" query "%QC_KEY%" /v %QC_VALUE% /reg:64 2>nul"') do if /i "%%A"=="%QC_VALUE%" set "QC_CURRENT=%%C"
if not defined QC_CURRENT exit /b 0
for /f "delims=" %%A in ('echo "%QC_TARGET%"') do set "QC_EXPECTED=%%A"
set "QC_CURRENT_MASKED=%QC_CURRENT:"=?%"
set "QC_EXPECTED_MASKED=%QC_EXPECTED:"=?%"
if "%QC_CURRENT_MASKED%"=="%QC_EXPECTED_MASKED%" set "QC_REGISTERED=1"
exit /b 0

rem Started from Explorer, the script runs in a window of its own that closes the moment the script
rem ends, before anyone has read what it said. A double-click runs it as
rem   C:\Windows\system32\cmd.exe /c ""<full path of the script>" "
rem and Run as administrator as  C:\Windows\System32\cmd.exe /C "<full path of the script>" .
rem So the script waits for a key only when %CMDCMDLINE% holds /c and its own quoted full path, and its
rem input is a console: timeout.exe refuses input that is not one (NUL, a pipe, a file) with exit code 1.
rem Typed into an open console window, CMDCMDLINE is that window's cmd, without this script's path; run
rem by another script (as install-all-users.cmd runs install.cmd) the path is another's; run by a program
rem or a scheduled task the input is NUL or a pipe. In none of these cases does the script wait. Wine's cmd
rem has no CMDCMDLINE of its own and no timeout.exe: there the script never waits.
:pause_if_started_from_explorer
rem The quotes become "?", so that no & or ( in a folder name is read as a command.
set "QC_LINE=%CMDCMDLINE:"=?%"
rem Without any CMDCMDLINE the line above leaves a quote behind.
set "QC_LINE=%QC_LINE:"=?%"
call set "QC_REST=%%QC_LINE:%QC_SELF%=%%"
if "%QC_REST%"=="%QC_LINE%" exit /b 0
set "QC_REST=%QC_LINE:/c =%"
if "%QC_REST%"=="%QC_LINE%" exit /b 0
"%SystemRoot%\System32\timeout.exe" /t 0 >nul 2>&1
if errorlevel 1 exit /b 0
echo.
pause
exit /b 0
