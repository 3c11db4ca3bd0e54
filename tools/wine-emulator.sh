#!/usr/bin/env bash
# The emulator through which ctest starts the Windows test executables. It runs them only inside a
# private Wine prefix, as tools/with-wine.sh sets one up: bare `wine` would use, or create, ~/.wine.
set -eu
if [ -z "${WINEPREFIX:-}" ] || [ "$(realpath -m "$WINEPREFIX")" = "$(realpath -m "$HOME/.wine")" ]; then
  cat >&2 <<'MESSAGE'
Refusing to run a Windows test without a private Wine prefix (it would use ~/.wine).
Run the tests with   ./tools/test.sh
or, after a build,   ./tools/with-wine.sh -- ctest --preset mingw-cross
MESSAGE
  exit 125
fi
exec wine "$@"
