@echo off
rem Quillmoor Control for every user of this PC: install.cmd /all, for an operator who starts this file with
rem the right mouse button and Run as administrator. Such a start runs in C:\Windows\System32, so
rem install.cmd is found beside this file through %~dp0. Without administrator rights the script says so and
rem changes nothing.
rem Exit codes: those of install.cmd /all; 1 also without administrator rights, 2 with any argument.
rem This file is saved in code page 949 with CRLF line ends, as install.cmd is.
setlocal EnableExtensions DisableDelayedExpansion

rem The script's own full path between the quotes of a command line, as the Explorer check looks for it.
set "QC_SELF=?%~f0?"
rem reg.exe by its full path, so that no reg.cmd or reg.exe in the current folder runs in its place.
set "QC_REG=%SystemRoot%\System32\reg.exe"

call :install_all_users %*
set "QC_RESULT=%errorlevel%"
call :pause_if_started_from_explorer
exit /b %QC_RESULT%

:install_all_users
if not "%~1"=="" goto usage
call :check_administrator
if errorlevel 1 goto not_administrator
rem call expands % and ^ in its command once more: called by a relative name from this folder, the
rem folder's name is never part of it. The script names this one in the lines that ask to run it again.
set "QC_WRAPPER=install-all-users.cmd"
pushd "%~dp0"
call ".\install.cmd" /all
set "QC_CALLED_RESULT=%errorlevel%"
popd
exit /b %QC_CALLED_RESULT%

:usage
echo 사용법: install-all-users.cmd (인수 없음)
echo   마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 실행’을 고르면 이 PC의 모든 사용자용으로 설치합니다.
exit /b 2

:not_administrator
echo 모든 사용자용 설치에는 관리자 권한이 필요합니다. 아무것도 바꾸지 않았습니다.
echo install-all-users.cmd를 마우스 오른쪽 버튼으로 클릭해 ‘관리자 권한으로 실행’을 고르세요.
echo 지금 로그온한 사용자용으로만 설치하려면 install.cmd를 두 번 클릭하세요.
exit /b 1

rem Every user's installation lives in the HKLM Run key, and opening that key for writing is the test:
rem reg add with the key's name alone opens the existing key and writes no value. It is refused (exit
rem code 1) without administrator rights, and to an administrator whose window was not started with Run
rem as administrator (UAC gives such a window a token whose Administrators group only denies). Unlike
rem net session it does not depend on the Server service, which may be switched off.
:check_administrator
"%QC_REG%" add "HKLM\Software\Microsoft\Windows\CurrentVersion\Run" /f /reg:64 >nul 2>&1
if errorlevel 1 exit /b 1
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
