#!/usr/bin/env bash
# Builds the release package and prints its path: QuillmoorControl-<version>.zip holding
# QuillmoorControl.exe, install.cmd and remove.cmd (from deploy/, beside the executable as they expect
# it), the Korean operator's guide README.ko.md and SHA256SUMS for those four files.
#   tools/package.sh [--build-dir DIR] [--output DIR]
# --build-dir DIR  the cross build to package (default build/; configured with the mingw-cross preset
#                  when it is not yet, and brought up to date)
# --output DIR     where the zip is written (default DIR/package of the build)
# The version is `git describe --tags --always --dirty`: the latest tag and the commits since it, the
# short commit hash while the repository has no tag, and "-dirty" when the tree has uncommitted changes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build_dir="$root/build"
output_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --output) output_dir=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--output DIR]" >&2; exit 2 ;;
  esac
done
command -v zip >/dev/null || { echo "zip is missing: run tools/install-deps.sh" >&2; exit 1; }
command -v sha256sum >/dev/null || { echo "sha256sum is missing" >&2; exit 1; }
version=$(git -C "$root" describe --tags --always --dirty 2>/dev/null) ||
  { echo "no version: $root is not a git checkout" >&2; exit 1; }
case "$version" in
  *-dirty) echo "note: the tree has uncommitted changes; the package is named $version" >&2 ;;
esac

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  (cd "$root" && cmake --preset mingw-cross -B "$build_dir" >/dev/null)
fi
cmake --build "$build_dir" --target QuillmoorControl >/dev/null

output_dir=${output_dir:-$build_dir/package}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)
zip_path="$output_dir/QuillmoorControl-$version.zip"

stage=$(mktemp -d "${TMPDIR:-/tmp}/qc-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
files="QuillmoorControl.exe install.cmd remove.cmd README.ko.md"
cp -p "$build_dir/bin/QuillmoorControl.exe" "$root/deploy/install.cmd" "$root/deploy/remove.cmd" \
  "$root/README.ko.md" "$stage/"
(cd "$stage" && sha256sum $files > SHA256SUMS)
rm -f "$zip_path"
# -X: no Unix owner or permission fields, -D: no folder entries; the files lie at the top of the zip.
(cd "$stage" && zip -q -X -D "$zip_path" $files SHA256SUMS)
echo "$zip_path"
