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
      # The lock stays with this shell while wine runs, and is let go when it ends.
      status=0
      wine "$@" 9>&- || status=$?
      exit $status
    fi
    exec 9>&-
  done
  sleep 0.1
done
