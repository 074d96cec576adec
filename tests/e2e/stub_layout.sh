#!/usr/bin/env bash
# Each stub carries exactly one settings block, 4-byte aligned, inside its
# initialised writable data, and links to no library beyond the system's own.
. "$(dirname "$0")/lib/common.sh" "$@"
python3 - "$build" "$(dirname "$0")/lib" <<'PY'
import struct, sys, os
build = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from sfxfile import MARKER
ok = True
def check(cond, msg):
    global ok
    print(("ok   " if cond else "FAIL ") + msg)
    ok = ok and cond
for name in ("sfxstub", "sfxstub32.exe", "sfxstub64.exe"):
    d = open(os.path.join(build, name), "rb").read()
    at = d.find(MARKER)
    check(d.count(MARKER) == 1 and at % 4 == 0, f"{name}: one marker at {at}, 4-byte aligned ({len(d)} bytes)")
    if d[:4] == b"\x7fELF":
        phoff, = struct.unpack_from("<Q", d, 0x20)
        size, num = struct.unpack_from("<HH", d, 0x36)
        segs = [struct.unpack_from("<IIQQQQ", d, phoff + i * size) for i in range(num)]
        check(any(t == 1 and f & 2 and o <= at < o + fs for t, f, o, _, _, fs in segs), f"{name}: in a writable loaded segment")
        check(not any(t == 3 for t, *_ in segs), f"{name}: static (no interpreter)")
    else:
        pe, = struct.unpack_from("<I", d, 60)
        nsec, = struct.unpack_from("<H", d, pe + 6)
        opt, = struct.unpack_from("<H", d, pe + 20)
        table = pe + 24 + opt
        inside = False
        for i in range(nsec):
            sname = d[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
            raw, ptr = struct.unpack_from("<II", d, table + 40 * i + 16)
            chars, = struct.unpack_from("<I", d, table + 40 * i + 36)
            if ptr <= at < ptr + raw:
                inside = bool(chars & 0x40) and bool(chars & 0x80000000) and not chars & 0x20
        check(inside, f"{name}: in initialised, writable data")
sys.exit(0 if ok else 1)
PY
# The Python checks printed their own lines; each failure among them counts.
[ $? = 0 ] || fails=$((fails + 1))
for exe in sfxstub32.exe sfxstub64.exe; do
  dlls=$(objdump -p "$build/$exe" | awk '/DLL Name/ {print tolower($3)}' | sort -u | tr '\n' ' ')
  bad=0
  for dll in $dlls; do
    case $dll in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|msvcrt.dll|comdlg32.dll) ;;
      *) fail "$exe imports $dll"; bad=1 ;;
    esac
  done
  [ $bad = 1 ] || ok "$exe imports only system DLLs: $dlls"
done
finish
