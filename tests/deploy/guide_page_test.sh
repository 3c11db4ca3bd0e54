#!/usr/bin/env bash
# The guide page of the release package as headless Chromium shows it, opened from the unpacked zip
# with every network name unresolvable: it has the guide's tables and its picture, the picture is
# decoded at its own size, nothing outside the page is fetched, and at a phone's width the page does
# not scroll sideways. Screenshots at a phone's and a desktop's width are kept in the build folder.
#   guide_page_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qc-guide-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v chromium >/dev/null || fail "chromium is missing: run tools/install-deps.sh"
artefacts="$build_dir/guide-page"
mkdir -p "$artefacts"

zip_path=$("$source_dir/tools/package.sh" --build-dir "$build_dir" --output "$scratch/out" 2>/dev/null | tail -n 1)
unzip -q "$zip_path" -d "$scratch/unpacked"
page="$scratch/unpacked/README.ko.html"
page_sum=$(sha256sum "$page")

# Chromium with a profile, a home and caches of its own in the scratch folder, no first-run or
# background traffic, and every host name mapped to "not found".
mkdir -p "$scratch/home"
browser() {
  HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache" \
    timeout 120 chromium --headless=new --no-sandbox --disable-gpu --user-data-dir="$scratch/profile" \
    --no-first-run --no-default-browser-check --disable-background-networking --disable-component-update \
    --disable-sync --host-resolver-rules="MAP * ~NOTFOUND" --hide-scrollbars "$@" 2>>"$scratch/chromium.log"
}

# The tables of the guide: one per delimiter row (| --- | --- |) of the Markdown.
expected_tables=$(grep -cE '^ *\|? *:?-{3,}:? *(\| *:?-{3,}:? *)+\|? *$' "$source_dir/README.ko.md" || true)
[ "$expected_tables" -gt 0 ] || fail "README.ko.md has no tables to look for"

# 1. The page itself, as loaded.
browser --dump-dom "file://$page" > "$scratch/dom.html" || fail "chromium failed: $(tail -n 5 "$scratch/chromium.log")"
tables=$(grep -o '<table>' "$scratch/dom.html" | wc -l)
[ "$tables" -eq "$expected_tables" ] || fail "the page shows $tables tables, the guide has $expected_tables"
grep -q '<th>' "$scratch/dom.html" || fail "no table has a header row"
grep -q '<img [^>]*src="data:image/png;base64,' "$scratch/dom.html" || fail "no embedded picture in the DOM"

# 2. A copy with a probe appended, which reports what the browser laid out; the page in the package
#    stays as it is. Headless Chromium lays out no narrower than 500 px when it dumps the DOM, so the
#    copy is shown in a frame of the width under test, and the probe posts its figures to the frame's
#    parent, which writes them into the DOM that is dumped.
png_width() {
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(struct.unpack(">I", d[16:20])[0])' "$1"
}
screenshot_width=$(png_width "$source_dir/docs/screenshot.png")
mkdir "$scratch/probe"
cat > "$scratch/probe/probe.js" <<'EOF'
addEventListener("load", () => {
  const image = document.querySelector("main img");
  parent.postMessage([
    "images=" + document.images.length,
    "natural=" + (image ? image.naturalWidth + "x" + image.naturalHeight : "none"),
    "shown=" + (image ? image.clientWidth + "x" + image.clientHeight : "none"),
    "tables=" + document.querySelectorAll("table").length,
    "fetched=" + performance.getEntriesByType("resource").map(e => e.name).join(","),
    "viewport=" + innerWidth,
    "page=" + document.documentElement.scrollWidth,
  ].join("\n"), "*");
});
EOF
# The probe goes inline, so that the copy, like the page, fetches nothing.
python3 - "$page" "$scratch/probe/probe.js" "$scratch/probe/probe.html" <<'EOF'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
probe = open(sys.argv[2], encoding="utf-8").read()
assert page.count("</body>") == 1
open(sys.argv[3], "w", encoding="utf-8").write(page.replace("</body>", "<script>\n" + probe + "</script>\n</body>"))
EOF

# Each row: the frame's width, and whether the picture must be shrunk to fit it.
for row in 390:narrower 1280:natural; do
  width=${row%%:*}
  cat > "$scratch/probe/frame-$width.html" <<EOF
<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0} iframe{border:0;display:block}</style></head>
<body><iframe src="probe.html" width="$width" height="1500"></iframe><pre id="qc-probe"></pre>
<script>addEventListener("message", e => { document.getElementById("qc-probe").textContent = e.data; });</script>
</body></html>
EOF
  browser --window-size="$((width + 100)),1600" --run-all-compositor-stages-before-draw --virtual-time-budget=5000 \
    --dump-dom "file://$scratch/probe/frame-$width.html" > "$scratch/probe-$width.html" || fail "chromium failed at $width px"
  probe=$(sed -n '/<pre id="qc-probe">/,/<\/pre>/p' "$scratch/probe-$width.html" | sed 's/<[^>]*>//g')
  value() { echo "$probe" | sed -n "s/^$1=//p"; }
  [ -n "$(value images)" ] || fail "$width px: the probe reported nothing"
  [ "$(value images)" = 1 ] || fail "$width px: $(value images) pictures"
  [ "$(value tables)" = "$expected_tables" ] || fail "$width px: $(value tables) tables"
  [ -z "$(value fetched)" ] || fail "$width px: the page fetched $(value fetched)"
  natural=$(value natural)
  [ "${natural%x*}" = "$screenshot_width" ] || fail "$width px: the picture decodes at $natural, not $screenshot_width wide"
  [ "${natural#*x}" -gt 0 ] || fail "$width px: the picture has no height"
  shown=$(value shown)
  shown_width=${shown%x*}
  [ "$shown_width" -gt 0 ] && [ "${shown#*x}" -gt 0 ] || fail "$width px: the picture is shown at $shown"
  [ "$(value viewport)" = "$width" ] || fail "$width px: the page is laid out $(value viewport) px wide"
  [ "$(value page)" -le "$width" ] || fail "$width px: the page is $(value page) px wide and scrolls sideways"
  case "${row#*:}" in
    narrower) [ "$shown_width" -lt "$screenshot_width" ] || fail "$width px: the picture is not scaled down ($shown)" ;;
    natural) [ "$shown_width" -le "$screenshot_width" ] || fail "$width px: the picture is scaled up ($shown)" ;;
  esac
  echo "$width px: picture $natural shown at $shown, $(value tables) tables, page $(value page) px wide"
done

# 3. Screenshots of the page as shipped, kept as build artefacts.
for width in 390 1280; do
  rm -f "$artefacts/guide-$width.png"
  (cd "$scratch" && browser --window-size="$width,2400" --screenshot="$artefacts/guide-$width.png" "file://$page" >/dev/null)
  [ -s "$artefacts/guide-$width.png" ] || fail "no screenshot at $width px"
  shot_width=$(png_width "$artefacts/guide-$width.png")
  [ "$shot_width" = "$width" ] || fail "the screenshot is $shot_width px wide, not $width"
done
[ "$(sha256sum "$page")" = "$page_sum" ] || fail "the browser changed the page"
echo "screenshots: $artefacts/guide-390.png, $artefacts/guide-1280.png"
