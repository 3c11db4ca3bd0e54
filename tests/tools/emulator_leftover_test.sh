#!/usr/bin/env bash
# The emulator ends what a test executable leaves running in its slot, and names it: here a program that
# goes on after the command the emulator ran has ended (started with Wine's start). Runs inside
# tools/with-wine.sh --slots, as the suite does.
#   emulator_leftover_test.sh SOURCE_DIR WAITER_EXE
set -eu
source_dir=$1
waiter=$2
[ -n "${QC_WINE_SLOTS:-}" ] || { echo "FAILED: not inside tools/with-wine.sh --slots" >&2; exit 1; }
said=$(mktemp)
trap 'rm -f "$said"' EXIT
# To a file, not a pipe: a program left running would hold a pipe open.
"$source_dir/tools/wine-emulator.sh" start /unix "$waiter" >"$said" 2>&1
cat "$said"
pid=$(sed -n 's/^wine-emulator.sh: start left running: \([0-9]*\) .*qc_waiter\.exe (ended)$/\1/p' "$said")
[ -n "$pid" ] || { echo "FAILED: the emulator named no program left running" >&2; exit 1; }
for _ in $(seq 1 50); do
  [ -e "/proc/$pid" ] || { echo "ended: $pid"; exit 0; }
  sleep 0.1
done
echo "FAILED: $pid still runs" >&2
exit 1
