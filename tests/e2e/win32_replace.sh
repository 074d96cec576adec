#!/usr/bin/env bash
# Replacing existing files under Wine, with the overwrite option: a good entry
# replaces its old file (MoveFileExA over it), a damaged one (Bad CRC) leaves
# its old file byte for byte, hard link included, and no temporary file.
. "$(dirname "$0")/lib/common.sh" "$@"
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
press "$box" Return
wait_exit $pid
[ "$code" = 2 ] || { echo "FAIL exit code $code after the error box"; exit 1; }
echo "ok   the damaged entry ends the program with exit 2"
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
if box_said "$work/wine.log" 'ZIP damaged: file Z:.*second\.txt: Bad CRC'; then ok "the box named second.txt"; else fail "the box's text"; fi
if cmp -s "$work/out/first.txt" "$work/in/first.txt"; then ok "the good entry replaced its old file"; else fail "first.txt: $(head -c 40 "$work/out/first.txt")"; fi
if [ "$(cat "$work/out/second.txt")" = "old second" ] && [ "$(cat "$work/out/other-name")" = "old second" ]; then
  ok "the damaged entry left its old file (and its other name) as it was"
else
  fail "second.txt: $(head -c 40 "$work/out/second.txt")"
fi
if ls -A "$work/out" | grep -q '~sfx'; then fail "a temporary file was left: $(ls -A "$work/out")"; else ok "no temporary file left"; fi
finish
