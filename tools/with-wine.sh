#!/usr/bin/env bash
# Runs a command inside a Wine environment of its own: a private prefix (never ~/.wine), a virtual
# display and one persistent wineserver, all stopped again afterwards.
#   tools/with-wine.sh [--prefix DIR] [--use-display] -- command [args...]
# --prefix DIR   keep and reuse the prefix in DIR instead of a throw-away one
# --use-display  use $DISPLAY when it is set instead of a private virtual display
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=""
use_display=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --use-display) use_display=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--prefix DIR] [--use-display] -- command" >&2; exit 2; }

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

xvfb_pid=""
cleanup() {
  status=$?
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
  [ "$throwaway" -eq 1 ] && rm -rf "$prefix"
  rm -rf "$scratch"
  exit $status
}
trap cleanup EXIT INT TERM

if [ "$use_display" -eq 0 ] || [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$scratch/display")"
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
import_reg "$here/wine-tests.reg"
# The drive letters of wine-drives.reg; their types are read when the next server starts.
for drive in n:network o:cdrom r:floppy m:ramdisk; do
  letter=${drive%%:*}
  mkdir -p "$WINEPREFIX/drives/${drive#*:}"
  [ -e "$WINEPREFIX/dosdevices/$letter:" ] || ln -s "../drives/${drive#*:}" "$WINEPREFIX/dosdevices/$letter:"
done
wineserver -w
# One server for the whole run: every later process starts much faster.
wineserver -p
# Let the first program start the desktop and the system services now, with their output discarded;
# started later by a test, they would inherit and hold open the pipes that ctest reads.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
"$@"
