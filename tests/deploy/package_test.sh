#!/usr/bin/env bash
# The release package made by tools/package.sh from this build: named with the version and the commit,
# holding exactly its files in a fixed order, every entry at one time without extra fields, every
# checksum right, each file the one it was made from, the guide page self-contained, and unsigned.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# The expected name from CMake's cache and from git, not from the script under test.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ "$version" = 1.3.0 ] || fail "project version '$version'"
commit=$(git -C "$source_dir" rev-parse HEAD | cut -c1-7)
dirty=""
git -C "$source_dir" diff --quiet HEAD -- || dirty="-dirty"
commit_time=$(git -C "$source_dir" log -1 --format=%ct)

# The entries in byte order of their names, SHA256SUMS last; the scripts are whatever deploy/ holds.
expected_entries=$( (printf '%s\n' QuillmoorControl.exe README.ko.html README.ko.md docs/screenshot.png qc-helper.exe
  cd "$source_dir/deploy" && ls -1 ./*.cmd | sed 's|^\./||') | LC_ALL=C sort; echo SHA256SUMS)
for script in install.cmd remove.cmd install-all-users.cmd remove-all-users.cmd; do
  echo "$expected_entries" | grep -qx "$script" || fail "deploy/ has no $script"
done

# Each case: the SOURCE_DATE_EPOCH given (empty: unset) and the entry time it must give.
cases="default:$commit_time 1700000001:1700000001"
for case in $cases; do
  given=${case%%:*}
  epoch=${case#*:}
  out="$scratch/out-$given"
  if [ "$given" = default ]; then
    zip_path=$(env -u SOURCE_DATE_EPOCH "$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$out" | tail -n 1)
  else
    zip_path=$(SOURCE_DATE_EPOCH=$given "$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$out" | tail -n 1)
  fi
  [ "$zip_path" = "$out/QuillmoorControl-$version-$commit$dirty.zip" ] || fail "package at '$zip_path'"
  [ -f "$zip_path" ] || fail "no file at $zip_path"
  [ "$(ls "$out")" = "$(basename "$zip_path")" ] || fail "more than the zip in $out: $(ls "$out")"

  # Order, times, modes and extra fields read from the zip's own headers, local and central.
  python3 - "$zip_path" "$epoch" "$expected_entries" <<'EOF' || fail "zip structure (SOURCE_DATE_EPOCH $given)"
import struct, sys, time, zipfile
path, epoch, expected = sys.argv[1], int(sys.argv[2]), sys.argv[3].split("\n")
# MS-DOS times count in steps of two seconds, rounded down.
want = time.gmtime(epoch - epoch % 2)[:6]
bad = []
with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
    infos = archive.infolist()
    names = [info.filename for info in infos]
    if names != expected:
        bad.append("entries %s, expected %s" % (names, expected))
    for info in infos:
        raw.seek(info.header_offset)
        header = raw.read(30)
        local_extra = struct.unpack("<H", header[28:30])[0]
        if info.date_time != want:
            bad.append("%s: time %s, expected %s" % (info.filename, info.date_time, want))
        if info.extra or local_extra:
            bad.append("%s: extra fields %d bytes central, %d local" % (info.filename, len(info.extra), local_extra))
        if (info.external_attr >> 16) & 0o777 != 0o644:
            bad.append("%s: mode %o" % (info.filename, info.external_attr >> 16))
        if info.compress_type not in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
            bad.append("%s: compression %d" % (info.filename, info.compress_type))
if bad:
    sys.stderr.write("\n".join(bad) + "\n")
    sys.exit(1)
EOF
done

unzip -q "$zip_path" -d "$scratch/unpacked"
cd "$scratch/unpacked"
sha256sum --check --strict --quiet SHA256SUMS || fail "a checksum does not match"
summed=$(awk '{ print $2 }' SHA256SUMS)
[ "$summed" = "$(echo "$expected_entries" | grep -vx SHA256SUMS)" ] || fail "SHA256SUMS covers: $summed"

cmp QuillmoorControl.exe "$build_dir/bin/QuillmoorControl.exe" || fail "not the executable that was built"
cmp qc-helper.exe "$build_dir/bin/qc-helper.exe" || fail "not the helper that was built"
for script in "$source_dir"/deploy/*.cmd; do
  cmp "$(basename "$script")" "$script" || fail "$(basename "$script") differs from deploy/"
done
cmp README.ko.md "$source_dir/README.ko.md" || fail "README.ko.md differs from the tree's"
cmp docs/screenshot.png "$source_dir/docs/screenshot.png" || fail "docs/screenshot.png differs from the tree's"
# The Markdown guide, read in the unpacked zip, names no file the zip does not hold.
python3 - README.ko.md <<'EOF' || fail "README.ko.md points at files the package does not hold"
import os, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
missing = []
for target in re.findall(r"\]\(([^)\s]+)", text):
    if target.startswith("#") or re.match(r"^(https?|mailto):", target):
        continue
    if not os.path.isfile(target.split("#")[0]):
        missing.append(target)
if missing:
    sys.stderr.write("missing: %s\n" % ", ".join(missing))
    sys.exit(1)
EOF
# Unsigned by default: the PE certificate table (data directory 4) is empty.
x86_64-w64-mingw32-objdump -p QuillmoorControl.exe | grep -q '^Entry 4 0000000000000000 00000000 Security Directory' ||
  fail "the executable carries a certificate table: $(x86_64-w64-mingw32-objdump -p QuillmoorControl.exe | grep 'Security Directory')"

# The guide page as a file: UTF-8 declared, scaled for phones, styled inline, and loading nothing from
# elsewhere; its picture is the screenshot itself. The browser test loads it.
page=README.ko.html
grep -q '<meta charset="utf-8">' $page || fail "$page declares no UTF-8"
grep -q '<meta name="viewport" content="width=device-width, initial-scale=1">' $page || fail "$page has no viewport"
grep -q '<style>' $page || fail "$page has no inline styles"
python3 - "$page" "$source_dir/docs/screenshot.png" <<'EOF' || fail "$page is not self-contained"
import base64, re, sys, urllib.parse
page = open(sys.argv[1], encoding="utf-8").read()
screenshot = open(sys.argv[2], "rb").read()
bad = []
for tag in re.findall(r"<(link|script|iframe|object|embed|base|source|video|audio)\b", page, re.I):
    bad.append("a <%s> element" % tag)
if re.search(r"url\s*\(|@import", page, re.I):
    bad.append("a CSS url() or @import")
# Every attribute that makes the browser fetch: only data: URIs.
for attribute, value in re.findall(r"\b(src|srcset|poster|data)\s*=\s*\"([^\"]*)\"", page, re.I):
    if not value.startswith("data:"):
        bad.append('%s="%s"' % (attribute, value[:80]))
# Links may go to the guide's own headings or to a web address the operator clicks, nothing relative.
ids = set(re.findall(r'\bid="([^"]*)"', page))
for target in re.findall(r'<a\b[^>]*\bhref="([^"]*)"', page, re.I):
    if target.startswith("#"):
        # The browser matches the fragment percent-decoded, as cmark-gfm writes a Korean one.
        if urllib.parse.unquote(target[1:]) not in ids:
            bad.append("a link to #%s, which no heading has" % urllib.parse.unquote(target[1:]))
    elif not re.match(r"^(https?|mailto):", target):
        bad.append("a link to '%s', which the package does not hold" % target)
images = re.findall(r'<img\b[^>]*\bsrc="data:image/png;base64,([^"]*)"', page)
if len(images) != 1:
    bad.append("%d embedded PNG pictures, expected the screenshot" % len(images))
elif base64.b64decode(images[0]) != screenshot:
    bad.append("the embedded picture is not docs/screenshot.png")
if bad:
    sys.stderr.write("\n".join(bad) + "\n")
    sys.exit(1)
EOF
echo "package $(basename "$zip_path"): $(stat -c %s "$zip_path") bytes, order, times, checksums and contents verified"
