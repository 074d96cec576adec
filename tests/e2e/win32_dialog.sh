#!/usr/bin/env bash
# The Windows stub's dialog under Wine, as a user meets it: the window
# "Fennex Self-Extractor - setup.exe" appears, Return (Unzip) extracts what
# unzip would, the result box names the files and is closed, Escape closes the
# dialog and the program exits 0. A larger archive shows the meter at once:
# it is looked for while the overwrite question holds the run. (Run Fennex
# has a test of its own: win32_handoff.)
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
"$wine" "$work/setup.exe" >"$work/wine.log" 2>&1 &
pid=$!
dialog=$(find_window '^Fennex Self-Extractor - setup\.exe$') || { echo "FAIL the dialog did not appear"; kill $pid; exit 1; }
echo "ok   the dialog appeared"
sleep 0.5  # let it paint before the picture; the sync is the window above
shot win32-dialog
# The boxes before the run: each is read from Wine's trace afterwards.
for key in alt+h alt+a; do
  press "$dialog" $key
  box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no box for $key"; kill $pid; exit 1; }
  press "$box" Return
  window_gone "$box" || { echo "FAIL the box of $key stayed"; kill $pid; exit 1; }
done
press "$dialog" alt+b
picker=$(find_window '^Browse for Folder$') || { echo "FAIL the folder picker did not appear"; shot win32-dialog-nopicker; kill $pid; exit 1; }
shot win32-browse
press "$picker" Escape
window_gone "$picker" || { echo "FAIL the folder picker stayed"; kill $pid; exit 1; }
echo "ok   Help, About and Browse answered"
press "$dialog" Return
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no result box after Unzip"; shot win32-dialog-nobox; kill $pid; exit 1; }
shot win32-dialog-done
echo "ok   the result box appeared"
press "$box" Return
window_gone "$box" || { echo "FAIL the result box stayed"; kill $pid; exit 1; }
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after Escape"; exit 1; }
echo "ok   Escape closed the dialog, exit 0"

"$wine" "$work/meter/setup.exe" >"$work/wine2.log" 2>&1 &
pid=$!
dialog=$(find_window '^Fennex Self-Extractor - setup\.exe$') || { echo "FAIL the dialog did not appear"; kill $pid; exit 1; }
press "$dialog" Return
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no overwrite question"; kill $pid; exit 1; }
shot win32-meter
meter_visible "$dialog" || { echo "FAIL no meter on the dialog during the run"; kill $pid; exit 1; }
echo "ok   the meter showed during the run"
press "$box" y
window_gone "$box" || { echo "FAIL the question stayed"; kill $pid; exit 1; }
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no result box after the question"; kill $pid; exit 1; }
press "$box" Return
window_gone "$box" || { echo "FAIL the result box stayed"; kill $pid; exit 1; }
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after the overwrite run"; exit 1; }
echo "ok   overwrite question answered Yes, run completed, exit 0"
EOS
run_in_display "$work/scenario.sh"
rc=$?
[ $rc = 0 ] || { echo "FAIL the scenario (exit $rc)"; exit 1; }
box_said "$work/wine.log" 'To unzip all files in setup\.exe press the \\"Unzip\\" button' || { echo "FAIL the Help box"; grep msgbox "$work/wine.log"; exit 1; }
box_said "$work/wine.log" 'Fennex Self-Extractor 1\.0\\n' || { echo "FAIL the About box"; exit 1; }
echo "ok   Help and About showed their texts; the picker kept the folder"
if box_said "$work/wine.log" '3 file\(s\) unzipped successfully"'; then echo "ok   the result box said 3 file(s) unzipped successfully"; else echo "FAIL the result box's text"; grep msgbox "$work/wine.log"; exit 1; fi
if box_said "$work/wine2.log" 'File Z:.*out2.*b-small\.txt already exists\.  Overwrite file\?"'; then echo "ok   the overwrite question named the file"; else echo "FAIL the overwrite question's text"; exit 1; fi
if same_as_unzip "$work/out" "$work/in.zip"; then echo "ok   extracted tree equals unzip's"; else echo "FAIL tree differs from unzip's"; cat "$work/diff.log"; exit 1; fi
if same_as_unzip "$work/out2" "$work/big.zip"; then echo "ok   overwritten file and the large one equal unzip's"; else echo "FAIL overwrite run differs from unzip's"; cat "$work/diff.log"; exit 1; fi
