#!/usr/bin/env python3
"""Looks inside a self-extractor for the end-to-end tests: where its regions
are, flipping a byte, changing a settings field and sealing it again."""
import os
import re
import struct
import sys
import zlib


def read_marker():
    """The settings marker as the stub and the builder define it (core/settings.h)."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "core", "settings.h")
    found = re.search(r"kSettingsMarker\[8\]\s*=\s*\{([^}]*)\}", open(header).read())
    if not found:
        sys.exit("no kSettingsMarker in " + header)
    items = [i.strip() for i in found.group(1).split(",")]
    marker = bytes(ord(i[1]) if i.startswith("'") else int(i, 0) for i in items)
    if len(marker) != 8:
        sys.exit("kSettingsMarker is not 8 bytes")
    return marker


MARKER = read_marker()
FIELDS = {"imageCrc": (8, "<I"), "archiveOffset": (12, "<I"), "textOffset": (16, "<I"),
          "endDirOffset": (20, "<I"), "totalSize": (24, "<I"), "flags": (28, "<I"),
          "complete": (42, "<H"), "entryPoint": (54, "<I")}
CRC_AFTER_HEADERS = 0x800


def settings(data):
    at = data.find(MARKER)
    if at < 0:
        sys.exit("no settings block")
    values = {name: struct.unpack_from(fmt, data, at + off)[0] for name, (off, fmt) in FIELDS.items()}
    return at, values


def covered_start(data, flags):
    if not flags & CRC_AFTER_HEADERS:
        return 0
    if data[:4] == b"\x7fELF":
        if data[4] == 1:  # ELF32
            phoff, = struct.unpack_from("<I", data, 0x1C)
            phentsize, phnum = struct.unpack_from("<HH", data, 0x2A)
        else:
            phoff, = struct.unpack_from("<Q", data, 0x20)
            phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
        return phoff + phentsize * phnum
    pe, = struct.unpack_from("<I", data, 60)
    opt, = struct.unpack_from("<H", data, pe + 20)
    return pe + 24 + opt


def code_offset(data, fraction=0.5):
    """A byte of the executable code, fraction of the way into it."""
    if data[:4] == b"\x7fELF":
        phoff, = struct.unpack_from("<Q", data, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
        for i in range(phnum):
            p_type, p_flags, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", data, phoff + i * phentsize)
            if p_type == 1 and p_flags & 1:
                return p_offset + int(p_filesz * fraction)
    pe, = struct.unpack_from("<I", data, 60)
    nsec, = struct.unpack_from("<H", data, pe + 6)
    opt, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + opt
    for i in range(nsec):
        name = data[table + 40 * i:table + 40 * i + 8]
        size, ptr = struct.unpack_from("<II", data, table + 40 * i + 16)
        chars, = struct.unpack_from("<I", data, table + 40 * i + 36)
        if chars & 0x20:
            return ptr + int(size * fraction)
    sys.exit("no code found")


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    data = bytearray(open(path, "rb").read())
    at, values = settings(data)
    if cmd == "get":
        where = {"settings": at, "code": code_offset(data)}
        # Places spread over the code: a byte that start-up runs before the
        # self-check ends the program before it can look.
        where["codes"] = " ".join(str(code_offset(data, f)) for f in (0.5, 0.35, 0.65, 0.2, 0.8))
        name = sys.argv[3]
        print(where[name] if name in where else values[name])
        return
    if cmd == "flip":
        data[int(sys.argv[3])] ^= 0x01
    elif cmd == "set":
        off, fmt = FIELDS[sys.argv[3]]
        struct.pack_into(fmt, data, at + off, int(sys.argv[4], 0))
        if values["imageCrc"] != 0:
            struct.pack_into("<I", data, at + 8, 0)
            start = covered_start(data, values["flags"])
            crc = zlib.crc32(bytes(data[start:values["archiveOffset"]])) & 0xFFFFFFFF
            struct.pack_into("<I", data, at + 8, crc)
    elif cmd == "truncate":
        del data[int(sys.argv[3]):]
    else:
        sys.exit("unknown command " + cmd)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main()
