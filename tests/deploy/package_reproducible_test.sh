#!/usr/bin/env bash
# One commit, three builds: this test's own build, a fresh build folder of the same checkout, and a
# fresh clone of the commit in another folder built under another time zone and umask. All three
# executables and all three zips must have the same SHA-256.
#   package_reproducible_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-reproducible-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
started=$(date +%s.%N)

# The clone holds the same commit; uncommitted changes (tracked, and new files git does not ignore)
# are carried over, so that a work in progress is compared with itself.
clone="$scratch/second checkout"
git clone -q --no-checkout "$source_dir" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$source_dir" rev-parse HEAD)"
git -C "$source_dir" diff --binary HEAD > "$scratch/changes.diff"
[ ! -s "$scratch/changes.diff" ] || git -C "$clone" apply --binary "$scratch/changes.diff"
(cd "$source_dir" && git ls-files -z --others --exclude-standard | xargs -0 -r cp --parents -t "$clone")

# Only the executable is needed: no tests, so that both fresh builds take seconds.
configure() {
  cmake -S "$1" -B "$2" --toolchain "$1/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DQC_BUILD_TESTS=OFF >/dev/null
}
package() {
  "$1/tools/package.sh" --build-dir "$2" --output "$3" 2>/dev/null | tail -n 1
}
# Both fresh builds at once, each with a share of the processors.
export CMAKE_BUILD_PARALLEL_LEVEL=4
(configure "$source_dir" "$scratch/build-same-source" &&
  package "$source_dir" "$scratch/build-same-source" "$scratch/out-same-source" > "$scratch/same-source.path") \
  > "$scratch/same-source.log" 2>&1 &
same_source=$!
(umask 0002 && export TZ=Asia/Seoul LC_ALL=C &&
  configure "$clone" "$scratch/build of clone" &&
  package "$clone" "$scratch/build of clone" "$scratch/out-clone" > "$scratch/clone.path") \
  > "$scratch/clone.log" 2>&1 &
clone_build=$!
own_zip=$(package "$source_dir" "$build_dir" "$scratch/out-own")
wait $same_source || fail "the build in a second folder failed: $(cat "$scratch/same-source.log")"
wait $clone_build || fail "the build of the clone failed: $(cat "$scratch/clone.log")"

version_prefix="$(sed -n 's/^version=//p' "$build_dir/release.txt")+"
# Each build: its executable and its zip.
rows="own|$build_dir/bin/QuillmoorControl.exe|$own_zip
same-source|$scratch/build-same-source/bin/QuillmoorControl.exe|$(cat "$scratch/same-source.path")
clone|$scratch/build of clone/bin/QuillmoorControl.exe|$(cat "$scratch/clone.path")"
reference_exe="" reference_zip="" reference_name=""
while IFS='|' read -r label exe zip; do
  [ -f "$exe" ] && [ -f "$zip" ] || fail "$label: no executable or zip ($exe, $zip)"
  exe_sum=$(sha256sum "$exe" | cut -d' ' -f1)
  zip_sum=$(sha256sum "$zip" | cut -d' ' -f1)
  printf '%-12s exe %s  zip %s  %s\n' "$label" "$exe_sum" "$zip_sum" "$(basename "$zip")"
  if [ -z "$reference_exe" ]; then
    reference_exe=$exe_sum reference_zip=$zip_sum reference_name=$(basename "$zip")
    continue
  fi
  [ "$exe_sum" = "$reference_exe" ] || fail "$label: the executable differs: $(cmp -l "$exe" "$build_dir/bin/QuillmoorControl.exe" | head -n 5)"
  [ "$(basename "$zip")" = "$reference_name" ] || fail "$label: the package is named $(basename "$zip")"
  [ "$zip_sum" = "$reference_zip" ] || fail "$label: the zip differs"
done <<EOF
$rows
EOF
# The clone really is elsewhere and was built from scratch: no path of the first checkout in its cache.
grep -qF "$source_dir" "$scratch/build of clone/CMakeCache.txt" && fail "the clone's build refers to $source_dir"
# A new commit re-stamps the next build without a hand-run configure: the version resource of the
# clone's executable then names the new commit.
git -C "$clone" -c user.name=test -c user.email=test@invalid commit -q --allow-empty -m "a later commit"
later=$(git -C "$clone" rev-parse HEAD | cut -c1-7)
cmake --build "$scratch/build of clone" --target QuillmoorControl >/dev/null
[ "$(sed -n 's/^commit=//p' "$scratch/build of clone/release.txt")" = "$later" ] || fail "the build did not read the new commit"
stamped=$(printf '%s' "$version_prefix$later" | iconv -f utf-8 -t utf-16le | od -An -tx1 | tr -d ' \n')
od -An -tx1 "$scratch/build of clone/bin/QuillmoorControl.exe" | tr -d ' \n' | grep -q "$stamped" ||
  fail "the executable does not carry ProductVersion $version_prefix$later"
awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "three builds identical in %.0f s\n", e - s }'
