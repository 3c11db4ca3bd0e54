#!/usr/bin/env bash
# The release package made by tools/package.sh from this build: named with the version, holding exactly
# its five files, every checksum right, and each file the one it was made from.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

zip_path=$("$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$scratch/out" | tail -n 1)
version=$(git -C "$source_dir" describe --tags --always --dirty)
[ "$zip_path" = "$scratch/out/QuillmoorControl-$version.zip" ] || fail "package at '$zip_path'"
[ -f "$zip_path" ] || fail "no file at $zip_path"

listing=$(unzip -Z1 "$zip_path" | sort)
expected=$(printf '%s\n' QuillmoorControl.exe README.ko.md SHA256SUMS install.cmd remove.cmd | sort)
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"

unzip -q "$zip_path" -d "$scratch/unpacked"
cd "$scratch/unpacked"
sha256sum --check --strict --quiet SHA256SUMS || fail "a checksum does not match"
summed=$(awk '{ print $2 }' SHA256SUMS | sort)
[ "$summed" = "$(printf '%s\n' QuillmoorControl.exe README.ko.md install.cmd remove.cmd | sort)" ] ||
  fail "SHA256SUMS covers: $summed"

cmp QuillmoorControl.exe "$build_dir/bin/QuillmoorControl.exe" || fail "not the executable that was built"
cmp install.cmd "$source_dir/deploy/install.cmd" || fail "install.cmd differs from deploy/"
cmp remove.cmd "$source_dir/deploy/remove.cmd" || fail "remove.cmd differs from deploy/"
cmp README.ko.md "$source_dir/README.ko.md" || fail "README.ko.md differs from the tree's"
echo "package $(basename "$zip_path"): $(stat -c %s "$zip_path") bytes, checksums and contents verified"
