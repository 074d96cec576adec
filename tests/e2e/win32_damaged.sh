#!/usr/bin/env bash
# A damaged archive under Wine: one byte of stored entry data changed, so the
# entry's CRC-32 fails. The error box (Bad CRC) appears; closing it ends the
# run as aborted and the program exits 2. The entry before it stays intact.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in"
seq 1 5000 >"$work/in/first.txt"
seq 1 40000 >"$work/in/second.txt"
(cd "$work/in" && zip -qX -0 "$work/in.zip" first.txt second.txt)
make_setup "$work/in.zip" "$work/setup.exe"
# The data of the second local entry, a few bytes in.
at=$(python3 - "$work/setup.exe" "$src/tests/e2e/lib" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[2])
from sfxfile import MARKER
data = open(sys.argv[1], "rb").read()
pos = struct.unpack_from("<I", data, data.find(MARKER) + 12)[0]
pos = data.find(b"PK\x03\x04", data.find(b"PK\x03\x04", pos) + 1)
name_len, extra_len = struct.unpack_from("<HH", data, pos + 26)
print(pos + 30 + name_len + extra_len + 5)
PY
)
python3 "$src/tests/e2e/lib/sfxfile.py" flip "$work/setup.exe" "$at" >/dev/null || die "could not damage the file"

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/setup.exe" -auto "$(winpath "$work/out")"
await_window box '^Fennex Self-Extractor$' "no error box"
echo "ok   the error box appeared"
shot win32-damaged
press "$box" Return
wait_exit $pid
[ "$code" = 2 ] || { echo "FAIL exit code $code after the error box"; exit 1; }
echo "ok   closing it ends the program with exit 2"
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
if box_said "$work/wine.log" 'ZIP damaged: file Z:.*second\.txt: Bad CRC [0-9a-f]{8} \(should be [0-9a-f]{8}\)'; then ok "the box named second.txt and its bad CRC"; else fail "the box's text"; grep msgbox "$work/wine.log"; fi
if cmp -s "$work/out/first.txt" "$work/in/first.txt"; then ok "the entry before the damage is intact"; else fail "first.txt spoiled"; fi
finish
