#!/usr/bin/env python3
"""Reads a branded Windows self-extractor back with pefile (an independent PE
reader) and checks it against the stub it was made from:

    brand_check.py STUB EXE ICO|- [Key=value ...]

- the PE is sound: pefile parses it without complaint (apart from the payload
  section's write-and-execute flags, which every self-extractor has), the
  sections follow one another without gaps or overlaps, SizeOfImage covers
  the last one, the CheckSum is the one pefile computes, the resource
  directory lies inside a section;
- the image self-check, computed here from the settings block, holds;
- the first icon group lists the .ico's images, each RT_ICON byte for byte the
  image of the .ico, with the .ico's directory fields (ICO "-": the stub's
  icons are kept);
- the version resource holds exactly the Key=value strings given (table
  040904B0, Translation 0x0409/1200), and FileVersion/ProductVersion in
  VS_FIXEDFILEINFO (no Key=value: no version resource, as in the stub);
- every other resource (the manifest among them) is the stub's, byte for byte.
Prints one line per failure and exits 1 when there was one.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sfxfile  # noqa: E402

try:
    import pefile
except ImportError:
    sys.exit(77)

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL " + what)


def resources(pe):
    out = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                key = (t.id if t.name is None else str(t.name), n.id if n.name is None else str(n.name), lang.id)
                out[key] = (pe.get_data(d.OffsetToData, d.Size), d.CodePage)
    return out


def sound_pe(pe, data, name):
    warnings = [w for w in pe.get_warnings() if "IMAGE_SCN_MEM_WRITE and IMAGE_SCN_MEM_EXECUTE" not in w]
    check(not warnings, f"{name}: pefile warns: {warnings}")
    oh = pe.OPTIONAL_HEADER
    check(oh.CheckSum == pe.generate_checksum(), f"{name}: CheckSum {oh.CheckSum:#x}, computed {pe.generate_checksum():#x}")
    va = None
    for s in pe.sections:
        if va is not None:
            check(s.VirtualAddress == va, f"{name}: section {s.Name} at {s.VirtualAddress:#x}, expected {va:#x}")
        size = max(s.Misc_VirtualSize, s.SizeOfRawData)
        va = (s.VirtualAddress + size + oh.SectionAlignment - 1) // oh.SectionAlignment * oh.SectionAlignment
        check(s.PointerToRawData % oh.FileAlignment == 0 and s.SizeOfRawData % oh.FileAlignment == 0,
              f"{name}: section {s.Name} not aligned in the file")
        check(s.PointerToRawData + s.SizeOfRawData <= len(data), f"{name}: section {s.Name} beyond the file")
    check(oh.SizeOfImage == va, f"{name}: SizeOfImage {oh.SizeOfImage:#x}, sections end at {va:#x}")
    raw = sorted((s.PointerToRawData, s.SizeOfRawData) for s in pe.sections if s.SizeOfRawData)
    for (a, n), (b, _) in zip(raw, raw[1:]):
        check(a + n <= b, f"{name}: sections overlap in the file at {b:#x}")
    rsrc = oh.DATA_DIRECTORY[2]
    if rsrc.VirtualAddress:
        owner = pe.get_section_by_rva(rsrc.VirtualAddress)
        check(owner is not None and rsrc.VirtualAddress + rsrc.Size <= owner.VirtualAddress + owner.Misc_VirtualSize,
              f"{name}: the resource directory lies outside its section")


def self_check(data, name):
    at, values = sfxfile.settings(data)
    check(data.find(sfxfile.MARKER) == at, f"{name}: settings block not found first")
    if values["imageCrc"] == 0:
        return
    image = bytearray(data[:values["archiveOffset"]])
    struct.pack_into("<I", image, at + 8, 0)
    start = sfxfile.covered_start(image, values["flags"])
    crc = zlib.crc32(bytes(image[start:])) & 0xFFFFFFFF
    check(crc == values["imageCrc"], f"{name}: image CRC {values['imageCrc']:#x}, computed {crc:#x}")


def icons(res, ico, name):
    count, = struct.unpack_from("<H", ico, 4)
    groups = sorted(k for k in res if k[0] == RT_GROUP_ICON)
    check(groups, f"{name}: no icon group")
    if not groups:
        return
    group = res[groups[0]][0]
    check(group[:6] == ico[:6], f"{name}: the icon group's header {group[:6].hex()} differs from the .ico's")
    for i in range(count):
        entry = ico[6 + 16 * i:6 + 16 * i + 16]
        size, offset = struct.unpack_from("<II", entry, 8)
        g = group[6 + 14 * i:6 + 14 * i + 14]
        check(g[:12] == entry[:12], f"{name}: icon {i + 1}: group entry {g[:12].hex()} differs from {entry[:12].hex()}")
        icon_id, = struct.unpack_from("<H", g, 12)
        found = [v for k, v in res.items() if k[0] == RT_ICON and k[1] == icon_id]
        check(len(found) == 1 and found[0][0] == ico[offset:offset + size],
              f"{name}: icon {i + 1} (RT_ICON {icon_id}) is not the .ico's image byte for byte")
    listed = {struct.unpack_from("<H", group, 6 + 14 * i + 12)[0] for i in range(count)}
    stray = [k for k in res if k[0] == RT_ICON and k[1] not in listed]
    check(not stray, f"{name}: icons no group lists: {stray}")


def versions(pe, res, fields, name):
    keys = [k for k in res if k[0] == RT_VERSION]
    if not fields:
        return
    check(keys == [(RT_VERSION, 1, 0x0409)], f"{name}: version resources {keys}, expected (16, 1, 0x409)")
    strings, translation = {}, None
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for table in getattr(info, "StringTable", []):
            check(table.LangID == b"040904B0", f"{name}: string table {table.LangID}")
            strings.update({k.decode(): v.decode("utf-8") for k, v in table.entries.items()})
        for var in getattr(info, "Var", []):
            translation = var.entry.get(b"Translation")
    check(strings == fields, f"{name}: version strings {strings}, expected {fields}")
    check(translation == "0x0409 0x04b0", f"{name}: Translation {translation}")
    fixed = pe.VS_FIXEDFILEINFO[0]
    for key, ms, ls in (("FileVersion", fixed.FileVersionMS, fixed.FileVersionLS),
                        ("ProductVersion", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        parts = [int(p) for p in fields.get(key, "0").split(".")] + [0, 0, 0]
        want = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
        check((ms, ls) == want, f"{name}: fixed {key} {ms:#x}.{ls:#x}, expected {want[0]:#x}.{want[1]:#x}")
    check(fixed.Signature == 0xFEEF04BD, f"{name}: VS_FIXEDFILEINFO signature {fixed.Signature:#x}")


def main():
    stub_path, exe_path, ico_path = sys.argv[1:4]
    fields = dict(a.split("=", 1) for a in sys.argv[4:])
    name = os.path.basename(exe_path)
    data = open(exe_path, "rb").read()
    stub = pefile.PE(stub_path)
    pe = pefile.PE(data=data)
    sound_pe(pe, data, name)
    self_check(data, name)
    before, after = resources(stub), resources(pe)
    changed = {RT_VERSION} if fields else set()
    if ico_path != "-":
        changed |= {RT_ICON, RT_GROUP_ICON}
        icons(after, open(ico_path, "rb").read(), name)
    versions(pe, after, fields, name)
    kept_before = {k: v for k, v in before.items() if k[0] not in changed}
    kept_after = {k: v for k, v in after.items() if k[0] not in changed}
    check(kept_before == kept_after,
          f"{name}: other resources changed: {sorted(kept_before)} -> {sorted(kept_after)}")
    manifest = after.get((24, 1, 0x0409), (b"", 0))[0]
    check(b'level="asInvoker"' in manifest and manifest.count(b"supportedOS") >= 4,
          f"{name}: the manifest lost asInvoker or its supported systems")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
