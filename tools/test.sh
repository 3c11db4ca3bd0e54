#!/usr/bin/env bash
# Builds the tool, its tests and fixtures, and runs every test under Wine in a private prefix.
# Extra arguments go to ctest (for example -R sweep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake --preset mingw-cross >/dev/null
cmake --build --preset mingw-cross
./tools/with-wine.sh -- ctest --preset mingw-cross "$@"
