#!/bin/sh
# Wine shows a Unix symbolic link to a folder as a reparse point, but a Windows program cannot make one:
# the links are made from the host side inside drive C: of every prefix the tests may run in (each slot
# of tools/with-wine.sh --slots, or the one prefix) before the test, and removed after.
#   register_links.sh setup|cleanup
# The folder name is the one register_test.cpp expects (C:\qc-archive-register-links).
set -eu
for_each_prefix() {
  if [ -n "${QC_WINE_SLOTS:-}" ]; then
    for env_file in "$QC_WINE_SLOTS"/*/env; do
      (. "$env_file" && "$@" "$WINEPREFIX")
    done
  else
    [ -n "${WINEPREFIX:-}" ] || { echo "no Wine prefix" >&2; exit 1; }
    "$@" "$WINEPREFIX"
  fi
}
setup() {
  links="$1/drive_c/qc-archive-register-links"
  rm -rf "$links"
  mkdir -p "$links/real/GameHub"
  ln -s real "$links/linked"
  ln -s GameHub "$links/real/Inner"
}
cleanup() {
  rm -rf "$1/drive_c/qc-archive-register-links"
}
case "${1:-}" in
  setup) for_each_prefix setup ;;
  cleanup) for_each_prefix cleanup ;;
  *) echo "usage: $0 setup|cleanup" >&2; exit 2 ;;
esac
