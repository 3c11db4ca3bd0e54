#!/usr/bin/env bash
# Builds the tool and starts it under Wine, in a private prefix kept between runs (build/wine-prefix,
# never ~/.wine), with "Malgun Gothic" replaced by a Korean font and the fonts Wine's own window frames
# need (tools/wine-desktop.reg). It builds only what running needs: the tool, and for
# --readme-screenshot the stand-in launcher (tools/test.sh builds and runs the tests).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
desktop_size=800x500

# Inside the Wine environment: four stand-in launchers (two GameHub, one PromotionHub, one Netplay) for
# the tool to end at its start.
start_launchers() {
  for launcher in GameHub/GameHub.exe "GameHub/Game Hub.exe" PromotionHub/PromotionHub.exe Netplay/Netplay.exe; do
    path="$WINEPREFIX/drive_c/Games/$launcher"
    mkdir -p "$(dirname "$path")"
    cp "$root/build/bin/qc_waiter.exe" "$path"
    wine "C:\\Games\\$(echo "$launcher" | tr / '\\')" >/dev/null 2>&1 </dev/null &
  done
  # Until all four are in the process list.
  for _ in $(seq 1 50); do
    # Wine names each process by its Windows path in the Linux process list.
    [ "$(pgrep -fc '^C:\\Games\\' || true)" -ge 4 ] && return 0
    sleep 0.2
  done
  echo "the stand-in launchers did not start" >&2
  return 1
}

# Inside the Wine environment: start the tool in a Wine desktop, wait until its window has been drawn and
# stays the same, save the window (the desktop trimmed away), close the tool.
take_screenshot() {
  shot=$1
  exe_windows=$(winepath -w "$root/build/bin/QuillmoorControl.exe")
  wine explorer "/desktop=Quillmoor,$desktop_size" "$exe_windows" >/dev/null 2>&1 </dev/null &
  explorer_pid=$!
  frame=$(mktemp -d "${TMPDIR:-/tmp}/qc-shot.XXXXXX")
  previous=""
  stable=0
  for _ in $(seq 1 60); do
    sleep 0.5
    import -window root -crop "$desktop_size+0+0" +repage "$frame/desktop.png" 2>/dev/null || continue
    # The window is the one thing on the plain desktop: trimming the background leaves exactly the window.
    # Before the window is there, the desktop is all background, and convert warns that nothing is left
    # to trim to; that frame is simply not the one.
    convert "$frame/desktop.png" -trim +repage "$frame/window.png" 2>/dev/null || continue
    width=$(identify -format %w "$frame/window.png")
    [ "$width" -ge 640 ] || continue
    # The signature of the pixels alone: the PNG files themselves differ by their time stamps.
    current=$(identify -format %# "$frame/window.png")
    if [ "$current" = "$previous" ]; then
      stable=$((stable + 1))
      [ "$stable" -ge 2 ] && break
    else
      stable=0
    fi
    previous=$current
  done
  status=0
  if [ "$stable" -ge 2 ]; then
    mkdir -p "$(dirname "$shot")"
    cp "$frame/window.png" "$shot"
    echo "screenshot: $shot ($(identify -format %wx%h "$shot"))"
  else
    echo "the window did not appear" >&2
    status=1
  fi
  # taskkill without /f asks the window to close, as its close button would. It sees only the windows
  # of its own desktop, so it runs in the tool's; once no such process is left it says so.
  for _ in $(seq 1 20); do
    answer=$(wine explorer "/desktop=Quillmoor,$desktop_size" taskkill /im QuillmoorControl.exe 2>&1 </dev/null || true)
    case "$answer" in *"Could not find"*) break ;; esac
    sleep 0.3
  done
  # The Wine desktop stays without windows; it ends with the wineserver.
  kill "$explorer_pid" 2>/dev/null || true
  rm -rf "$frame"
  return $status
}

import_desktop_fonts() {
  wine regedit /S "$(winepath -w "$here/wine-desktop.reg")" >/dev/null 2>&1 || true
}

usage() {
  cat <<'EOF'
usage: tools/run.sh [SCREENSHOT.png]
       tools/run.sh --readme-screenshot
       tools/run.sh -h | --help
Builds QuillmoorControl.exe and starts it under Wine (prefix build/wine-prefix).
  (no argument)        with a display ($DISPLAY set): the window opens there until it is closed;
                       without one: the window is written to build/screenshot.png and the tool closed
  SCREENSHOT.png       the window is written to this file (a name starting with - as ./-name.png)
  --readme-screenshot  four stand-in launchers run when the tool starts; the window is written to
                       docs/screenshot.png, the README's picture
  -h, --help           this text
EOF
}

# Inner modes, run by this script itself inside tools/with-wine.sh.
case "${1:-}" in
  --show-inside) import_desktop_fonts; wine "$root/build/bin/QuillmoorControl.exe"; exit 0 ;;
  --screenshot-inside) import_desktop_fonts; take_screenshot "$2"; exit $? ;;
  --readme-screenshot-inside) import_desktop_fonts; start_launchers; take_screenshot "$2"; exit $? ;;
esac

mode=--screenshot-inside
shot=$root/build/screenshot.png
targets=QuillmoorControl
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --readme-screenshot)
    mode=--readme-screenshot-inside
    shot=$root/docs/screenshot.png
    targets="QuillmoorControl qc_waiter" ;;
  -*) echo "run.sh: unknown option: $1" >&2; usage >&2; exit 2 ;;
  ?*) shot=$1 ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one argument at most" >&2
  usage >&2
  exit 2
fi
case "$shot" in /*) ;; *) shot="$(pwd)/$shot" ;; esac
cd "$root"
./tools/install-deps.sh
cmake --preset mingw-cross >/dev/null
# shellcheck disable=SC2086 # the target names are words
cmake --build --preset mingw-cross --target $targets
if [ -n "${DISPLAY:-}" ] && [ "$mode" = "--screenshot-inside" ] && [ $# -eq 0 ]; then
  exec ./tools/with-wine.sh --prefix build/wine-prefix --use-display -- "$here/run.sh" --show-inside
fi
exec ./tools/with-wine.sh --prefix build/wine-prefix -- "$here/run.sh" "$mode" "$shot"
