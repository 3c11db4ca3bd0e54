#!/usr/bin/env bash
# Builds the release package and prints its path as the last line of its output:
# QuillmoorControl-<version>-<commit>[-dirty][-signed].zip holding QuillmoorControl.exe, every
# deploy/*.cmd and the scripts' helper qc-helper.exe (beside the executable, where they look for it), the
# Korean operator's guide as README.ko.md (with the picture it shows, docs/screenshot.png) and as the
# page README.ko.html rendered from it, and SHA256SUMS for all of these.
#   tools/package.sh [--build-dir DIR] [--output DIR] [--sign FILE.pfx [--sign-password-file FILE]]
#                    [--timestamp URL]
# --build-dir DIR   the cross build to package (default build/; configured with the mingw-cross preset
#                   when it is not yet, and brought up to date)
# --output DIR      where the zip is written (default DIR/package of the build)
# --sign FILE.pfx   sign QuillmoorControl.exe and qc-helper.exe with Authenticode (SHA-256) before the
#                   checksums are made; the zip's name then ends in -signed, so that a signed package
#                   never takes the place of the unsigned one of the same commit, nor the other way round.
#                   The certificate's password is read from the file given with --sign-password-file,
#                   or else from the environment variable QC_SIGN_PASSWORD; never from the command line.
# --timestamp URL   with --sign: have the signature counter-signed by this RFC 3161 time-stamp server
# The version is CMake's project version, the commit the first 7 digits of HEAD, as the executable's
# version resource carries them; "-dirty" is added when tracked files have uncommitted changes.
# Every entry of the zip has the time SOURCE_DATE_EPOCH (default: the commit's time), and the entries
# are in a fixed order without extra fields, so that one commit always gives the same bytes. The zip is
# made aside and moved into place at the end: a run that fails leaves an earlier package as it was.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build_dir="$root/build"
output_dir=""
sign_pfx=""
password_file=""
timestamp_url=""
usage() {
  echo "usage: $0 [--build-dir DIR] [--output DIR] [--sign FILE.pfx [--sign-password-file FILE]] [--timestamp URL]"
}
fail() { echo "package.sh: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir|--output|--sign|--sign-password-file|--timestamp)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      case "$1" in
        --build-dir) build_dir=$2 ;;
        --output) output_dir=$2 ;;
        --sign) sign_pfx=$2 ;;
        --sign-password-file) password_file=$2 ;;
        --timestamp) timestamp_url=$2 ;;
      esac
      shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

command -v zip >/dev/null || fail "zip is missing: run tools/install-deps.sh"
command -v sha256sum >/dev/null || fail "sha256sum is missing"
command -v cmark-gfm >/dev/null || fail "cmark-gfm is missing: run tools/install-deps.sh"
if [ -n "$sign_pfx" ]; then
  command -v osslsigncode >/dev/null || fail "osslsigncode is missing: run tools/install-deps.sh"
  [ -f "$sign_pfx" ] || fail "no certificate at $sign_pfx"
  sign_pfx=$(cd "$(dirname "$sign_pfx")" && pwd)/$(basename "$sign_pfx")
  if [ -n "$password_file" ]; then
    [ -r "$password_file" ] || fail "cannot read the password file $password_file"
  elif [ -z "${QC_SIGN_PASSWORD+set}" ]; then
    fail "--sign needs the certificate's password in QC_SIGN_PASSWORD or a --sign-password-file"
  fi
else
  [ -z "$password_file" ] && [ -z "$timestamp_url" ] || fail "--sign-password-file and --timestamp go with --sign"
fi

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "package.sh: configuring a new build in $build_dir (CMake with the mingw-w64 cross compiler; the first build takes a minute or two)" >&2
  (cd "$root" && cmake --preset mingw-cross -B "$build_dir" >/dev/null)
fi
built_from=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")
[ "$(cd "$built_from" 2>/dev/null && pwd)" = "$root" ] || fail "$build_dir is a build of $built_from, not of $root"
echo "package.sh: building QuillmoorControl.exe and qc-helper.exe in $build_dir" >&2
cmake --build "$build_dir" --target QuillmoorControl qc-helper >/dev/null

# The version and the commit exactly as CMake stamped them into the executable.
version=$(sed -n 's/^version=//p' "$build_dir/release.txt")
commit=$(sed -n 's/^commit=//p' "$build_dir/release.txt")
[ -n "$version" ] && [ -n "$commit" ] || fail "$build_dir/release.txt names no version or commit"
name="QuillmoorControl-$version-$commit"
if [ "$commit" != unknown ] && [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  name="$name-dirty"
  echo "note: the tree has uncommitted changes; the package is named $name" >&2
fi
[ -z "$sign_pfx" ] || name="$name-signed"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    fail "not a git checkout: set SOURCE_DATE_EPOCH to the release's time"
fi
case "$SOURCE_DATE_EPOCH" in
  ''|*[!0-9]*) fail "SOURCE_DATE_EPOCH must be seconds since 1970, not '$SOURCE_DATE_EPOCH'" ;;
esac
# A zip entry's time is an MS-DOS date: 1980 at the earliest.
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || fail "SOURCE_DATE_EPOCH lies before 1980, which a zip cannot hold"

output_dir=${output_dir:-$build_dir/package}
mkdir -p "$output_dir"
output_dir=$(cd "$output_dir" && pwd)
zip_path="$output_dir/$name.zip"

stage=$(mktemp -d "${TMPDIR:-/tmp}/qc-package.XXXXXX")
trap 'rm -rf "$stage"; rm -f "$output_dir/.$name.zip.partial"' EXIT
mkdir "$stage/files"
files="$stage/files"
cp "$build_dir/bin/QuillmoorControl.exe" "$build_dir/bin/qc-helper.exe" "$root/README.ko.md" "$files/"
cp "$root"/deploy/*.cmd "$files/"
# README.ko.md shows the window's picture from docs/, so the zip holds it at that place too.
mkdir "$files/docs"
cp "$root/docs/screenshot.png" "$files/docs/"
python3 "$here/guide_page.py" "$root/README.ko.md" "$files/README.ko.html" --release "$version" "$commit"

if [ -n "$sign_pfx" ]; then
  # osslsigncode reads the password from a file of ours, readable by this user only and removed with
  # the staging folder; printf is a shell builtin, so the password is on no process's command line.
  (umask 077 && : > "$stage/password")
  if [ -n "$password_file" ]; then
    head -n 1 "$password_file" | tr -d '\r\n' > "$stage/password"
  else
    printf '%s' "$QC_SIGN_PASSWORD" > "$stage/password"
    unset QC_SIGN_PASSWORD
  fi
  set -- -pkcs12 "$sign_pfx" -readpass "$stage/password" -h sha256 -n "Quillmoor Control"
  [ -z "$timestamp_url" ] || set -- "$@" -ts "$timestamp_url"
  for program in QuillmoorControl.exe qc-helper.exe; do
    echo "package.sh: signing $program" >&2
    if ! osslsigncode sign "$@" -in "$files/$program" -out "$stage/signed.exe" >"$stage/sign.log" 2>&1; then
      sed 's/^/  /' "$stage/sign.log" >&2
      fail "signing failed: wrong password for $sign_pfx, or not a PKCS#12 certificate with its key (no package made; an earlier $name.zip stays as it was)"
    fi
    mv "$stage/signed.exe" "$files/$program"
  done
fi

# A fixed order (byte order of the names, whatever the locale), fixed modes and one time for all.
entries=$(cd "$files" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
(cd "$files" && LC_ALL=C sha256sum $entries > SHA256SUMS)
entries="$entries
SHA256SUMS"
(cd "$files" && chmod 0644 $entries)
# An MS-DOS time counts in steps of two seconds and zip would round an odd second up, past the commit.
entry_time=$((SOURCE_DATE_EPOCH - SOURCE_DATE_EPOCH % 2))
(cd "$files" && TZ=UTC touch -d "@$entry_time" $entries)
# -X: no extra fields (Unix owner, times of their own), -D: no folder entries; the files lie at the top,
# the picture in docs/.
# zip writes the time as local time: in UTC it reads the same everywhere.
(cd "$files" && TZ=UTC zip -q -X -D "$stage/package.zip" $entries)
# Into the output folder under a temporary name first (the stage may lie on another file system), then
# renamed over any earlier package of this name in one step.
cp "$stage/package.zip" "$output_dir/.$name.zip.partial"
mv -f "$output_dir/.$name.zip.partial" "$zip_path"
echo "package.sh: QuillmoorControl.exe $(stat -c %s "$files/QuillmoorControl.exe") bytes, qc-helper.exe $(stat -c %s "$files/qc-helper.exe") bytes, $name.zip $(stat -c %s "$zip_path") bytes" >&2
echo "$zip_path"
