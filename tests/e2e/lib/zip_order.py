#!/usr/bin/env python3
"""ZIP archives and self-extractors as other tools and builders leave them,
for the end-to-end tests:
  order FILE                 prints "file order" when the central directory lists
                             the entries in the order they stand in the file,
                             else "other order"
  reverse FILE               lists the central records backwards, in place
  move FILE N DELTA          moves the local header offset of the Nth record
                             (in the order listed) by DELTA, in place
  graft SFX ZIP OUT WHERE    OUT: the program and text of the self-extractor
                             SFX with ZIP behind it, unchanged (its offsets count
                             from its own start), as another builder makes it;
                             its end record's place recorded (WHERE "recorded")
                             or not (WHERE "0")"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxfile  # noqa: E402


def end_record(data):
    """The last end record, as zip tools find it."""
    at = data.rfind(b"PK\x05\x06", 0, len(data) - 18)
    if at < 0:
        sys.exit("no end record")
    return at


def records(data):
    """(start, bytes) of each central record, in the order listed."""
    end = end_record(data)
    size, = struct.unpack_from("<I", data, end + 12)
    at, out = end - size, []
    while at < end:
        if data[at:at + 4] != b"PK\x01\x02":
            sys.exit("no central record at %d" % at)
        n, x, k = struct.unpack_from("<HHH", data, at + 28)
        out.append((at, bytes(data[at:at + 46 + n + x + k])))
        at += 46 + n + x + k
    return end - size, out


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    data = bytearray(open(path, "rb").read())
    if cmd == "order":
        _, listed = records(data)
        offsets = [struct.unpack_from("<I", r, 42)[0] for _, r in listed]
        print("file order" if offsets == sorted(offsets) else "other order")
        return
    if cmd == "reverse":
        start, listed = records(data)
        joined = b"".join(r for _, r in reversed(listed))
        data[start:start + len(joined)] = joined
    elif cmd == "move":
        _, listed = records(data)
        at = listed[int(sys.argv[3])][0]
        offset, = struct.unpack_from("<I", data, at + 42)
        struct.pack_into("<I", data, at + 42, offset + int(sys.argv[4]))
    elif cmd == "graft":
        archive = open(sys.argv[3], "rb").read()
        out, where = sys.argv[4], sys.argv[5]
        at, values = sfxfile.settings(data)
        base = values["archiveOffset"]
        data = data[:base] + archive
        end = base + end_record(archive) if where == "recorded" else 0
        struct.pack_into("<I", data, at + 20, end)
        if values["imageCrc"] != 0:
            struct.pack_into("<I", data, at + 8, 0)
            start = sfxfile.covered_start(data, values["flags"])
            struct.pack_into("<I", data, at + 8, zlib.crc32(bytes(data[start:base])) & 0xFFFFFFFF)
        path = out
    else:
        sys.exit("unknown command " + cmd)
    open(path, "wb").write(data)
    if cmd == "graft":
        os.chmod(path, 0o755)


if __name__ == "__main__":
    main()
