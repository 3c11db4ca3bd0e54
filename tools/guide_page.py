#!/usr/bin/env python3
"""Renders the operator's guide README.ko.md as one self-contained HTML page.

    tools/guide_page.py README.ko.md OUTPUT.html [--release VERSION COMMIT]

The Markdown is rendered by cmark-gfm (GitHub's tables, strikethrough and autolinks, as the guide reads
on the project page). The page needs nothing beside it: the styles are inline and every picture is
embedded as a data: URI, so it opens from an unpacked zip, offline, with a double-click. A file or
command name in inline code is kept on one line, and code examples wrap inside a framed box. Headings get
the anchors GitHub gives them, so the guide's own links to its sections work in the page too. With
--release, the version and the commit of the build go under the title, in the form the executable's
product version shows them (VERSION+COMMIT).
"""
import base64
import html
import os
import re
import subprocess
import sys

EXTENSIONS = ["table", "strikethrough", "autolink", "tagfilter", "tasklist"]
IMAGE_TYPES = {".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif"}

STYLE = """
:root { color-scheme: light; }
body { margin: 0; background: #fff; color: #1f2328; line-height: 1.6;
       font-family: "Malgun Gothic", "맑은 고딕", "Apple SD Gothic Neo", "Noto Sans KR", NanumGothic, sans-serif; }
/* Korean breaks between words only (keep-all). break-word, not anywhere: a cell's narrowest width is then
   its longest word, so a cell grows rather than split a word. */
main { box-sizing: border-box; max-width: 52rem; margin: 0 auto; padding: 1rem 1.25rem 3rem;
       overflow-wrap: break-word; word-break: keep-all; }
.release { margin: -.2em 0 1.2em; color: #59636e; }
h1, h2, h3, h4 { line-height: 1.3; margin: 1.6em 0 .6em; }
h1 { font-size: 1.7em; margin-top: .6em; }
h2 { font-size: 1.35em; padding-bottom: .25em; border-bottom: 1px solid #d0d7de; }
img { max-width: 100%; height: auto; border: 1px solid #d0d7de; }
a { color: #0969da; }
.table-wrap { margin: 1em 0; }
table { border-collapse: collapse; min-width: 60%; }
th, td { border: 1px solid #d0d7de; padding: .4em .65em; text-align: left; vertical-align: top;
         overflow-wrap: break-word; word-break: keep-all; }
th { background: #f6f8fa; white-space: nowrap; }
/* A code example wraps inside its framed box, between words and after a backslash of a path; a line that
   still does not fit scrolls inside the frame, whose edge shows where the box ends. */
pre { overflow-x: auto; background: #f6f8fa; border: 1px solid #d0d7de; padding: .8em 1em; border-radius: 6px;
      line-height: 1.45; white-space: pre-wrap; }
code { font-family: Consolas, D2Coding, "Noto Sans Mono", monospace; font-size: .92em; background: #f6f8fa;
       padding: .1em .3em; border-radius: 4px; }
pre code { padding: 0; background: none; white-space: inherit; word-break: keep-all; overflow-wrap: break-word; }
/* A name (a file, a folder of a path, a command word) is kept on one line, in running text as in code:
   code breaks only where the page marked it, after a backslash or between the words of a command line. */
.name { white-space: nowrap; }
blockquote { margin: 1em 0; padding: .2em 1em; border-left: .25em solid #d0d7de; color: #59636e; }
@media (max-width: 480px) { main { padding: .75rem .8rem 2rem; } body { font-size: 15px; } }
/* On a phone a table's columns do not fit side by side: each row becomes a framed block of its cells, one
   under the other, each under its column's heading, the first (what the row is about) in bold. */
@media (max-width: 40rem) {
  table, tbody, tr, td { display: block; min-width: 0; }
  thead { display: none; }
  tr { border: 1px solid #d0d7de; border-radius: 6px; margin: 0 0 .7em; padding: .2em 0; }
  td { border: 0; padding: .25em .75em; }
  td:first-child { font-weight: 600; }
  td::before { content: attr(data-label); display: block; font-size: .85em; font-weight: 600; color: #59636e; }
}
""".strip()


def fail(message):
    sys.stderr.write("guide_page.py: %s\n" % message)
    sys.exit(1)


def render_markdown(source):
    command = ["cmark-gfm", "--to", "html"]
    for extension in EXTENSIONS:
        command += ["--extension", extension]
    try:
        result = subprocess.run(command + [source], check=True, stdout=subprocess.PIPE)
    except FileNotFoundError:
        fail("cmark-gfm is missing: run tools/install-deps.sh")
    except subprocess.CalledProcessError as error:
        fail("cmark-gfm failed with exit code %d" % error.returncode)
    return result.stdout.decode("utf-8")


def plain_text(fragment):
    return html.unescape(re.sub(r"<[^>]*>", "", fragment))


def github_slug(text, taken):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens."""
    slug = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
    candidate, number = slug, 0
    while candidate in taken:
        number += 1
        candidate = "%s-%d" % (slug, number)
    taken.add(candidate)
    return candidate


def add_heading_anchors(body):
    taken = set()

    def anchor(match):
        level, inner = match.group(1), match.group(2)
        slug = github_slug(plain_text(inner), taken)
        return '<h%s id="%s">%s</h%s>' % (level, html.escape(slug, quote=True), inner, level)

    return re.sub(r"<h([1-6])>(.*?)</h\1>", anchor, body, flags=re.S)


def image_file(reference, guide_dir):
    """The file a picture's src names, relative to the guide; the screenshot also when named bare."""
    path = html.unescape(reference).split("#")[0].split("?")[0]
    candidates = [os.path.join(guide_dir, path), os.path.join(guide_dir, "docs", os.path.basename(path))]
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate
    fail("the picture '%s' is neither beside the guide nor in docs/" % reference)


def embed_images(body, guide_dir):
    def embed(match):
        reference = match.group(2)
        if reference.startswith("data:"):
            return match.group(0)
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:|^//", reference):
            fail("the picture '%s' lies outside the package" % reference)
        path = image_file(reference, guide_dir)
        kind = IMAGE_TYPES.get(os.path.splitext(path)[1].lower())
        if kind is None:
            fail("the picture '%s' is of no known type" % reference)
        with open(path, "rb") as picture:
            data = base64.b64encode(picture.read()).decode("ascii")
        return '%ssrc="data:%s;base64,%s"' % (match.group(1), kind, data)

    return re.sub(r'(<img\b[^>]*?\s)src="([^"]*)"', embed, body)


def code_names(text):
    """The names inline code consists of, and how the page may break between them.

    A path breaks after each backslash only, so a folder such as "Program Files" stays whole. A command
    line (a word after the first that begins with - or /) breaks between its words. Anything else, a
    file name with a space such as "Game Hub.exe" or a key such as "Ctrl + Shift + Esc", is one name.
    """
    if "\\" in text:
        return re.findall(r"[^\\]*\\|[^\\]+$", text), "<wbr>"
    words = text.split(" ")
    if len(words) > 1 and any(word.startswith(("-", "/")) for word in words[1:]):
        return words, " "
    return [text], ""


# A Windows path in a code example: a drive or a %VARIABLE%, folders ending in a backslash (a folder's name
# may hold single spaces, "Program Files"), then a last name without spaces.
WINDOWS_PATH = re.compile(r'(?:[A-Za-z]:|%[A-Za-z_]+%)\\(?:[^\\\s"|*?]+(?: [^\\\s"|*?]+)*\\)*[^\\\s"|*?]*')
# A file name in running text: letters, digits, - and _ with a known extension (remove-all-users.cmd).
FILE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]*(?:\.[A-Za-z0-9]+)*\.(?:cmd|exe|md|html|png|zip|lnk|old|new)(?![A-Za-z0-9_])")


def keep_paths_whole(example):
    """A code example's paths and file names: each name kept on one line, a path broken after a backslash."""
    # The example is HTML already: paths are looked for in its text, between its tags.
    pieces = re.split(r"(<[^>]*>)", example)
    return "".join(piece if piece.startswith("<") else mark_paths(piece) for piece in pieces)


def mark_paths(text):
    # Unescaped first, so that the &lt; and &gt; of a placeholder such as <사용자> count as the path's text.
    plain = html.unescape(text)
    out, last = [], 0
    for match in WINDOWS_PATH.finditer(plain):
        out.append(keep_file_names_whole(html.escape(plain[last:match.start()], quote=False)))
        names = re.findall(r"[^\\]*\\|[^\\]+$", match.group(0))
        out.append("<wbr>".join('<span class="name">%s</span>' % html.escape(name, quote=False) for name in names))
        last = match.end()
    out.append(keep_file_names_whole(html.escape(plain[last:], quote=False)))
    return "".join(out)


def keep_file_names_whole(text):
    """Running text (no tags): a file name such as remove-all-users.cmd is kept on one line."""
    return FILE_NAME.sub(lambda match: '<span class="name">%s</span>' % match.group(0), text)


def keep_names_whole(body):
    """Marks up code and text so that no file or command name is split over two lines."""

    def mark(match):
        names, between = code_names(html.unescape(match.group(1)))
        spans = ['<span class="name">%s</span>' % html.escape(name, quote=False) for name in names if name]
        return "<code>%s</code>" % between.join(spans)

    def inline(part):
        return re.sub(r"<code>(.*?)</code>", mark, part, flags=re.S)

    def text(part):
        # Between tags only, and never inside inline code, which inline() marks up.
        pieces = re.split(r"(<code>.*?</code>|<[^>]*>)", part, flags=re.S)
        return "".join(piece if piece.startswith("<") else keep_file_names_whole(piece) for piece in pieces)

    # Code examples (<pre>) wrap as text, their paths only after a backslash; every other <code> is inline.
    pieces = re.split(r"(<pre\b.*?</pre>)", body, flags=re.S)
    return "".join(keep_paths_whole(piece) if piece.startswith("<pre") else inline(text(piece)) for piece in pieces)


def label_cells(table):
    """Gives every cell its column's heading (data-label), which a phone shows above the cell's text."""
    headings = [plain_text(cell).strip() for cell in re.findall(r"<th\b[^>]*>(.*?)</th>", table, flags=re.S)]

    def row(match):
        cells = iter(headings)
        return re.sub(r"<td\b", lambda cell: '<td data-label="%s"' % html.escape(next(cells, ""), quote=True),
                      match.group(0))

    return re.sub(r"<tr>.*?</tr>", row, table, flags=re.S)


def wrap_tables(body):
    # On a phone the rows are stacked (see the style), so a table never hides a column behind a scroll.
    def wrap(match):
        return '<div class="table-wrap">%s</div>' % label_cells(match.group(0))

    return re.sub(r"<table>.*?</table>", wrap, body, flags=re.S)


def add_release(body, version, commit):
    """The release under the title: the version, and the product version that names the commit too."""
    line = '<p class="release">Quillmoor Control <strong>%s</strong> · 제품 버전 <code>%s+%s</code></p>\n' % (
        html.escape(version), html.escape(version), html.escape(commit))
    match = re.search(r"</h1>\n?", body)
    if match is None:
        fail("the guide has no title to put the release under")
    return body[:match.end()] + line + body[match.end():]


def page(body):
    title_match = re.search(r"<h1[^>]*>(.*?)</h1>", body, flags=re.S)
    title = plain_text(title_match.group(1)).strip() if title_match else "Quillmoor Control"
    return (
        "<!DOCTYPE html>\n"
        '<html lang="ko">\n<head>\n'
        '<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        "<title>%s</title>\n<style>\n%s\n</style>\n</head>\n<body>\n<main>\n%s</main>\n</body>\n</html>\n"
        % (html.escape(title), STYLE, body)
    )


def main(arguments):
    release = None
    if len(arguments) == 5 and arguments[2] == "--release":
        release = arguments[3:5]
        arguments = arguments[:2]
    if len(arguments) != 2:
        sys.stderr.write("usage: guide_page.py README.ko.md OUTPUT.html [--release VERSION COMMIT]\n")
        return 2
    source, output = arguments
    guide_dir = os.path.dirname(os.path.abspath(source))
    body = render_markdown(source)
    body = wrap_tables(keep_names_whole(embed_images(add_heading_anchors(body), guide_dir)))
    if release is not None:
        body = add_release(body, release[0], release[1])
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        out.write(page(body))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
