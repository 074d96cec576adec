#!/usr/bin/env bash
# Start-up of the Windows stub under Wine, before any dialog: a self-extractor
# with a byte of its code changed shows "header corrupt", extracts nothing and
# exits 2; the builder's question (--prompt, Yes and No buttons) comes before
# an unattended run: No ends it with nothing extracted (exit 1, the user
# stopped it), Yes lets it extract what unzip would (exit 0).
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/sub"
seq 1 20000 >"$work/in/sub/numbers.txt"
echo "first file" >"$work/in/a.txt"
(cd "$work/in" && zip -qrX "$work/in.zip" .)
make_setup "$work/in.zip" "$work/broken.exe"
code=$(python3 "$src/tests/e2e/lib/sfxfile.py" get "$work/broken.exe" code)
python3 "$src/tests/e2e/lib/sfxfile.py" flip "$work/broken.exe" "$((code))" >/dev/null || { echo "FAIL could not damage the stub"; exit 1; }
make_setup "$work/in.zip" "$work/ask.exe" --prompt "Unpack the sample files now?" --prompt-yesno

cat >"$work/scenario.sh" <<'EOS'
"$wine" "$work/broken.exe" -auto "$(winpath "$work/out-broken")" >"$work/wine-broken.log" 2>&1 &
pid=$!
box=$(find_window '^Fennex Self-Extractor$' 300) || { echo "FAIL no box for the damaged stub"; kill $pid; exit 1; }
press "$box" Return
wait_exit $pid 300
[ "$code" = 2 ] || { echo "FAIL the damaged stub exited $code"; exit 1; }
echo "ok   the damaged stub: a box, then exit 2"
for case in n:1 y:0; do
  answer=${case%:*} want=${case#*:}
  "$wine" "$work/ask.exe" -auto "$(winpath "$work/out-$answer")" >"$work/wine-ask-$answer.log" 2>&1 &
  pid=$!
  box=$(find_window '^Fennex Self-Extractor$' 300) || { echo "FAIL no question"; kill $pid; exit 1; }
  press "$box" "$answer"
  wait_exit $pid 300
  [ "$code" = "$want" ] || { echo "FAIL the question answered $answer: exit $code, not $want"; exit 1; }
  echo "ok   the question answered $answer: exit $want"
done
EOS
run_in_display "$work/scenario.sh" || { echo "FAIL the scenario"; exit 1; }
fails=0
if box_said "$work/wine-broken.log" 'Fennex Self-Extractor header corrupt\.  Possible cause:  bad disk or file transfer error'; then
  echo "ok   the box said header corrupt"
else
  echo "FAIL the damaged stub's box"; grep msgbox "$work/wine-broken.log"; fails=1
fi
if [ ! -e "$work/out-broken" ]; then echo "ok   nothing extracted by the damaged stub"; else echo "FAIL the damaged stub wrote files"; fails=1; fi
for answer in n y; do
  if box_said "$work/wine-ask-$answer.log" 'Unpack the sample files now\?'; then echo "ok   the question's text ($answer)"
  else echo "FAIL the question's text ($answer)"; grep msgbox "$work/wine-ask-$answer.log"; fails=1; fi
done
if [ ! -e "$work/out-n" ]; then echo "ok   No: nothing extracted"; else echo "FAIL No: files written"; fails=1; fi
if same_as_unzip "$work/out-y" "$work/in.zip"; then echo "ok   Yes: the tree equals unzip's"; else echo "FAIL Yes: the tree differs from unzip's"; cat "$work/diff.log"; fails=1; fi
exit $fails
