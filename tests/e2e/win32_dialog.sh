#!/usr/bin/env bash
# The Windows stub's dialog under Wine, as a user meets it: the window
# "Fennex Self-Extractor - setup.exe" appears, Return (Unzip) extracts what
# unzip would, the result box names the files and is closed, Escape closes the
# dialog and the program exits 0. A larger archive shows the meter at once:
# it is looked for while the overwrite question holds the run. (Run Fennex
# has a test of its own: win32_handoff.)
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/docs/deep" "$work/in/bin"
seq 1 60000 >"$work/in/docs/numbers.txt"
echo "first" >"$work/in/docs/deep/a.txt"
head -c 200000 /dev/urandom >"$work/in/bin/random.bin"
(cd "$work/in" && zip -qrX "$work/in.zip" .)
make_setup "$work/in.zip" "$work/setup.exe" --folder "$(winpath "$work/out")"
mkdir -p "$work/big" "$work/out2"
head -c 700000 /dev/urandom >"$work/big/a-big.bin"
echo "new text" >"$work/big/b-small.txt"
echo "old text" >"$work/out2/b-small.txt"
(cd "$work/big" && zip -qX -0 "$work/big.zip" a-big.bin b-small.txt)
mkdir -p "$work/meter" && make_setup "$work/big.zip" "$work/meter/setup.exe" --folder "$(winpath "$work/out2")"

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/setup.exe"
await_window dialog '^Fennex Self-Extractor - setup\.exe$' "the dialog did not appear"
echo "ok   the dialog appeared"
shot win32-dialog
# The boxes before the run: each is read from Wine's trace afterwards.
for key in alt+h alt+a; do
  press "$dialog" $key
  await_window box '^Fennex Self-Extractor$' "no box for $key"
  press "$box" Return
  window_gone "$box" || lost "the box of $key stayed"
done
press "$dialog" alt+b
picker=$(find_window '^Browse for Folder$') || { shot win32-dialog-nopicker; lost "the folder picker did not appear"; }
shot win32-browse
press "$picker" Escape
window_gone "$picker" || lost "the folder picker stayed"
echo "ok   Help, About and Browse answered"
press "$dialog" Return
box=$(find_window '^Fennex Self-Extractor$') || { shot win32-dialog-nobox; lost "no result box after Unzip"; }
shot win32-dialog-done
echo "ok   the result box appeared"
press "$box" Return
window_gone "$box" || lost "the result box stayed"
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after Escape"; exit 1; }
echo "ok   Escape closed the dialog, exit 0"

start_program "$work/wine2.log" "$work/meter/setup.exe"
await_window dialog '^Fennex Self-Extractor - setup\.exe$' "the dialog did not appear"
press "$dialog" Return
await_window box '^Fennex Self-Extractor$' "no overwrite question"
shot win32-meter
meter_visible "$dialog" || lost "no meter on the dialog during the run"
echo "ok   the meter showed during the run"
press "$box" y
window_gone "$box" || lost "the question stayed"
await_window box '^Fennex Self-Extractor$' "no result box after the question"
press "$box" Return
window_gone "$box" || lost "the result box stayed"
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after the overwrite run"; exit 1; }
echo "ok   overwrite question answered Yes, run completed, exit 0"
EOS
run_in_display "$work/scenario.sh"
rc=$?
[ $rc = 0 ] || die "the scenario (exit $rc)"
box_said "$work/wine.log" 'To unzip all files in setup\.exe press the \\"Unzip\\" button' || { grep msgbox "$work/wine.log"; die "the Help box"; }
box_said "$work/wine.log" 'Fennex Self-Extractor 1\.0\\n' || die "the About box"
ok "Help and About showed their texts; the picker kept the folder"
if box_said "$work/wine.log" '3 file\(s\) unzipped successfully"'; then ok "the result box said 3 file(s) unzipped successfully"; else fail "the result box's text"; grep msgbox "$work/wine.log"; fi
if box_said "$work/wine2.log" 'File Z:.*out2.*b-small\.txt already exists\.  Overwrite file\?"'; then ok "the overwrite question named the file"; else fail "the overwrite question's text"; fi
same_as_unzip "extracted tree equals unzip's" "$work/out" "$work/in.zip"
same_as_unzip "overwritten file and the large one equal unzip's" "$work/out2" "$work/big.zip"
finish
