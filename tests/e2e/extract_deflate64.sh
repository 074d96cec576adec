#!/usr/bin/env bash
# Deflate64 archives made by 7-Zip (text, binary records, random blocks seen
# again 40 to 64 KiB later, files around the window's size), turned into
# self-extractors by sfxbuild and extracted unattended by the Linux stub, the
# 32-bit Linux stub under qemu-i386-static and the Windows x86-64 stub under
# Wine: the same files and bytes as 7z x. A damaged Deflate64 entry ends the
# run with the damage message and leaves no file. Exits 77 after the Linux
# runs when Wine is missing.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"

need 7z python3

mkdir -p "$work/in/docs/deep" "$work/in/bin" "$work/in/empty dir"
python3 - "$work/in" <<'PY'
import os, random, struct, sys
d = sys.argv[1]
r = random.Random(64)
words = [w for w in "the window holds sixty four kibibytes so a match may reach back twice as far".split()]
with open(os.path.join(d, "docs/prose.txt"), "w") as f:
    n = 0
    while n < 400000:
        line = " ".join(r.choice(words) for _ in range(r.randint(4, 14))) + ".\n"
        f.write(line)
        n += len(line)
with open(os.path.join(d, "bin/records.bin"), "wb") as f:
    value = 0
    for i in range(12000):
        value += r.randint(-3, 5)
        f.write(struct.pack("<IhH8s8s", i, value, r.randrange(4) * 17, b"name%04d" % (i % 97), bytes(r.randrange(256) if r.randrange(3) == 0 else 0 for _ in range(8))))
# Random blocks seen again 40 to 64 KiB later: distance codes 30 and 31.
a = bytes(r.randrange(256) for _ in range(45000))
b = bytes(r.randrange(256) for _ in range(18000))
with open(os.path.join(d, "bin/far.bin"), "wb") as f:
    f.write(a + b + a + b + a[1000:30000] + b"\0" * 5000 + a[:20000])
with open(os.path.join(d, "docs/deep/window.txt"), "wb") as f:
    f.write(bytes(r.choice(b"abcde\n") for _ in range(65536)))
with open(os.path.join(d, "bin/zeros.bin"), "wb") as f:
    f.write(b"\0" * 300001)
open(os.path.join(d, "empty.txt"), "w").close()
PY
(cd "$work/in" && 7z a -tzip -mm=Deflate64 -mx=9 "$work/d64.zip" . >/dev/null) || { fail "7z a"; finish; }

# The archive must use what sets Deflate64 apart. 7-Zip writes no match over
# 257 bytes (length symbol 285 with its 16 extra bits is covered by the unit
# tests' streams), but its distances past 32 KiB take codes 30 and 31.
stats=$(python3 "$src/tests/e2e/lib/deflate64_stats.py" "$work/d64.zip")
echo "     7-Zip's streams: $stats"
entries=$(sed -n 's/.*entries=\([0-9]*\).*/\1/p' <<<"$stats")
far=$(sed -n 's/.*dist3031=\([0-9]*\).*/\1/p' <<<"$stats")
if [ "${entries:-0}" -ge 5 ] && [ "${far:-0}" -gt 0 ]; then
  ok "7-Zip's archive has Deflate64 entries with distances past 32 KiB"
else
  fail "7-Zip's archive does not exercise Deflate64: $stats"
fi

rm -rf "$work/oracle"
7z x -o"$work/oracle" "$work/d64.zip" >/dev/null || fail "7z x"
# Names, kinds, sizes and bytes (7-Zip restores more exact times than a DOS time).
tree() { (cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s ' -exec md5sum {} \; \) -o \( -type d -printf 'd %P\n' \) | sed 's/  \.\/.*$//' | sort); }
same_as_7z() {  # NAME DIR
  if diff <(tree "$work/oracle") <(tree "$2") >"$work/diff.txt"; then ok "$1"; else fail "$1: differs from 7z x: $(head -20 "$work/diff.txt")"; fi
}

# A damaged copy: one byte of far.bin's compressed data flipped.
python3 - "$work/d64.zip" "$work/damaged.zip" <<'PY'
import shutil, struct, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
info = zipfile.ZipFile(sys.argv[1]).getinfo("bin/far.bin")
with open(sys.argv[2], "r+b") as f:
    f.seek(info.header_offset + 26)
    n, m = struct.unpack("<HH", f.read(4))
    at = info.header_offset + 30 + n + m + info.compress_size // 2
    f.seek(at)
    byte = f.read(1)[0]
    f.seek(at)
    f.write(bytes([byte ^ 0x10]))
PY

# stub runner...: both archives through one Linux stub.
linux_runs() {
  local label=$1
  stub=$2
  runner=("${@:3}")
  make_sfx "$work/d64.zip" "$work/d64-$label.sfx" || return
  run_sfx "$work/d64-$label.sfx" "" -auto "$work/out-$label"
  if [ "$rc" = 0 ]; then same_as_7z "$label stub: Deflate64 entries as 7z x gives them" "$work/out-$label"; else fail "$label stub: exit $rc: $out"; fi
  make_sfx "$work/damaged.zip" "$work/damaged-$label.sfx" || return
  run_sfx "$work/damaged-$label.sfx" "" -auto "$work/out-damaged-$label"
  expect_failure "$label stub: a damaged Deflate64 entry" 2 "far.bin"
  if [ ! -e "$work/out-damaged-$label/bin/far.bin" ]; then ok "$label stub: no damaged file left"; else fail "$label stub: damaged file left"; fi
}

linux_runs linux "$build/sfxstub"
if [ -f "$build/sfxstub32-linux" ] && command -v qemu-i386-static >/dev/null; then
  linux_runs i386 "$build/sfxstub32-linux" qemu-i386-static
else
  echo "skip: the 32-bit Linux stub (no sfxstub32-linux or qemu-i386-static)"
fi

wine=/usr/lib/wine/wine64
if [ -x "$wine" ] && command -v xvfb-run >/dev/null && [ -f "$build/sfxstub64.exe" ]; then
  "$build/sfxbuild" "$build/sfxstub64.exe" "$work/d64.zip" "$work/d64.exe" >"$work/sfxbuild.log" 2>&1 ||
    fail "sfxbuild for the Windows stub: $(cat "$work/sfxbuild.log")"
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all,err+all WINEDLLOVERRIDES="mscoree,mshtml="
  # Once more when Wine itself could not give the program its windows.
  for attempt in 1 2; do
    (cd "$work" && timeout 600 xvfb-run -a "$wine" "$work/d64.exe" -auto 'Z:'"${work//\//\\}"'\out-win64' >"$work/wine.log" 2>&1)
    rc=$?
    [ "$rc" != 0 ] && wine_lacked_desktop "$work/wine.log" || break
    echo "info Wine could not make the program's windows; started again"
  done
  if [ "$rc" = 0 ]; then same_as_7z "Windows x86-64 stub: Deflate64 entries as 7z x gives them" "$work/out-win64"; else fail "Windows x86-64 stub: exit $rc: $(tail -5 "$work/wine.log")"; fi
  finish
fi
echo "skip: Wine is missing; the Linux runs above are done"
[ "$fails" = 0 ] || finish
exit 77
