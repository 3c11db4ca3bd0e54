#!/usr/bin/env bash
# Runs a command inside a Wine environment of its own: a private prefix (never ~/.wine), a virtual
# display and one persistent wineserver, all stopped again afterwards.
#   tools/with-wine.sh [--prefix DIR] [--use-display] [--slots N] -- command [args...]
# --prefix DIR   keep and reuse the prefix in DIR instead of a throw-away one
# --use-display  use $DISPLAY when it is set instead of a private virtual display
# --slots N      N Wine environments side by side (throw-away copies of the first prefix, each with its
#                own server and virtual display), for tests run in parallel: tools/wine-emulator.sh
#                starts each program in a free one (QC_WINE_SLOTS names their folder)
# --unmanaged   make every window an unmanaged X window (tools/wine-unmanaged.reg), for test runs on
#                the virtual display, where nothing manages windows anyway
# --keep-desktop EXE  run the Windows program EXE in the background of each environment for the whole
#                run, to hold its desktop open (Wine closes an unused desktop after about a second)
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Every Wine process of the run starts with the kernel's address randomisation off (the personality is
# inherited by everything Wine starts). This Wine (Debian's, without wine64-preloader) runs wine64, a
# fixed-address executable at 0x7d000000, and Linux puts its heap at a random place up to 1 GiB above it;
# for about one start in 5,000 the heap lies under 0x7ffe0000, where Wine must map the shared user data:
# the new process ends at once ("failed to map the shared user data: c0000018"), its CreateProcessW
# fails with ERROR_INTERNAL_ERROR (1359) and cmd calls the program "not recognized". Without
# randomisation the heap always starts right after wine64, far below that address.
no_randomize=0x0040000
if [ $(( 0x$(cat /proc/self/personality) & no_randomize )) -eq 0 ]; then
  if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
    exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
  fi
  echo "with-wine.sh: address randomisation cannot be switched off here (a container without the" \
       "personality system call?): now and then a Windows program will fail to start" >&2
fi
prefix=""
use_display=0
slots=1
keeper=""
unmanaged=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --use-display) use_display=1; shift ;;
    --slots) slots=$2; shift 2 ;;
    --keep-desktop) keeper=$2; shift 2 ;;
    --unmanaged) unmanaged=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--prefix DIR] [--use-display] [--slots N] -- command" >&2; exit 2; }
case "$slots" in ''|*[!0-9]*|0) echo "--slots takes a number from 1" >&2; exit 2 ;; esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-wine.XXXXXX")
throwaway=0
if [ -z "$prefix" ]; then
  prefix="$scratch/prefix"
  throwaway=1
fi
mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd)
export WINEARCH=win64
# The Windows of a PC room is Korean: Wine takes the locale and the ANSI code page (949) from these.
locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8' || { echo "the ko_KR.UTF-8 locale is missing: run tools/install-deps.sh" >&2; exit 1; }
export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
# Without these overrides a new prefix offers to install Mono and Gecko and waits for an answer, and
# every saved shortcut makes Wine add entries to the Linux desktop menus.
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"

xvfb_pids=""
cleanup() {
  status=$?
  for env_file in "$scratch"/slots/*/env; do
    [ -f "$env_file" ] && (. "$env_file" && wineserver -k >/dev/null 2>&1) || true
  done
  wineserver -k >/dev/null 2>&1 || true
  for pid in $xvfb_pids; do kill "$pid" >/dev/null 2>&1 || true; done
  [ "$throwaway" -eq 1 ] && rm -rf "$prefix"
  rm -rf "$scratch"
  exit $status
}
trap cleanup EXIT INT TERM

# Starts a virtual display that writes its number to the file $1; its name is left in started_display.
start_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1" >/dev/null 2>&1 &
  xvfb_pids="$xvfb_pids $!"
  for _ in $(seq 1 100); do [ -s "$1" ] && break; sleep 0.1; done
  [ -s "$1" ] || { echo "Xvfb did not start" >&2; exit 1; }
  started_display=":$(cat "$1")"
}
if [ "$use_display" -eq 0 ] || [ -z "${DISPLAY:-}" ]; then
  start_display "$scratch/display"
  export DISPLAY=$started_display
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# A new prefix links the user's Desktop, Documents, Downloads ... to the Linux home, so a program run
# in it would read and write the developer's own files: make them plain folders of the prefix.
for entry in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$entry" ] && [ -d "$entry" ]; then
    rm -f "$entry" && mkdir -p "$entry"
  fi
done
import_reg() {
  wine regedit /S "$(winepath -w "$1" 2>/dev/null || echo "Z:$1" | tr / '\\')" >/dev/null 2>&1 || true
}
import_reg "$here/wine-fonts.reg"
import_reg "$here/wine-drives.reg"
import_reg "$here/wine-crash.reg"
[ "$unmanaged" -eq 0 ] || import_reg "$here/wine-unmanaged.reg"
# The drive letters of wine-drives.reg; their types are read when the next server starts.
for drive in n:network o:cdrom r:floppy m:ramdisk; do
  letter=${drive%%:*}
  mkdir -p "$WINEPREFIX/drives/${drive#*:}"
  [ -e "$WINEPREFIX/dosdevices/$letter:" ] || ln -s "../drives/${drive#*:}" "$WINEPREFIX/dosdevices/$letter:"
done
wineserver -w

# One server per environment for the whole run: every later process starts much faster. The first
# program starts the desktop and the system services now, with their output discarded; started later
# by a test, they would inherit and hold open the pipes that ctest reads.
start_server() {
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
  if [ -n "$keeper" ]; then
    wine "$keeper" >/dev/null 2>&1 </dev/null &
  fi
}
if [ "$slots" -gt 1 ]; then
  # Each slot is a prefix of its own, so its processes, windows and files are apart from the others'.
  # The copies are made from the finished first prefix while no server runs in it.
  export QC_WINE_SLOTS="$scratch/slots"
  for slot in $(seq 1 "$slots"); do
    folder="$QC_WINE_SLOTS/$slot"
    mkdir -p "$folder"
    slot_prefix=$WINEPREFIX
    slot_display=$DISPLAY
    if [ "$slot" -gt 1 ]; then
      slot_prefix="$folder/prefix"
      cp -a "$WINEPREFIX" "$slot_prefix" &
      copies="${copies:-} $!"
      start_display "$folder/display"
      slot_display=$started_display
    fi
    printf 'WINEPREFIX=%q\nDISPLAY=%q\nexport WINEPREFIX DISPLAY\n' "$slot_prefix" "$slot_display" > "$folder/env"
  done
  # The copies, and then the slots' servers, are made side by side.
  for copy in ${copies:-}; do
    wait "$copy" || { echo "with-wine.sh: a slot's prefix could not be copied" >&2; exit 1; }
  done
  servers=""
  for env_file in "$QC_WINE_SLOTS"/*/env; do
    (. "$env_file" && start_server) &
    servers="$servers $!"
  done
  for server in $servers; do wait "$server"; done
else
  start_server
fi
"$@"
