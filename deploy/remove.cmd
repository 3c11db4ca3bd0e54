@echo off
rem Quillmoor Control: undoes what install.cmd made for the same scope, and nothing else.
rem   remove.cmd        the signed-in user: the HKCU Run value, %LOCALAPPDATA%\Programs\Quillmoor Control
rem   remove.cmd /all   every user of this PC (administrator): the HKLM Run value, %ProgramFiles%\Quillmoor Control
rem A double-click runs it for the signed-in user; remove-all-users.cmd, started with Run as administrator,
rem runs it with /all. It works from any current folder. A tool of this session that runs the installed
rem file is asked to close, as its close button does, before the file is deleted (qc-helper.exe close).
rem One run of install.cmd or remove.cmd at a time per scope (qc-helper.exe lock). Every path deletes the
rem copies an upgrade renamed aside whose programs have ended, and names the users whose tools still run one.
rem Exit codes: 0 removed or nothing installed, 1 failed (nothing half made), 2 wrong arguments.
rem This file is saved in code page 949 with CRLF line ends: cmd on a Korean Windows reads a batch file in
rem that code page, so the messages need no code page switch. Every command word stays ASCII.
setlocal EnableExtensions DisableDelayedExpansion

rem The script's own full path between the quotes of a command line, as the Explorer check looks for it.
set "QC_SELF=?%~f0?"

rem reg.exe by its full path, so that no reg.cmd or reg.exe in the current folder runs in its place.
set "QC_REG=%SystemRoot%\System32\reg.exe"
set "QC_VALUE=QuillmoorControl"
set "QC_HELPER=%~dp0qc-helper.exe"
set "QC_CLOSE="
set "QC_LOCKED=0"
set "QC_KEPT="
rem Shown for a tool whose user could not be told.
set "QC_SOMEONE=다른 사용자"
rem The script the operator ran, for the lines that ask to run it again; remove-all-users.cmd sets
rem QC_WRAPPER to its own name.
set "QC_RAN=remove.cmd"
if /i "%~1"=="/all" set "QC_RAN=remove.cmd /all"
if /i "%~1"=="/all" if defined QC_WRAPPER set "QC_RAN=%QC_WRAPPER%"

call :remove %*
set "QC_RESULT=%errorlevel%"
if "%QC_LOCKED%"=="1" del /f /q "%QC_LOCK%" >nul 2>&1
call :pause_if_started_from_explorer
exit /b %QC_RESULT%

:remove
if "%~1"=="" goto scope_user
if /i not "%~1"=="/all" goto usage
if not "%~2"=="" goto usage
goto scope_all

:usage
echo 사용법: remove.cmd [/all]
echo   /all 없이: 지금 로그온한 사용자의 설치를 지웁니다 (관리자 권한 필요 없음).
echo   /all: 이 PC의 모든 사용자용 설치를 지웁니다 (관리자 권한 필요).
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
set "QC_PARTIAL=%QC_DIR%\QuillmoorControl.exe.new"
if not exist "%QC_HELPER%" goto helper_checked
rem Run elevated with another administrator's password, the current user's scope would be that account's.
if "%QC_KEY:~0,4%"=="HKCU" "%QC_HELPER%" desktop >nul 2>&1
if "%QC_KEY:~0,4%"=="HKCU" if errorlevel 1 goto other_account
"%QC_HELPER%" lock "%QC_LOCK%" >nul 2>&1
set "QC_EXIT=%errorlevel%"
if "%QC_EXIT%"=="1" goto busy
if "%QC_EXIT%"=="0" set "QC_LOCKED=1"
:helper_checked

rem Only the value that install.cmd writes for this scope is ours: a QuillmoorControl value that points
rem elsewhere was made by someone else and stays.
call :read_run_value
set "QC_FOREIGN=0"
if defined QC_CURRENT if "%QC_REGISTERED%"=="0" set "QC_FOREIGN=1"
call :inspect_files
if "%QC_REGISTERED%%QC_HAS_FILES%"=="00" goto not_installed

rem Unregister first, delete after: a start-up entry never points at a missing file.
if "%QC_REGISTERED%"=="0" goto delete_files
"%QC_REG%" delete "%QC_KEY%" /v %QC_VALUE% /f /reg:64 >nul 2>&1
if errorlevel 1 goto unregister_failed
call :read_run_value
if defined QC_CURRENT goto unregister_failed

:delete_files
call :remove_entries
if errorlevel 1 goto entries_failed
rem Windows refuses to delete the file of a running program: the tool that runs it is closed first.
if "%QC_TARGET_ATTR:~0,1%"=="-" call :close_running
rem del given a folder would empty it: only files are deleted, and the files decide, not the exit code.
if "%QC_TARGET_ATTR:~0,1%"=="-" del /f /q "%QC_TARGET%" >nul 2>&1
if "%QC_PARTIAL_ATTR:~0,1%"=="-" del /f /q "%QC_PARTIAL%" >nul 2>&1
if exist "%QC_DIR%\QuillmoorControl.exe.*.new" del /f /q "%QC_DIR%\QuillmoorControl.exe.*.new" >nul 2>&1
call :tidy
call :inspect_files
if "%QC_HAS_FILES%"=="1" goto delete_failed
rem rd without /s removes the folder only when it is empty: what others put there stays.
rd "%QC_DIR%" >nul 2>&1

echo Quillmoor Control을 제거했습니다 (%QC_SCOPE%). 다음 로그온부터 시작되지 않습니다.
if "%QC_CLOSE%"=="closed" echo 실행 중이던 Quillmoor Control을 닫았습니다.
call :tell_kept
call :tell_folder_kept
if "%QC_FOREIGN%"=="1" call :tell_foreign
call :tell_other_scope
exit /b 0

:not_installed
rem Copies an upgrade renamed aside are left from an installation removed while another session's tool ran.
call :tidy
rd "%QC_DIR%" >nul 2>&1
echo Quillmoor Control이 설치되어 있지 않습니다 (%QC_SCOPE%). 바꾼 것이 없습니다.
if "%QC_FOREIGN%"=="1" call :tell_foreign
call :tell_kept
call :tell_folder_kept
exit /b 0

:busy
echo 다른 Quillmoor Control 설치나 제거가 진행 중입니다. 아무것도 바꾸지 않았습니다.
echo 그 창의 작업이 끝난 다음 %QC_RAN%를 다시 실행하세요.
exit /b 1

:other_account
echo 이 창은 바탕 화면에 로그온한 사용자가 아닌 다른 계정으로 실행되었습니다. 아무것도 바꾸지 않았습니다.
echo 현재 사용자용 제거는 remove.cmd를 관리자 권한 없이 두 번 클릭해 실행하세요. 모든 사용자용 제거는 remove-all-users.cmd입니다.
exit /b 1

rem Deletes the copies an upgrade renamed aside while their programs ran, once those have ended;
rem QC_KEPT: the users whose tools still run one, names apart by commas.
:tidy
set "QC_KEPT="
if not exist "%QC_HELPER%" exit /b 0
for /f "tokens=1,*" %%A in ('""%%QC_HELPER%%" tidy "%%QC_TARGET%%""') do call :note_kept "%%A" "%%B"
exit /b 0

:note_kept
if not "%~1"=="kept" exit /b 0
set "QC_WHO=사용자 %~2"
if "%~2"=="?" set "QC_WHO=%QC_SOMEONE%"
if defined QC_KEPT set "QC_KEPT=%QC_KEPT%, %QC_WHO%"
if not defined QC_KEPT set "QC_KEPT=%QC_WHO%"
exit /b 0

:tell_kept
if not defined QC_KEPT exit /b 0
echo %QC_KEPT%의 Quillmoor Control이 다른 세션에서 아직 이전 실행 파일로 실행 중이라 그 파일은 지우지 못했습니다. 그 사용자가 로그오프한 다음 %QC_RAN%를 다시 실행하세요.
exit /b 0

:no_local_app_data
echo 사용자 프로그램 폴더(LOCALAPPDATA)를 알 수 없어 제거하지 못했습니다.
exit /b 1

:unregister_failed
echo 시작 항목을 지우지 못했습니다. 아무것도 지우지 않았습니다.
call :rights_hint
exit /b 1

:entries_failed
echo 시작 메뉴 항목이나 ‘설치된 앱’ 목록의 항목을 지우지 못했습니다. 실행 파일은 지우지 않았습니다.
call :rights_hint
exit /b 1

:delete_failed
echo 시작 항목은 지웠지만 실행 파일을 지우지 못했습니다.
call :tell_why_not_closed
echo   실행 파일: "%QC_TARGET%"
call :rights_hint
exit /b 1

:tell_why_not_closed
if "%QC_CLOSE%"=="running" echo Quillmoor Control 창이 닫히지 않았습니다. 프로그램 제거가 진행 중이면 끝난 다음 %QC_RAN%를 다시 실행하세요.
if "%QC_CLOSE%"=="asking" echo Quillmoor Control 창에 답하지 않은 질문이 열려 있습니다. 그 질문에 답한 다음 %QC_RAN%를 다시 실행하세요.
if "%QC_CLOSE%"=="elsewhere" echo 다른 사용자가 로그온한 채로 Quillmoor Control을 쓰고 있습니다. 그 사용자가 로그오프한 다음 %QC_RAN%를 다시 실행하세요.
if "%QC_CLOSE%"=="closed" echo 실행 중인 Quillmoor Control 창을 모두 닫은 다음 %QC_RAN%를 다시 실행하세요.
if "%QC_CLOSE%"=="none" echo 실행 중인 Quillmoor Control 창을 모두 닫은 다음 %QC_RAN%를 다시 실행하세요.
if "%QC_CLOSE%"=="" echo 실행 중인 Quillmoor Control 창을 모두 닫은 다음 %QC_RAN%를 다시 실행하세요.
exit /b 0

rem The Start-menu entry and the row in Installed apps go with the Run value, before the files, and with
rem them the copies of remove.cmd and qc-helper.exe beside the installed file. Exit code 1 when one of
rem them is left.
:remove_entries
if not exist "%QC_HELPER%" exit /b 0
set "QC_ENTRY_SCOPE=user"
if "%QC_KEY:~0,4%"=="HKLM" set "QC_ENTRY_SCOPE=all"
"%QC_HELPER%" remove-entries %QC_ENTRY_SCOPE% "%QC_TARGET%" >nul 2>&1
if errorlevel 1 exit /b 1
exit /b 0

rem QC_CLOSE, from the helper's exit code: "none" when nothing ran the installed file, "closed" when the
rem tool that ran it in this session was asked to close and has ended, "running" when it was asked and
rem still runs (its own question during an uninstall run answered No), "asking" when it shows a question
rem (nothing was asked of it), "elsewhere" when another session runs it; empty when the helper is missing
rem or could not tell.
:close_running
set "QC_CLOSE="
if not exist "%QC_HELPER%" exit /b 0
"%QC_HELPER%" close "%QC_TARGET%" >nul 2>&1
set "QC_EXIT=%errorlevel%"
if "%QC_EXIT%"=="0" set "QC_CLOSE=none"
if "%QC_EXIT%"=="1" set "QC_CLOSE=running"
if "%QC_EXIT%"=="2" set "QC_CLOSE=elsewhere"
if "%QC_EXIT%"=="3" set "QC_CLOSE=asking"
if "%QC_EXIT%"=="4" set "QC_CLOSE=closed"
exit /b 0

:rights_hint
if not "%QC_KEY:~0,4%"=="HKLM" exit /b 0
rem Only when rights were the reason: with the rights to write the HKLM Run key, they were not.
"%QC_REG%" add "HKLM\Software\Microsoft\Windows\CurrentVersion\Run" /f /reg:64 >nul 2>&1
if not errorlevel 1 exit /b 0
echo 모든 사용자용 제거(/all)에는 관리자 권한이 필요합니다. 명령 프롬프트를 ‘관리자 권한으로 실행’으로 열었는지 확인하세요.
exit /b 0

:tell_folder_kept
call :inspect_folder
if not "%QC_DIR_ATTR:~0,1%"=="d" exit /b 0
rem Wine's cmd reads parentheses in an echo that follows an if as a block of its own.
if defined QC_KEPT goto tell_folder_kept_for_old
echo 설치 폴더에 다른 파일이 있어 폴더는 남겨 두었습니다: "%QC_DIR%"
exit /b 0

:tell_folder_kept_for_old
echo 지우지 못한 이전 실행 파일이 있어 폴더는 남겨 두었습니다: "%QC_DIR%"
exit /b 0

:tell_foreign
echo 로그온할 때 시작되는 항목 %QC_VALUE%은(는) 다른 위치를 가리키므로 install.cmd가 만든 것이 아닙니다. 그대로 두었습니다.
exit /b 0

rem The other scope's installation still starts at logon: one line says so.
:tell_other_scope
if not defined QC_OTHER exit /b 0
set "QC_OTHER_ATTR="
for %%F in ("%QC_OTHER%") do set "QC_OTHER_ATTR=%%~aF"
if not "%QC_OTHER_ATTR:~0,1%"=="-" exit /b 0
if "%QC_KEY:~0,4%"=="HKCU" echo 모든 사용자용 설치는 남아 있어 로그온할 때 계속 시작됩니다. 그것도 지우려면 remove-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 실행’하세요.
if "%QC_KEY:~0,4%"=="HKLM" echo 현재 사용자용 설치는 남아 있어 이 사용자가 로그온할 때 계속 시작됩니다. 그것도 지우려면 remove.cmd를 두 번 클릭하세요.
exit /b 0

rem QC_..._ATTR: "d..." for a folder, "-..." for a file, "?" when the name does not exist. QC_HAS_FILES
rem is 1 while the installed file or a temporary copy of an interrupted install is there.
:inspect_files
set "QC_TARGET_ATTR="
set "QC_PARTIAL_ATTR="
for %%F in ("%QC_TARGET%") do set "QC_TARGET_ATTR=%%~aF"
for %%F in ("%QC_PARTIAL%") do set "QC_PARTIAL_ATTR=%%~aF"
if not defined QC_TARGET_ATTR set "QC_TARGET_ATTR=?"
if not defined QC_PARTIAL_ATTR set "QC_PARTIAL_ATTR=?"
set "QC_HAS_FILES=0"
if "%QC_TARGET_ATTR:~0,1%"=="-" set "QC_HAS_FILES=1"
if "%QC_PARTIAL_ATTR:~0,1%"=="-" set "QC_HAS_FILES=1"
rem Each install run's temporary copy has a name of its own.
if exist "%QC_DIR%\QuillmoorControl.exe.*.new" set "QC_HAS_FILES=1"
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
