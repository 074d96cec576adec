#!/usr/bin/env bash
# Replacing existing files under Wine, with the overwrite option: a good entry
# replaces its old file (MoveFileExA over it), a damaged one (Bad CRC) leaves
# its old file byte for byte, hard link included, and no temporary file.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in"
seq 1 5000 >"$work/in/first.txt"
seq 1 40000 >"$work/in/second.txt"
(cd "$work/in" && zip -qX -0 "$work/in.zip" first.txt second.txt)
make_setup "$work/in.zip" "$work/setup.exe" --overwrite
mkdir -p "$work/out"
echo "old first" >"$work/out/first.txt"
echo "old second" >"$work/out/other-name"
ln "$work/out/other-name" "$work/out/second.txt"
# The data of the second local entry, a few bytes in.
at=$(python3 - "$work/setup.exe" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pos = struct.unpack_from("<I", data, data.find(b"VRD\x01sfx\x02") + 12)[0]
pos = data.find(b"PK\x03\x04", data.find(b"PK\x03\x04", pos) + 1)
name_len, extra_len = struct.unpack_from("<HH", data, pos + 26)
print(pos + 30 + name_len + extra_len + 5)
PY
)
python3 "$src/tests/e2e/lib/sfxfile.py" flip "$work/setup.exe" "$at" >/dev/null || { echo "FAIL could not damage the file"; exit 1; }

cat >"$work/scenario.sh" <<'EOS'
"$wine" "$work/setup.exe" -auto "$(winpath "$work/out")" >"$work/wine.log" 2>&1 &
pid=$!
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no error box"; kill $pid; exit 1; }
press "$box" Return
wait_exit $pid
[ "$code" = 2 ] || { echo "FAIL exit code $code after the error box"; exit 1; }
echo "ok   the damaged entry ends the program with exit 2"
EOS
run_in_display "$work/scenario.sh" || { echo "FAIL the scenario"; exit 1; }
if box_said "$work/wine.log" 'ZIP damaged: file Z:.*second\.txt: Bad CRC'; then echo "ok   the box named second.txt"; else echo "FAIL the box's text"; exit 1; fi
if cmp -s "$work/out/first.txt" "$work/in/first.txt"; then echo "ok   the good entry replaced its old file"; else echo "FAIL first.txt: $(head -c 40 "$work/out/first.txt")"; exit 1; fi
if [ "$(cat "$work/out/second.txt")" = "old second" ] && [ "$(cat "$work/out/other-name")" = "old second" ]; then
  echo "ok   the damaged entry left its old file (and its other name) as it was"
else
  echo "FAIL second.txt: $(head -c 40 "$work/out/second.txt")"; exit 1
fi
if ls -A "$work/out" | grep -q '~sfx'; then echo "FAIL a temporary file was left: $(ls -A "$work/out")"; exit 1; fi
echo "ok   no temporary file left"
