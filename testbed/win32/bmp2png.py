#!/usr/bin/env python3
"""Converts a 32-bit BMP, as messenger.exe's `screenshot` command writes it,
to a PNG (8-bit RGB), with nothing but the standard library.

usage: bmp2png.py INPUT.bmp OUTPUT.png
"""
import struct
import sys
import zlib


def read_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM" or len(data) < 54:
        raise ValueError(f"{path} is not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 32 or width <= 0 or height == 0:
        raise ValueError(f"{path}: only 32-bit BMPs are read (this one has {bits} bits)")
    top_down = height < 0
    height = abs(height)
    stride = width * 4
    if offset + stride * height > len(data):
        raise ValueError(f"{path} is cut short")
    rows = [data[offset + y * stride: offset + (y + 1) * stride] for y in range(height)]
    if not top_down:
        rows.reverse()
    return width, height, rows


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def write_png(path, width, height, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        for x in range(width):
            blue, green, red = row[4 * x], row[4 * x + 1], row[4 * x + 2]
            raw += bytes((red, green, blue))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", header))
        out.write(png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(png_chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    width, height, rows = read_bmp(sys.argv[1])
    write_png(sys.argv[2], width, height, rows)


if __name__ == "__main__":
    main()
