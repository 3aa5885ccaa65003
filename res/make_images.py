#!/usr/bin/env python3
"""Draws the plugin's pictures and writes them as Windows image files.

    make_images.py [--out DIR] [--png DIR] [--png-scale N]

Writes into DIR (default: the "images" folder beside this script):
    padlock.ico          icon 9013, a closed padlock
    padlock-crossed.ico  icon 9010, the same padlock under a red prohibition sign
    envelope.ico         icon 9016, a closed envelope
    about.bmp            bitmap 9014, the About box picture (184 x 67, 256 colours)

The icons are 16 x 16 pixels in 16 colours (4 bits per pixel, with an AND
mask for the transparent pixels); the bitmap has 8 bits per pixel and a
256-entry palette. Everything is drawn here from the pixel maps below, and
the About picture's text with the small pixel font below, so the output is
the same byte for byte on every run. --png also writes PNG previews,
enlarged N times (default 8), to look at.

Needs only the Python 3 standard library.
"""

import argparse
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Icons: 16 x 16, the standard 16-colour palette.

ICON_PALETTE = [  # (red, green, blue)
    (0x00, 0x00, 0x00),  # 0 black
    (0x80, 0x00, 0x00),  # 1 maroon
    (0x00, 0x80, 0x00),  # 2 green
    (0x80, 0x80, 0x00),  # 3 olive
    (0x00, 0x00, 0x80),  # 4 navy
    (0x80, 0x00, 0x80),  # 5 purple
    (0x00, 0x80, 0x80),  # 6 teal
    (0xC0, 0xC0, 0xC0),  # 7 silver
    (0x80, 0x80, 0x80),  # 8 grey
    (0xFF, 0x00, 0x00),  # 9 red
    (0x00, 0xFF, 0x00),  # 10 lime
    (0xFF, 0xFF, 0x00),  # 11 yellow
    (0x00, 0x00, 0xFF),  # 12 blue
    (0xFF, 0x00, 0xFF),  # 13 fuchsia
    (0x00, 0xFF, 0xFF),  # 14 aqua
    (0xFF, 0xFF, 0xFF),  # 15 white
]

# Letters of the pixel maps; '.' is a transparent pixel.
ICON_KEY = {
    "K": 0,  # black
    "r": 1,  # maroon
    "o": 3,  # olive: shaded brass
    "n": 4,  # navy
    "s": 7,  # silver
    "g": 8,  # grey
    "R": 9,  # red
    "Y": 11,  # yellow: brass
    "W": 15,  # white
}

PADLOCK = """
................
.....KKKKKK.....
....KgssssgK....
...KgsKKKKsgK...
...KsK....KsK...
...KsK....KsK...
...KsK....KsK...
.KKKKKKKKKKKKKK.
.KWYYYYYYYYYYoK.
.KYYYYYKKYYYYoK.
.KYYYYKKKKYYYoK.
.KYYYYYKKYYYYoK.
.KYYYYYKKYYYYoK.
.KYYYYYYYYYYYoK.
.KooooooooooooK.
.KKKKKKKKKKKKKK.
"""

# Laid over the padlock: a red ring with a bar from top left to bottom right.
# '.' lets the padlock show through; '-' (outside the ring) cuts it away, so
# that the padlock's corners do not stick out of the sign.
PROHIBITION_SIGN = """
------RRRR------
----RRRRRRRR----
--RRRRR..RRRRR--
--RRR......RRR--
-RRRRR......RRR-
-RR.RRR......RR-
RRR..RRR.....RRR
RR....RRR.....RR
RR.....RRR....RR
RRR.....RRR..RRR
-RR......RRR.RR-
-RRR......RRRRR-
--RRR......RRR--
--RRRRR..RRRRR--
----RRRRRRRR----
------RRRR------
"""

ENVELOPE = """
................
................
................
KKKKKKKKKKKKKKKK
KWKWWWWWWWWWWKsK
KWWKWWWWWWWWKWsK
KWWWKWWWWWWKWWsK
KWWWWKWWWWKWWWsK
KWWWWWKKKKWWWWsK
KWWWWKWWWWKWWWsK
KWWWKWWWWWWKWWsK
KWWKWWWWWWWWKWsK
KsKssssssssssKsK
KKKKKKKKKKKKKKKK
................
................
"""


def parse_map(art, width, height):
    rows = [line for line in art.strip("\n").split("\n")]
    if len(rows) != height or any(len(row) != width for row in rows):
        raise ValueError("pixel map is not %d x %d" % (width, height))
    return rows


CUT = "cut"


def icon_pixels(art):
    """Palette indices (None for transparent, CUT for cut away), top row first."""
    key = dict(ICON_KEY, **{".": None, "-": CUT})
    return [[key[ch] for ch in row] for row in parse_map(art, 16, 16)]


def laid_over(base, overlay):
    def pixel(below, above):
        if above is CUT:
            return None
        return below if above is None else above

    return [[pixel(b, o) for b, o in zip(brow, orow)] for brow, orow in zip(base, overlay)]


def ico_bytes(pixels):
    """A .ico file with one 16 x 16 image of 4 bits per pixel and its AND mask."""
    size = 16
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in ICON_PALETTE)
    xor_rows = []
    and_rows = []
    for row in reversed(pixels):  # bottom-up
        nibbles = [0 if p is None else p for p in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2)))
        mask = 0
        for x, p in enumerate(row):
            if p is None:
                mask |= 0x8000 >> x
        and_rows.append(struct.pack(">H", mask) + b"\0\0")  # rows padded to 32 bits
    image = header + palette + b"".join(xor_rows) + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def icon_rgb(pixels):
    return [[None if p is None else ICON_PALETTE[p] for p in row] for row in pixels]


# ---------------------------------------------------------------------------
# Pixel font: 5 x 7 glyphs, drawn with '#'. Lower-case letters sit on the same
# baseline as capitals; the few with descenders fold them into the cell.

FONT_SOURCE = r"""
A .###. #...# #...# ##### #...# #...# #...#
B ####. #...# #...# ####. #...# #...# ####.
C .###. #...# #.... #.... #.... #...# .###.
D ####. #...# #...# #...# #...# #...# ####.
E ##### #.... #.... ####. #.... #.... #####
F ##### #.... #.... ####. #.... #.... #....
G .###. #...# #.... #.### #...# #...# .####
H #...# #...# #...# ##### #...# #...# #...#
I .###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
J ..### ...#. ...#. ...#. ...#. #..#. .##..
K #...# #..#. #.#.. ##... #.#.. #..#. #...#
L #.... #.... #.... #.... #.... #.... #####
M #...# ##.## #.#.# #.#.# #...# #...# #...#
N #...# #...# ##..# #.#.# #..## #...# #...#
O .###. #...# #...# #...# #...# #...# .###.
P ####. #...# #...# ####. #.... #.... #....
Q .###. #...# #...# #...# #.#.# #..#. .##.#
R ####. #...# #...# ####. #.#.. #..#. #...#
S .#### #.... #.... .###. ....# ....# ####.
T ##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..
U #...# #...# #...# #...# #...# #...# .###.
V #...# #...# #...# #...# #...# .#.#. ..#..
W #...# #...# #...# #.#.# #.#.# #.#.# .#.#.
X #...# #...# .#.#. ..#.. .#.#. #...# #...#
Y #...# #...# .#.#. ..#.. ..#.. ..#.. ..#..
Z ##### ....# ...#. ..#.. .#... #.... #####
a ..... ..... .###. ....# .#### #...# .####
b #.... #.... #.##. ##..# #...# #...# ####.
c ..... ..... .###. #.... #.... #...# .###.
d ....# ....# .##.# #..## #...# #...# .####
e ..... ..... .###. #...# ##### #.... .###.
f ..##. .#..# .#... ###.. .#... .#... .#...
g ..... .#### #...# #...# .#### ....# .###.
h #.... #.... #.##. ##..# #...# #...# #...#
i ..#.. ..... .##.. ..#.. ..#.. ..#.. .###.
j ...#. ..... ..##. ...#. ...#. #..#. .##..
k #.... #.... #..#. #.#.. ##... #.#.. #..#.
l .##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.
m ..... ..... ##.#. #.#.# #.#.# #...# #...#
n ..... ..... #.##. ##..# #...# #...# #...#
o ..... ..... .###. #...# #...# #...# .###.
p ..... ..... ####. #...# ####. #.... #....
q ..... ..... .##.# #..## .#### ....# ....#
r ..... ..... #.##. ##..# #.... #.... #....
s ..... ..... .###. #.... .###. ....# ####.
t .#... .#... ###.. .#... .#... .#..# ..##.
u ..... ..... #...# #...# #...# #..## .##.#
v ..... ..... #...# #...# #...# .#.#. ..#..
w ..... ..... #...# #...# #.#.# #.#.# .#.#.
x ..... ..... #...# .#.#. ..#.. .#.#. #...#
y ..... ..... #...# #...# .#### ....# .###.
z ..... ..... ##### ...#. ..#.. .#... #####
0 .###. #...# #..## #.#.# ##..# #...# .###.
1 ..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.
2 .###. #...# ....# ...#. ..#.. .#... #####
3 ##### ...#. ..#.. ...#. ....# #...# .###.
4 ...#. ..##. .#.#. #..#. ##### ...#. ...#.
5 ##### #.... ####. ....# ....# #...# .###.
6 ..##. .#... #.... ####. #...# #...# .###.
7 ##### ....# ...#. ..#.. .#... .#... .#...
8 .###. #...# #...# .###. #...# #...# .###.
9 .###. #...# #...# .#### ....# ...#. .##..
ś ...#. ..#.. .###. #.... .###. ....# ####.
ć ...#. ..#.. .###. #.... #.... #...# .###.
ł .##.. ..#.. ..#.# ..##. .##.. ..#.. .###.
! ..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..
? .###. #...# ....# ...#. ..#.. ..... ..#..
, ..... ..... ..... ..... .##.. ..#.. .#...
. ..... ..... ..... ..... ..... .##.. .##..
: ..... .##.. .##.. ..... .##.. .##.. .....
) .#... ..#.. ...#. ...#. ...#. ..#.. .#...
+ ..... ..#.. ..#.. ##### ..#.. ..#.. .....
/ ....# ....# ...#. ..#.. .#... #.... #....
= ..... ..... ##### ..... ##### ..... .....
"""


def parse_font(source):
    font = {}
    for line in source.strip("\n").split("\n"):
        name, *rows = line.split(" ")
        if len(name) != 1 or len(rows) != 7 or any(len(r) != 5 for r in rows):
            raise ValueError("bad glyph line: %r" % line)
        font[name] = rows
    font[" "] = ["....."] * 7
    return font


FONT = parse_font(FONT_SOURCE)
GLYPH_ADVANCE = 6  # five columns and one blank


# ---------------------------------------------------------------------------
# The About picture: 184 x 67 pixels, 8 bits per pixel.

BITMAP_WIDTH = 184
BITMAP_HEIGHT = 67

# A smiling sun (first speaker) and a laughing sun (second speaker).
# '.' shows the background; the other letters are named in SUN_COLOURS.
SUN_SMILING = """
....ooooo....
..ooYYYYYoo..
.oYYYYYYYYYo.
.oYYYYYYYYYo.
oYYYKYYYKYYYo
oYYYKYYYKYYYo
oYYYYYYYYYYYo
oYrYYYYYYYrYo
oYYKYYYYYKYYo
.oYYKKKKKYYo.
.oYYYYYYYYYo.
..ooYYYYYoo..
....ooooo....
"""

SUN_LAUGHING = """
....ooooo....
..ooYYYYYoo..
.oYYYYYYYYYo.
.oYYKYYYKYYo.
oYYKYKYKYKYYo
oYYYYYYYYYYYo
oYrYYYYYYYrYo
oYYKKKKKKKYYo
oYYKRRRRRKYYo
.oYYKRRRKYYo.
.oYYYKKKYYYo.
..ooYYYYYoo..
....ooooo....
"""

SUN_COLOURS = {"o": "sun_edge", "Y": "sun", "K": "ink", "r": "cheek", "R": "mouth"}

# The small padlock at the left of the title bar.
TITLE_PADLOCK = """
..KKK..
.K...K.
.K...K.
KKKKKKK
KYYYYYK
KYYKYYK
KYYKYYK
KYYYYYK
KKKKKKK
"""

PADLOCK_COLOURS = {"K": "ink", "Y": "brass"}

NAMED_COLOURS = {
    "ink": (0x00, 0x00, 0x00),
    "face": (0xD4, 0xD0, 0xC8),  # the dialog's button face
    "light": (0xFF, 0xFF, 0xFF),
    "shadow": (0x80, 0x80, 0x80),
    "dark_shadow": (0x40, 0x40, 0x40),
    "window": (0xFF, 0xFF, 0xFF),
    "title_text": (0xFF, 0xFF, 0xFF),
    "greeting": (0x00, 0x00, 0x80),
    "reply": (0x80, 0x00, 0x00),
    "scrambled": (0x00, 0x66, 0x33),
    "wire": (0xEE, 0xF4, 0xEE),
    "sun": (0xFF, 0xE0, 0x20),
    "sun_edge": (0xE0, 0x90, 0x00),
    "cheek": (0xFF, 0x90, 0x60),
    "mouth": (0xC0, 0x20, 0x20),
    "brass": (0xF0, 0xC0, 0x30),
}

TITLE_FROM = (0x00, 0x00, 0x80)  # the title bar's gradient, left to right
TITLE_TO = (0x10, 0x84, 0xD0)
TITLE_SHADES = 64

TITLE = "ZAMKOWIEC"
GREETING = "Cześć!"
REPLY = "Hej, co słychać?"
SCRAMBLED = "Qk7+fZ2/WpT0xLm9Hc3vR=J8e"


def build_bitmap_palette():
    """256 entries: the named colours, the title gradient, then black."""
    palette = list(NAMED_COLOURS.values())
    index = {name: i for i, name in enumerate(NAMED_COLOURS)}
    gradient_start = len(palette)
    for i in range(TITLE_SHADES):
        t = i / (TITLE_SHADES - 1)
        palette.append(tuple(round(a + (b - a) * t) for a, b in zip(TITLE_FROM, TITLE_TO)))
    if len(palette) > 256:
        raise ValueError("too many colours")
    palette += [(0, 0, 0)] * (256 - len(palette))
    return palette, index, gradient_start


class Canvas:
    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills x0..x1, y0..y1 inclusive."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def bevel(self, x0, y0, x1, y1, top_left, bottom_right):
        self.rect(x0, y0, x1, y0, top_left)
        self.rect(x0, y0, x0, y1, top_left)
        self.rect(x0, y1, x1, y1, bottom_right)
        self.rect(x1, y0, x1, y1, bottom_right)

    def art(self, x0, y0, art, colours, index):
        rows = art.strip("\n").split("\n")
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch != ".":
                    self.put(x0 + x, y0 + y, index[colours[ch]])

    def text(self, x0, y0, text, colour):
        for n, ch in enumerate(text):
            for y, row in enumerate(FONT[ch]):
                for x, bit in enumerate(row):
                    if bit == "#":
                        self.put(x0 + n * GLYPH_ADVANCE + x, y0 + y, colour)


def draw_about():
    palette, c, gradient = build_bitmap_palette()
    canvas = Canvas(BITMAP_WIDTH, BITMAP_HEIGHT, c["face"])

    # The chat window: a raised frame from (1, 1) to (178, 65). The About box
    # is a few pixels narrower than the picture, so the right edge keeps clear.
    left, top, right, bottom = 1, 1, 178, 65
    canvas.bevel(left, top, right, bottom, c["light"], c["dark_shadow"])
    canvas.bevel(left + 1, top + 1, right - 1, bottom - 1, c["face"], c["shadow"])

    # Title bar with the padlock, the product name and a close box.
    bar_top, bar_bottom = top + 2, top + 12
    for x in range(left + 2, right - 1):
        shade = (x - (left + 2)) * (TITLE_SHADES - 1) // (right - 2 - (left + 2))
        canvas.rect(x, bar_top, x, bar_bottom, gradient + shade)
    canvas.art(left + 4, bar_top + 1, TITLE_PADLOCK, PADLOCK_COLOURS, c)
    canvas.text(left + 14, bar_top + 2, TITLE, c["title_text"])
    box_left, box_top = right - 12, bar_top + 1
    canvas.rect(box_left, box_top, box_left + 8, box_top + 8, c["face"])
    canvas.bevel(box_left, box_top, box_left + 8, box_top + 8, c["light"], c["dark_shadow"])
    for i in range(5):
        canvas.put(box_left + 2 + i, box_top + 2 + i, c["ink"])
        canvas.put(box_left + 6 - i, box_top + 2 + i, c["ink"])

    # The conversation: a sunken white area with two suns talking.
    area_top = bar_bottom + 2
    canvas.bevel(left + 3, area_top, right - 3, bottom - 3, c["shadow"], c["light"])
    canvas.rect(left + 4, area_top + 1, right - 4, bottom - 4, c["window"])
    canvas.art(left + 6, area_top + 2, SUN_SMILING, SUN_COLOURS, c)
    canvas.text(left + 23, area_top + 5, GREETING, c["greeting"])
    canvas.art(left + 6, area_top + 17, SUN_LAUGHING, SUN_COLOURS, c)
    canvas.text(left + 23, area_top + 20, REPLY, c["reply"])

    # What travels between them: a line of scrambled characters on a tinted strip.
    strip_top = area_top + 32
    canvas.rect(left + 5, strip_top, right - 5, strip_top + 10, c["wire"])
    canvas.text(left + 7, strip_top + 2, SCRAMBLED, c["scrambled"])
    return canvas, palette


def bmp_bytes(canvas, palette):
    """A .bmp file with 8 bits per pixel and a 256-entry palette."""
    row_size = (canvas.width + 3) & ~3
    image = b"".join(bytes(row) + b"\0" * (row_size - canvas.width)
                     for row in reversed(canvas.pixels))
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 8, 0, len(image),
                       2835, 2835, 256, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + colours + image


# ---------------------------------------------------------------------------
# PNG previews (RGBA, enlarged), for looking at the pictures.

def png_bytes(rgb_rows, scale, background=(0xFF, 0x00, 0xFF)):
    """rgb_rows: rows of (r, g, b) or None (transparent, shown as background)."""
    raw = bytearray()
    for row in rgb_rows:
        line = bytearray()
        for p in row:
            r, g, b = background if p is None else p
            line += bytes((r, g, b, 0 if p is None else 255)) * scale
        for _ in range(scale):
            raw += b"\0" + line
    height = len(rgb_rows) * scale
    width = len(rgb_rows[0]) * scale

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------

def pictures():
    """(file name, bytes, preview rows) for every picture."""
    padlock = icon_pixels(PADLOCK)
    crossed = laid_over(padlock, icon_pixels(PROHIBITION_SIGN))
    envelope = icon_pixels(ENVELOPE)
    about, palette = draw_about()
    return [
        ("padlock.ico", ico_bytes(padlock), icon_rgb(padlock)),
        ("padlock-crossed.ico", ico_bytes(crossed), icon_rgb(crossed)),
        ("envelope.ico", ico_bytes(envelope), icon_rgb(envelope)),
        ("about.bmp", bmp_bytes(about, palette),
         [[palette[p] for p in row] for row in about.pixels]),
    ]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(here, "images"))
    parser.add_argument("--png", help="also write enlarged PNG previews into this folder")
    parser.add_argument("--png-scale", type=int, default=8)
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    if args.png:
        os.makedirs(args.png, exist_ok=True)
    for name, data, preview in pictures():
        write(os.path.join(args.out, name), data)
        if args.png:
            base = os.path.splitext(name)[0]
            write(os.path.join(args.png, base + ".png"), png_bytes(preview, args.png_scale))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
