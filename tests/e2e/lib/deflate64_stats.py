#!/usr/bin/env python3
"""Walks the Deflate64 streams of a ZIP's method-9 entries and prints what they
use: the longest match, the farthest distance, how often length symbol 285
and distance codes 30 and 31 occur. Used to check that a test archive really
exercises what sets Deflate64 apart; it decodes nothing for the comparison.

usage: deflate64_stats.py ARCHIVE  ->  one line "key=value ..." for all entries
"""
import struct
import sys
import zipfile


class Bits:
    def __init__(self, data):
        self.data, self.pos, self.hold, self.count = data, 0, 0, 0

    def get(self, n):
        while self.count < n:
            if self.pos >= len(self.data):
                raise ValueError("stream cut short")
            self.hold |= self.data[self.pos] << self.count
            self.pos += 1
            self.count += 8
        v = self.hold & ((1 << n) - 1)
        self.hold >>= n
        self.count -= n
        return v

    def align(self):
        self.get(self.count & 7)


def code(lengths):
    """Canonical code: {(length, code read first bit first): symbol}."""
    table, code_, bl_count = {}, 0, [0] * 16
    for l in lengths:
        bl_count[l] += 1
    bl_count[0] = 0
    next_code = [0] * 16
    for bits in range(1, 16):
        code_ = (code_ + bl_count[bits - 1]) << 1
        next_code[bits] = code_
    for sym, l in enumerate(lengths):
        if l:
            c = next_code[l]
            next_code[l] += 1
            rev = int(format(c, "0%db" % l)[::-1], 2)
            table[(l, rev)] = sym
    return table


def decode(b, table):
    c = l = 0
    while l < 16:
        c |= b.get(1) << l
        l += 1
        if (l, c) in table:
            return table[(l, c)]
    raise ValueError("bad code")


LBASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
         163, 195, 227, 3]
LEXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [16]
DBASE, DEXTRA = [], []
for i in range(32):
    e = max(0, i // 2 - 1)
    DEXTRA.append(e)
    DBASE.append(1 if i == 0 else DBASE[-1] + (1 << DEXTRA[i - 1]))


def walk(data, stats):
    b = Bits(data)
    fixed_lit = code([8] * 144 + [9] * 112 + [7] * 24 + [8] * 8)
    fixed_dist = code([5] * 32)
    while True:
        last, kind = b.get(1), b.get(2)
        if kind == 0:
            b.align()
            n = b.get(16)
            b.get(16)
            for _ in range(n):
                b.get(8)
            continue_ = not last
        else:
            if kind == 1:
                lit, dist = fixed_lit, fixed_dist
            elif kind == 2:
                hlit, hdist, hclen = b.get(5) + 257, b.get(5) + 1, b.get(4) + 4
                order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
                cl = [0] * 19
                for i in range(hclen):
                    cl[order[i]] = b.get(3)
                clt = code(cl)
                lengths = []
                while len(lengths) < hlit + hdist:
                    s = decode(b, clt)
                    if s < 16:
                        lengths.append(s)
                    elif s == 16:
                        lengths += [lengths[-1]] * (3 + b.get(2))
                    elif s == 17:
                        lengths += [0] * (3 + b.get(3))
                    else:
                        lengths += [0] * (11 + b.get(7))
                lit, dist = code(lengths[:hlit]), code(lengths[hlit:])
            else:
                raise ValueError("block type 3")
            while True:
                s = decode(b, lit)
                if s == 256:
                    break
                if s < 256:
                    continue
                length = LBASE[s - 257] + b.get(LEXTRA[s - 257])
                if s == 285:
                    stats["len285"] += 1
                d = decode(b, dist)
                if d >= 30:
                    stats["dist3031"] += 1
                back = DBASE[d] + b.get(DEXTRA[d])
                stats["maxlen"] = max(stats["maxlen"], length)
                stats["maxdist"] = max(stats["maxdist"], back)
                if length > 258:
                    stats["over258"] += 1
                if back > 32768:
                    stats["past32k"] += 1
        if last:
            return


def main():
    stats = {"entries": 0, "maxlen": 0, "maxdist": 0, "len285": 0, "over258": 0, "dist3031": 0, "past32k": 0}
    with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], "rb") as f:
        for info in z.infolist():
            if info.compress_type != 9:
                continue
            f.seek(info.header_offset)
            h = f.read(30)
            n, m = struct.unpack("<HH", h[26:30])
            f.seek(info.header_offset + 30 + n + m)
            walk(f.read(info.compress_size), stats)
            stats["entries"] += 1
    print(" ".join("%s=%d" % kv for kv in stats.items()))


if __name__ == "__main__":
    main()
