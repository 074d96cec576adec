#!/usr/bin/env bash
# A 7-Zip AES archive (256-bit deflated entries and a 128-bit stored one)
# under Wine with -auto: the password typed at the prompt, the files come out
# as 7z x -p makes them, exit 0; the cryptography is the system's (CNG). The
# same archive with one byte of cipher text altered ends in the damaged box
# and exit 2, the old file kept and no temporary file left.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
need 7z python3
pass='Open Sesame AES'
export pass

mkdir -p "$work/in/sub"
seq 1 60000 >"$work/in/sub/numbers.txt"
head -c 100000 /dev/urandom >"$work/in/random.bin"
: >"$work/in/empty.txt"
(cd "$work/in" && 7z a -tzip -mem=AES256 -p"$pass" "$work/in.zip" sub empty.txt >/dev/null &&
  7z a -tzip -mem=AES128 -mx=0 -p"$pass" "$work/in.zip" random.bin >/dev/null)
# Overwrite without asking: the old file meets the damaged entry.
make_setup "$work/in.zip" "$work/setup.exe" --overwrite
# random.bin's cipher text, one bit changed halfway.
python3 - "$work/setup.exe" "$work/bad.exe" <<'PY'
import struct, sys, zipfile
d = bytearray(open(sys.argv[1], 'rb').read())
i = zipfile.ZipFile(sys.argv[1]).getinfo('random.bin')
n, m = struct.unpack('<HH', d[i.header_offset + 26:i.header_offset + 30])
d[i.header_offset + 30 + n + m + 8 + 2 + 50000] ^= 8
open(sys.argv[2], 'wb').write(d)
PY
mkdir -p "$work/bad"
echo old >"$work/bad/random.bin"

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/setup.exe" -auto "$(winpath "$work/out")"
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt"
echo "ok   the password prompt appeared"
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 20 "$pass"
press "$prompt" Return
wait_exit $pid 120
[ "$code" = 0 ] || { echo "FAIL exit code $code with the right password"; shot win32-aes-fail; exit 1; }
echo "ok   right password: exit 0"

start_program "$work/wine2.log" "$work/bad.exe" -auto "$(winpath "$work/bad")"
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt"
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 20 "$pass"
press "$prompt" Return
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no error box for altered data"; kill $pid; exit 1; }
press "$box" Return
wait_exit $pid
[ "$code" = 2 ] || { echo "FAIL exit code $code with altered data"; exit 1; }
echo "ok   altered data: error box, exit 2"
EOS
run_in_display "$work/scenario.sh" || { echo "FAIL the scenario"; exit 1; }
rm -rf "$work/oracle"
7z x -p"$pass" -o"$work/oracle" "$work/in.zip" >/dev/null
if diff -r "$work/oracle" "$work/out" >"$work/diff.log" 2>&1; then echo "ok   the tree equals 7z x -p's"; else echo "FAIL the tree differs"; cat "$work/diff.log"; exit 1; fi
if box_said "$work/wine2.log" 'ZIP damaged: file .*random.bin: its encrypted data fails the authentication check'; then
  echo "ok   the box said the data fails the authentication check"
else
  echo "FAIL the altered data's box"; grep -a msgbox "$work/wine2.log"; exit 1
fi
if [ "$(cat "$work/bad/random.bin")" = old ]; then echo "ok   the old file kept"; else echo "FAIL random.bin replaced"; exit 1; fi
if ! find "$work/bad" -name '~sfx*.tmp' | grep -q .; then echo "ok   no temporary file left"; else echo "FAIL a temporary file left"; exit 1; fi
