#!/usr/bin/env bash
# Builds the tool, its tests and fixtures, and runs every test under Wine in a private prefix.
# Extra arguments go to ctest (for example -R sweep). The tests run side by side, each in one of
# QC_TEST_SLOTS Wine environments of its own (default 8; 1 runs them one after another in one).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake --preset mingw-cross >/dev/null
cmake --build --preset mingw-cross
slots=${QC_TEST_SLOTS:-8}
./tools/with-wine.sh --slots "$slots" --keep-desktop build/bin/qc_desktop_keeper.exe --unmanaged -- ctest --preset mingw-cross -j "$slots" "$@"
