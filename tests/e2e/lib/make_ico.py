#!/usr/bin/env python3
"""Writes a .ico file with images of several sizes and colour depths: 4-bit and
8-bit bitmaps with palettes, a 32-bit bitmap, and PNG-compressed images (the
form 256-pixel icons take). Pixels follow a fixed pattern, so the same
arguments always give the same file.

    make_ico.py OUT.ico [IMAGE ...]    IMAGE: SIZExBITS or SIZExpng (default: a mix)
"""
import struct
import sys
import zlib


def pattern(x, y, size, salt):
    return (x * 7 + y * 13 + size + salt) & 0xFF


def dib(size, bits):
    colors = 1 << bits if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, colors, 0)
    palette = b"".join(struct.pack("<BBBB", i * 3 & 0xFF, i * 5 & 0xFF, i * 11 & 0xFF, 0)
                       for i in range(colors))
    row = (size * bits + 31) // 32 * 4
    xor = bytearray()
    for y in range(size):
        line = bytearray(row)
        for x in range(size):
            v = pattern(x, y, size, bits)
            if bits == 32:
                line[4 * x:4 * x + 4] = bytes((v, 255 - v, v ^ 0x5A, 255))
            elif bits == 8:
                line[x] = v
            elif bits == 4:
                line[x // 2] |= (v & 15) << (4 if x % 2 == 0 else 0)
        xor += line
    mask_row = (size + 31) // 32 * 4
    mask = bytes(mask_row * size)
    return header + palette + bytes(xor) + mask, colors if colors < 256 else 0


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(pattern(x, y, size, c) for x in range(size) for c in range(4))
                   for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    wanted = sys.argv[2:] or ["16x4", "32x4", "32x8", "48x32", "256xpng", "64xpng"]
    images = []
    for image in wanted:
        size, kind = image.split("x")
        size = int(size)
        if kind == "png":
            images.append((size, 0, 32, png(size)))
        else:
            data, colors = dib(size, int(kind))
            images.append((size, colors, int(kind), data))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    body = b""
    for size, colors, bits, data in images:
        directory += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, colors, 0, 1, bits,
                                 len(data), offset + len(body))
        body += data
    with open(out, "wb") as f:
        f.write(directory + body)


if __name__ == "__main__":
    main()
