#!/usr/bin/env bash
# tools/run.sh's own options: --help and -h print the usage and exit 0, anything else starting with -
# (and a second argument) is refused with the usage on stderr and exit code 2. None of these builds,
# starts Wine or writes a file.
#   run_options_test.sh SOURCE_DIR
set -u
run=$1/tools/run.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/qc-run-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for help in --help -h; do
  "$run" "$help" >out 2>err </dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "$help: exit code $status"
  grep -q '^usage: tools/run.sh \[SCREENSHOT.png\]$' out || fail "$help: no usage on stdout"
  grep -q -- '--readme-screenshot' out || fail "$help: the usage does not name --readme-screenshot"
  [ ! -s err ] || fail "$help: wrote to stderr: $(cat err)"
done

# Each refused command line, one per line.
while IFS= read -r line; do
  # shellcheck disable=SC2086 # each line is split into its arguments on purpose
  "$run" $line >out 2>err </dev/null
  status=$?
  [ "$status" -eq 2 ] || fail "'$line': exit code $status, expected 2"
  grep -q '^usage: tools/run.sh' err || fail "'$line': no usage on stderr"
  [ ! -s out ] || fail "'$line': wrote to stdout: $(cat out)"
done <<'LINES'
--bogus
-x
--help-me
--readme-screenshot extra.png
one.png two.png
LINES

# Nothing was built or written in place of a screenshot.
leftovers=$(ls -A | grep -v -x -e out -e err)
[ -z "$leftovers" ] || fail "files left behind: $leftovers"
[ "$failures" -eq 0 ] && echo "run.sh options: all cases pass"
exit $((failures > 0))
