#!/usr/bin/env bash
# The Windows stub as a user meets it: a self-extractor made from sfxstub64.exe
# runs under Wine (in a virtual X display) and shows its -info box; the box is
# closed with a key press and the program exits 0. sfxstub32.exe is a PE32
# image that the builder accepts (this kernel cannot run 32-bit code).
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] && command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || { echo "wine64/xvfb/xdotool missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" && echo "hello from windows" >"$work/in/a.txt"
(cd "$work/in" && zip -qr ../in.zip .)
"$build/sfxbuild" --info "Info box under Wine" "$build/sfxstub64.exe" "$work/in.zip" "$work/setup64.exe" >/dev/null || exit 1
"$build/sfxbuild" "$build/sfxstub32.exe" "$work/in.zip" "$work/setup32.exe" >/dev/null || { echo "FAIL builder refused the PE32 stub"; exit 1; }
python3 - "$build/sfxstub32.exe" "$build/sfxstub64.exe" <<'PY' || exit 1
import struct, sys
for path, magic, machine in ((sys.argv[1], 0x10b, 0x14c), (sys.argv[2], 0x20b, 0x8664)):
    d = open(path, "rb").read()
    pe, = struct.unpack_from("<I", d, 60)
    assert d[pe:pe + 4] == b"PE\0\0", path
    m, = struct.unpack_from("<H", d, pe + 4)
    o, = struct.unpack_from("<H", d, pe + 24)
    assert (o, m) == (magic, machine), (path, hex(o), hex(m))
print("ok   sfxstub32.exe is PE32/i386, sfxstub64.exe is PE32+/x86-64")
PY

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build/e2e-shots"
cat >"$work/drive.sh" <<EOS
"$wine" "$work/setup64.exe" -info &
pid=\$!
for i in \$(seq 1 120); do
  win=\$(xdotool search --name "Fennex Self-Extractor" 2>/dev/null | head -1)
  [ -n "\$win" ] && break
  sleep 1
done
[ -n "\$win" ] || { echo "no box appeared"; kill \$pid; exit 3; }
sleep 1
command -v import >/dev/null && import -window root "$build/e2e-shots/wine-info.png" 2>/dev/null
xdotool key --window "\$win" Return
wait \$pid
EOS
timeout 300 xvfb-run -a bash "$work/drive.sh" >"$work/log" 2>&1
rc=$?
if [ "$rc" != 0 ]; then echo "FAIL -info under Wine exited $rc"; cat "$work/log"; exit 1; fi
echo "ok   -info box shown under Wine, closed with Return, exit 0"
