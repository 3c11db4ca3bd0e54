#!/usr/bin/env python3
"""Draws the application icon and packs it as res/QuillmoorControl.ico.

The mark is a white "no entry" disc, cut by a horizontal slot, on a dark-blue rounded square in the
colour of the window title. Every size is drawn from its own row of geometry: the 16, 24 and 32
pixel rows put every straight edge on a pixel boundary and harden the fringe of the disc, so that
the small sizes stay sharp; the larger rows scale one design and add a gradient and a darker rim.
Pixels that a shape edge crosses are supersampled on an 8 x 8 grid.

Each image is a 32-bit RGBA PNG; the .ico holds them in the order 16, 24, 32, 48, 64, 128, 256,
which the resource compiler turns into icon resources 1 to 7. The output is byte-for-byte
deterministic: no timestamps, no text chunks, a fixed filter choice and a fixed zlib level.

    python3 res/make_icon.py           writes res/QuillmoorControl.ico
    python3 res/make_icon.py --check   exits 1 when the committed icon differs from what it would write
    python3 res/make_icon.py --png DIR also writes every size as DIR/icon-<size>.png (for viewing)
"""

import argparse
import math
import os
import struct
import sys
import zlib

ICON_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "QuillmoorControl.ico")

TITLE_BLUE = (26, 69, 156)
WHITE = (255, 255, 255)
# The large sizes shade the square from a lighter top to a darker bottom around the title blue.
BLUE_TOP = (36, 86, 180)
BLUE_BOTTOM = (20, 56, 132)
RIM_BLUE = (14, 40, 96)
RIM_MIX = 0.55

SUPERSAMPLES = 8
# Coverage of the mark below HINT_LOW counts as none, above HINT_HIGH as full (hinted sizes only).
HINT_LOW = 0.15
HINT_HIGH = 0.85
ZLIB_LEVEL = 9

# size: margin of the square, its corner radius, disc radius, slot half-width, slot half-height,
# slot end radius (0 for square ends), shaded (gradient and rim) or flat. All in pixels.
GEOMETRY = {
    16: dict(margin=0, corner=3.0, disc=6.0, slotW=4.0, slotH=1.0, slotEnd=0.0, shaded=False, hinted=True),
    24: dict(margin=0, corner=4.5, disc=9.0, slotW=6.0, slotH=2.0, slotEnd=0.0, shaded=False, hinted=True),
    32: dict(margin=1, corner=5.5, disc=11.5, slotW=7.0, slotH=2.0, slotEnd=0.0, shaded=False, hinted=True),
    48: dict(margin=2, corner=8.0, disc=16.5, slotW=11.0, slotH=3.0, slotEnd=1.5, shaded=True, hinted=False),
    64: dict(margin=2, corner=11.0, disc=22.5, slotW=15.0, slotH=4.0, slotEnd=2.0, shaded=True, hinted=False),
    128: dict(margin=4, corner=22.0, disc=45.0, slotW=30.0, slotH=8.0, slotEnd=4.0, shaded=True, hinted=False),
    256: dict(margin=8, corner=44.0, disc=90.0, slotW=60.0, slotH=16.0, slotEnd=8.0, shaded=True, hinted=False),
}
SIZES = (16, 24, 32, 48, 64, 128, 256)


def RoundBoxDistance(x, y, cx, cy, halfW, halfH, radius):
    """Signed distance from (x, y) to a box centred on (cx, cy) with rounded corners; < 0 inside."""
    qx = abs(x - cx) - (halfW - radius)
    qy = abs(y - cy) - (halfH - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def Lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


class Design:
    """The shapes of one size in pixel coordinates; pixel (i, j) covers [i, i+1) x [j, j+1)."""

    def __init__(self, size, margin, corner, disc, slotW, slotH, slotEnd, shaded, hinted):
        self.size = size
        self.centre = size / 2.0
        self.squareHalf = size / 2.0 - margin
        self.corner = corner
        self.disc = disc
        self.slotW = slotW
        self.slotH = slotH
        self.slotEnd = slotEnd
        self.shaded = shaded
        self.hinted = hinted
        self.rim = max(1.0, size / 64.0)

    def Distances(self, x, y):
        c = self.centre
        square = RoundBoxDistance(x, y, c, c, self.squareHalf, self.squareHalf, self.corner)
        disc = math.hypot(x - c, y - c) - self.disc
        slot = RoundBoxDistance(x, y, c, c, self.slotW, self.slotH, self.slotEnd)
        return square, disc, slot

    def Blue(self, y, rim):
        """The square's colour at height y, with `rim` (0..1) of the pixel lying on its darker rim."""
        if not self.shaded:
            return TITLE_BLUE
        top = self.centre - self.squareHalf
        t = min(max((y - top) / (2.0 * self.squareHalf), 0.0), 1.0)
        # A slightly darker rim keeps the square's edge visible on blue and dark backgrounds.
        return Lerp(Lerp(BLUE_TOP, BLUE_BOTTOM, t), RIM_BLUE, RIM_MIX * rim)

    def Sample(self, x, y):
        """(inside the square, inside the white mark, on the rim) for one point."""
        c = self.centre
        square = RoundBoxDistance(x, y, c, c, self.squareHalf, self.squareHalf, self.corner)
        if square >= 0.0:
            return False, False, False
        rim = self.shaded and square > -self.rim
        if math.hypot(x - c, y - c) >= self.disc:
            return True, False, rim
        return True, RoundBoxDistance(x, y, c, c, self.slotW, self.slotH, self.slotEnd) >= 0.0, rim

    def IsEdge(self, x, y):
        """True when a shape boundary (or the rim) may cross the pixel centred on (x, y)."""
        reach = 0.71  # half the diagonal of a pixel
        square, disc, slot = self.Distances(x, y)
        if abs(square) < reach or abs(disc) < reach or abs(slot) < reach:
            return True
        return self.shaded and abs(square + self.rim) < reach

    def Hint(self, mark):
        """Coverage of the white mark, with faint fringe pixels dropped and near-full ones filled at the
        small sizes, where a soft one-pixel fringe would read as blur."""
        if not self.hinted:
            return mark
        return min(max((mark - HINT_LOW) / (HINT_HIGH - HINT_LOW), 0.0), 1.0)


def Render(design):
    """Rows of RGBA bytes, not premultiplied, as PNG stores them."""
    size = design.size
    n = SUPERSAMPLES
    offsets = [(k + 0.5) / n for k in range(n)]
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            if design.IsEdge(i + 0.5, j + 0.5):
                samples = [design.Sample(i + ox, j + oy) for oy in offsets for ox in offsets]
            else:
                samples = [design.Sample(i + 0.5, j + 0.5)]
            inside = [s for s in samples if s[0]]
            if not inside:
                row += b"\0\0\0\0"
                continue
            square = len(inside) / len(samples)
            # The mark lies wholly inside the square, so it is laid over the blue within the square.
            mark = min(design.Hint(sum(1 for s in samples if s[1]) / len(samples)), square)
            blue = design.Blue(j + 0.5, sum(1 for s in inside if s[2]) / len(inside))
            for channel in range(3):
                value = (WHITE[channel] * mark + blue[channel] * (square - mark)) / square
                row.append(int(value + 0.5))
            row.append(int(square * 255.0 + 0.5))
        rows.append(bytes(row))
    return rows


def Paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def FilterRow(kind, row, previous):
    bpp = 4
    out = bytearray([kind])
    for k, x in enumerate(row):
        a = row[k - bpp] if k >= bpp else 0
        b = previous[k]
        c = previous[k - bpp] if k >= bpp else 0
        if kind == 0:
            predictor = 0
        elif kind == 1:
            predictor = a
        elif kind == 2:
            predictor = b
        elif kind == 3:
            predictor = (a + b) // 2
        else:
            predictor = Paeth(a, b, c)
        out.append((x - predictor) & 0xFF)
    return bytes(out)


def FilteredImage(rows):
    """Each row with the filter whose output has the smallest sum of signed magnitudes (the usual rule)."""
    previous = bytes(len(rows[0]))
    data = bytearray()
    for row in rows:
        candidates = [FilterRow(kind, row, previous) for kind in range(5)]
        data += min(candidates, key=lambda f: sum(v if v < 128 else 256 - v for v in f[1:]))
        previous = row
    return bytes(data)


def Chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def EncodePng(size, rows):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + Chunk(b"IHDR", header)
            + Chunk(b"IDAT", zlib.compress(FilteredImage(rows), ZLIB_LEVEL)) + Chunk(b"IEND", b""))


def PackIco(images):
    """ICONDIR, one ICONDIRENTRY per (size, png) and the PNG payloads in the same order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, png in images:
        edge = 0 if size >= 256 else size  # a byte: 0 stands for 256
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    for _, png in images:
        out += png
    return out


def BuildImages():
    images = []
    for size in SIZES:
        rows = Render(Design(size, **GEOMETRY[size]))
        images.append((size, EncodePng(size, rows)))
    return images


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed icon")
    parser.add_argument("--png", metavar="DIR", help="also write every size as a PNG into DIR")
    args = parser.parse_args()

    images = BuildImages()
    ico = PackIco(images)
    if args.png:
        os.makedirs(args.png, exist_ok=True)
        for size, png in images:
            with open(os.path.join(args.png, "icon-%d.png" % size), "wb") as f:
                f.write(png)
    if args.check:
        try:
            with open(ICON_PATH, "rb") as f:
                committed = f.read()
        except OSError as error:
            print("cannot read %s: %s" % (ICON_PATH, error), file=sys.stderr)
            return 1
        if committed != ico:
            print("%s differs from what res/make_icon.py writes (%d bytes committed, %d expected;"
                  " zlib %s); run python3 res/make_icon.py" % (ICON_PATH, len(committed), len(ico),
                                                                zlib.ZLIB_RUNTIME_VERSION), file=sys.stderr)
            return 1
        return 0
    with open(ICON_PATH, "wb") as f:
        f.write(ico)
    return 0


if __name__ == "__main__":
    sys.exit(main())
