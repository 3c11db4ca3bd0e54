#!/usr/bin/env bash
# The emulator through which ctest starts the Windows test executables. It runs them only inside a
# private Wine prefix, as tools/with-wine.sh sets one up: bare `wine` would use, or create, ~/.wine.
# With several environments side by side (QC_WINE_SLOTS, from `with-wine.sh --slots N`), each program
# runs alone in the first free one, which it holds until it ends.
set -eu
refuse() {
  cat >&2 <<'MESSAGE'
Refusing to run a Windows test without a private Wine prefix (it would use ~/.wine).
Run the tests with   ./tools/test.sh
or, after a build,   ./tools/with-wine.sh -- ctest --preset mingw-cross
MESSAGE
  exit 125
}
private_prefix() {
  [ -n "${WINEPREFIX:-}" ] && [ "$(realpath -m "$WINEPREFIX")" != "$(realpath -m "$HOME/.wine")" ]
}
# The Linux process ids of this prefix's Windows programs that do not run from the Windows folder
# (its services, the desktop and a console host stay), one "pid command line" a line.
windows_programs() {
  python3 - "$WINEPREFIX" <<'PROGRAMS'
import os, sys
wanted = b"WINEPREFIX=" + os.fsencode(sys.argv[1])
for pid in os.listdir("/proc"):
    if not pid.isdigit():
        continue
    try:
        with open("/proc/%s/environ" % pid, "rb") as f:
            if wanted not in f.read().split(b"\0"):
                continue
        # A Windows program is a wine64 process; its command line is the Windows one.
        if not os.path.basename(os.readlink("/proc/%s/exe" % pid)).startswith("wine64"):
            continue
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            line = f.read().replace(b"\0", b" ").strip().decode("utf-8", "replace")
    except OSError:
        continue
    if line and not line.lower().startswith("c:\\windows\\"):
        print(pid, line)
PROGRAMS
}
# Ends (SIGKILL) every such program that was not running before the test executable $2 started ($1,
# the list taken then), and says which.
end_left_over() {
  windows_programs | while read -r pid line; do
    printf '%s\n' "$1" | grep -q "^$pid " && continue
    echo "wine-emulator.sh: $2 left running: $pid $line (ended)" >&2
    kill -9 "$pid" 2>/dev/null || true
  done
}
if [ -z "${QC_WINE_SLOTS:-}" ]; then
  private_prefix || refuse
  exec wine "$@"
fi
[ -d "$QC_WINE_SLOTS" ] || refuse
while :; do
  for folder in "$QC_WINE_SLOTS"/*/; do
    exec 9>>"${folder}lock"
    if flock -n 9; then
      . "${folder}env"
      private_prefix || refuse
      # The lock stays with this shell while wine runs, and is let go when it ends. What the test
      # executable left running in the slot (a tool a script started, a fixture's copies) is ended before
      # the next one gets the slot: the next executable would meet it as its own session's process.
      before=$(windows_programs)
      status=0
      wine "$@" 9>&- || status=$?
      end_left_over "$before" "$(basename "$1")"
      exit $status
    fi
    exec 9>&-
  done
  sleep 0.1
done
