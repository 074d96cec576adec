#!/usr/bin/env bash
# The Windows stub as a user meets it: a self-extractor made from sfxstub64.exe
# runs under Wine (in a virtual X display) and shows its -info box with the
# info text; the box is closed with a key press and the program exits 0.
# sfxstub32.exe is a PE32 image that the builder accepts (this kernel cannot
# run 32-bit code).
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
mkdir -p "$work/in" && echo "hello from windows" >"$work/in/a.txt"
(cd "$work/in" && zip -qr ../in.zip .)
"$build/sfxbuild" --info "Info box under Wine" "$build/sfxstub64.exe" "$work/in.zip" "$work/setup64.exe" >/dev/null ||
  die "the builder refused the PE32+ stub"
"$build/sfxbuild" "$build/sfxstub32.exe" "$work/in.zip" "$work/setup32.exe" >/dev/null || die "builder refused the PE32 stub"
python3 - "$build/sfxstub32.exe" "$build/sfxstub64.exe" <<'PY' || die "the stubs' PE headers"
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

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/setup64.exe" -info
await_window box '^Fennex Self-Extractor$' "no info box appeared" 120
shot wine-info
press "$box" Return
wait_exit $pid
[ "$code" = 0 ] || die "-info under Wine exited $code"
EOS
if run_in_display "$work/scenario.sh"; then ok "-info box shown under Wine, closed with Return, exit 0"; else fail "the -info scenario"; fi
if box_said "$work/wine.log" 'Info box under Wine"'; then ok "the box showed the info text"; else fail "the info box's text: $(grep -i msgbox "$work/wine.log" | head -3)"; fi
finish
