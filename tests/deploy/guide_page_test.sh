#!/usr/bin/env bash
# The guide page of the release package as headless Chromium shows it, opened from the unpacked zip
# with every network name unresolvable: it has the guide's tables and its picture, the picture is
# decoded at its own size, nothing outside the page is fetched, and at a phone's width the page does
# not scroll sideways. The release (version and commit of the build) stands under the title; the table
# of contents before the first section links to every section; every in-page link has its target and
# every reference to a section (‘…’) is a link; at either width no Korean word in a table cell is
# split over two lines, no file or command name in inline code breaks inside itself, no file name in
# running text or a code example does either, every table fits the text's column without a sideways
# scroll, every code example wraps or scrolls inside a visible frame, and its paths wrap only right after
# a backslash and stay inside the frame (at a phone's width some of them must wrap); no Markdown mark (** or __) is left in the text, and a
# button is called 버튼 throughout, never 단추. Screenshots at a phone's and a desktop's width are kept in the build folder.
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
# The release as the build stamped it, read here from the build rather than from the page's maker.
release="$(sed -n 's/^version=//p' "$build_dir/release.txt")+$(sed -n 's/^commit=//p' "$build_dir/release.txt")"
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
    ...probeLinksAndWords(),
    ...probeMarksAndCode(),
    ...probeTablesNamesAndPaths(),
  ].join("\n"), "*");
});

// One line each: what the release line says and whether it comes before the first section; the sections
// no link before the first section leads to; links without a target; references to a section by its
// name in quotes that are no link; Korean words of table cells whose letters lie on two lines.
function probeLinksAndWords() {
  const main = document.querySelector("main");
  const sections = [...main.querySelectorAll("h2")];
  const first = sections[0];
  const before = node => first && (node.compareDocumentPosition(first) & Node.DOCUMENT_POSITION_FOLLOWING);
  const release = main.querySelector(".release");
  const links = [...main.querySelectorAll('a[href^="#"]')];
  const target = a => document.getElementById(decodeURIComponent(a.getAttribute("href").slice(1)));
  const contents = new Set(links.filter(before).map(target));
  const names = new Set([...main.querySelectorAll("h1, h2, h3, h4")].map(h => h.textContent.trim()));
  const unlinked = [];
  const broken = [];
  const texts = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const inside = node.parentElement;
    if (!inside.closest("a, code, pre")) {
      for (const quoted of node.data.matchAll(/‘([^’]+)’/g)) {
        if (names.has(quoted[1])) unlinked.push(quoted[1]);
      }
    }
    if (!inside.closest("td, th")) continue;
    // A word: a run of Hangul syllables. Spaces and punctuation between runs are places to break.
    for (const word of node.data.matchAll(/[\uAC00-\uD7A3]+/g)) {
      const range = document.createRange();
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      const lines = new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top)));
      if (lines.size > 1) broken.push(word[0]);
    }
  }
  return [
    "release=" + (release ? release.textContent.replace(/\s+/g, " ") : ""),
    "releaseFirst=" + (release && before(release) ? "yes" : "no"),
    "sections=" + sections.length,
    // The install section before every list of what a release changed, so that a phone shows it first.
    "installFirst=" + (installBeforeChanges(sections) ? "yes" : "no"),
    "uncontented=" + sections.filter(h => !contents.has(h)).map(h => h.id).join("|"),
    "dangling=" + links.filter(a => !target(a)).map(a => a.getAttribute("href")).join("|"),
    "unlinked=" + unlinked.join("|"),
    "broken=" + broken.join("|"),
  ];
}

function installBeforeChanges(sections) {
  const titles = sections.map(h => h.textContent.trim());
  const install = titles.indexOf("처음 설치하기");
  const changes = titles.map((t, i) => (t.endsWith("바뀐 것") ? i : -1)).filter(i => i >= 0);
  return install >= 0 && changes.length > 0 && changes.every(i => i > install);
}

// One line each: Markdown marks (** or __) left in the text outside code; whether the page says 단추
// anywhere (a button is 버튼); inline code split over two lines inside a name, shown with a / where it
// broke; code examples whose content runs past their box without a scroll bar in a visible frame.
function probeMarksAndCode() {
  const main = document.querySelector("main");
  const marks = [];
  const texts = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    if (node.parentElement.closest("code, pre")) continue;
    const at = node.data.search(/\*\*|__/);
    if (at >= 0) marks.push(node.data.substr(Math.max(0, at - 10), 24).replace(/\s+/g, " "));
  }
  const split = [...main.querySelectorAll("code")].filter(code => !code.closest("pre")).map(splitName).filter(s => s);
  const blocks = [...main.querySelectorAll("pre")].map(frameFault).filter(s => s);
  return [
    "marks=" + marks.join("|"),
    "buttonWord=" + (main.textContent.includes("단추") || document.title.includes("단추") ? "단추" : ""),
    "codes=" + main.querySelectorAll("code").length,
    "split=" + split.join("|"),
    "examples=" + main.querySelectorAll("pre").length,
    "unframed=" + blocks.join("|"),
  ];
}

// Where inline code may break: after a backslash of a path, and between the words of a command line
// (a word after the first begins with - or /). Anywhere else the break lies inside a name: a file name,
// a folder of a path such as "Program Files", a name with a space such as "Game Hub.exe".
function splitName(code) {
  const text = code.textContent;
  const words = text.split(" ");
  const commandLine = !text.includes("\\") && words.slice(1).some(w => w.startsWith("-") || w.startsWith("/"));
  const nodes = [];
  const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  let previous = null;
  let offset = 0;
  for (const node of nodes) {
    for (let i = 0; i < node.data.length; ++i) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = [...range.getClientRects()].find(r => r.width > 0 && r.height > 0);
      const at = offset + i;
      if (!box) continue;
      if (previous && Math.abs(box.top - previous.box.top) > box.height / 2) {
        const between = text.slice(previous.at, at);
        const allowed = between.endsWith("\\") || (commandLine && between.includes(" "));
        if (!allowed) return text.slice(0, at) + "/" + text.slice(at);
      }
      previous = { box, at };
    }
    offset += node.data.length;
  }
  return "";
}

// One line each: tables that reach past the text's column or hide a part behind a sideways scroll; file
// names in running text and in code examples (inline code is looked at above) split over two lines, shown with a / where they broke; the paths of
// code examples, how many of them take more than one line here, and those that break elsewhere than right
// after a backslash or run past their box.
function probeTablesNamesAndPaths() {
  const main = document.querySelector("main");
  const column = main.getBoundingClientRect().right - parseFloat(getComputedStyle(main).paddingRight);
  const hidden = [];
  [...main.querySelectorAll("table")].forEach((table, index) => {
    const name = index + 1 + " (" + table.textContent.trim().replace(/\s+/g, " ").slice(0, 12) + ")";
    if (table.getBoundingClientRect().right > column + 0.5) hidden.push(name + " is wider than the text");
    for (let box = table; box && box !== main; box = box.parentElement) {
      if (box.scrollWidth > box.clientWidth + 0.5) { hidden.push(name + " scrolls sideways"); break; }
    }
  });
  const files = [];
  const texts = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const inside = node.parentElement;
    if (inside.closest("code") && !inside.closest("pre")) continue;
    for (const file of node.data.matchAll(FILE_NAME)) {
      const at = firstBreak({ nodes: [node], start: file.index, text: file[0] }, () => false);
      if (at >= 0) files.push(file[0].slice(0, at) + "/" + file[0].slice(at));
    }
  }
  let paths = 0;
  let wrapped = 0;
  const faults = [];
  for (const pre of main.querySelectorAll("pre")) {
    const inner = pre.getBoundingClientRect();
    const left = inner.left + pre.clientLeft;
    const right = left + pre.clientWidth;
    for (const path of matchesIn(pre, WINDOWS_PATH)) {
      const text = path.text;
      ++paths;
      const at = firstBreak(path, before => before.endsWith("\\"));
      if (at >= 0) faults.push(text.slice(0, at) + "/" + text.slice(at));
      const shown = charBoxes(path).filter(b => !b.blank);
      if (shown.some(b => b.right > right + 0.5 || b.left < left - 0.5)) faults.push(text + " runs past its box");
      if (new Set(shown.map(b => Math.round(b.top))).size > 1) ++wrapped;
    }
  }
  return [
    "hiddenTables=" + hidden.join("|"),
    "splitFiles=" + files.join("|"),
    "paths=" + paths,
    "wrappedPaths=" + wrapped,
    "pathFaults=" + faults.join("|"),
  ];
}

// A file name of the package or of a launcher: letters, digits, - and _ with an extension, such as
// remove-all-users.cmd or QuillmoorControl.exe.1.old.
const FILE_NAME = /[A-Za-z0-9][A-Za-z0-9_-]*(?:\.[A-Za-z0-9]+)*\.(?:cmd|exe|md|html|png|zip|lnk|old|new)(?![A-Za-z0-9_])/g;
// A Windows path: a drive or a %VARIABLE%, then folders that end in a backslash (a folder's name may
// hold single spaces, "Program Files"), then a last name without spaces.
const WINDOWS_PATH = /(?:[A-Za-z]:|%[A-Za-z_]+%)\\(?:[^\\\s"|*?]+(?: [^\\\s"|*?]+)*\\)*[^\\\s"|*?]*/g;

// The runs of an element's text that match a pattern. The page marks up a path's names as elements of
// their own, so the element's text is read as a whole: a run is its text nodes, where it starts in them
// and its text.
function matchesIn(element, pattern) {
  const nodes = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  const text = nodes.map(n => n.data).join("");
  return [...text.matchAll(pattern)].map(match => ({ nodes, start: match.index, text: match[0] }));
}

// The box of each character of a run (one line's box: a character laid out in one piece), or blank for
// one without a box of its own, such as a space at the end of a line.
function charBoxes(run) {
  let skip = run.start;
  const boxes = [];
  for (const node of run.nodes) {
    for (let i = 0; i < node.data.length && boxes.length < run.text.length; ++i) {
      if (skip > 0) { --skip; continue; }
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = [...range.getClientRects()].find(r => r.width > 0 && r.height > 0);
      const char = node.data[i];
      boxes.push(box ? { left: box.left, right: box.right, top: box.top, height: box.height, char }
                     : { blank: true, char });
    }
  }
  return boxes;
}

// Where a run first goes on to the next line other than where allowed(its text before the break) says
// it may: the offset in the run, or -1.
function firstBreak(run, allowed) {
  let previous = null;
  let text = "";
  for (const [i, box] of charBoxes(run).entries()) {
    if (!box.blank) {
      if (previous && Math.abs(box.top - previous.top) > box.height / 2 && !allowed(text)) return i;
      previous = box;
    }
    text += box.char;
  }
  return -1;
}

// A code example either wraps and keeps its content inside its box, or scrolls it inside a frame of its
// own; it never reaches past the text's column. One that does not wrap needs the frame and the scroll
// bar even where its lines fit here: the fonts of a shop's PC are not these, and may be wider.
function frameFault(pre, index) {
  const main = document.querySelector("main");
  const column = main.getBoundingClientRect().right - parseFloat(getComputedStyle(main).paddingRight);
  const style = getComputedStyle(pre);
  const wraps = !["pre", "nowrap"].includes(getComputedStyle(pre.querySelector("code") || pre).whiteSpace);
  const name = index + 1 + " (" + pre.textContent.trim().slice(0, 12) + ")";
  if (pre.getBoundingClientRect().right > column + 0.5) return name + " is wider than the text";
  if (wraps && pre.scrollWidth <= pre.clientWidth) return "";
  if (style.overflowX !== "auto" && style.overflowX !== "scroll") {
    return name + (wraps ? " runs past its box" : " neither wraps nor scrolls");
  }
  const framed = parseFloat(style.borderRightWidth) > 0 && style.borderRightStyle !== "none" &&
                 style.borderRightColor !== getComputedStyle(main).backgroundColor;
  return framed ? "" : name + " scrolls with no visible edge";
}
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
  case "$(value release)" in *"$release"*) ;; *) fail "$width px: the release line reads '$(value release)', not $release" ;; esac
  [ "$(value releaseFirst)" = yes ] || fail "$width px: the release line is not above the first section"
  [ "$(value sections)" -ge 10 ] || fail "$width px: only $(value sections) sections"
  [ "$(value installFirst)" = yes ] || fail "$width px: a list of changes comes before the install section (처음 설치하기)"
  [ -z "$(value uncontented)" ] || fail "$width px: the contents do not link to: $(value uncontented)"
  [ -z "$(value dangling)" ] || fail "$width px: links without a target: $(value dangling)"
  [ -z "$(value unlinked)" ] || fail "$width px: references to a section that are no link: $(value unlinked)"
  [ -z "$(value broken)" ] || fail "$width px: words split over two lines in a table: $(value broken)"
  [ -z "$(value marks)" ] || fail "$width px: Markdown marks left in the text: $(value marks)"
  [ -z "$(value buttonWord)" ] || fail "$width px: the page calls a button 단추 (the guide's word is 버튼)"
  [ "$(value codes)" -gt 0 ] && [ "$(value examples)" -gt 0 ] || fail "$width px: no inline code or no code example to look at"
  [ -z "$(value split)" ] || fail "$width px: names in code split over two lines: $(value split)"
  [ -z "$(value unframed)" ] || fail "$width px: code examples cut off: $(value unframed)"
  [ -z "$(value hiddenTables)" ] || fail "$width px: tables that do not fit: $(value hiddenTables)"
  [ -z "$(value splitFiles)" ] || fail "$width px: file names split over two lines: $(value splitFiles)"
  [ "$(value paths)" -gt 0 ] || fail "$width px: no path in a code example to look at"
  [ -z "$(value pathFaults)" ] || fail "$width px: paths in code examples broken inside a name or cut off: $(value pathFaults)"
  case "${row#*:}" in
    narrower)
      [ "$shown_width" -lt "$screenshot_width" ] || fail "$width px: the picture is not scaled down ($shown)"
      # At a phone's width the long paths must take more than one line, or the path check saw no break.
      [ "$(value wrappedPaths)" -gt 0 ] || fail "$width px: no path in a code example wraps, so none was seen breaking" ;;
    natural) [ "$shown_width" -le "$screenshot_width" ] || fail "$width px: the picture is scaled up ($shown)" ;;
  esac
  echo "$width px: picture $natural shown at $shown, $(value tables) tables, page $(value page) px wide, $(value sections) sections in the contents, no word split, $(value codes) pieces of code with no name split, $(value examples) code examples inside their frames, $(value paths) paths in them ($(value wrappedPaths) wrapped, none inside a name), every table inside the text, no file name split"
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
