#!/usr/bin/env bash
# Start-up of the Windows stub under Wine, before any dialog: a self-extractor
# with a byte of its code changed shows "header corrupt", extracts nothing and
# exits 2; the builder's question (--prompt, Yes and No buttons) comes before
# an unattended run: No ends it with nothing extracted (exit 1, the user
# stopped it), Yes lets it extract what unzip would (exit 0).
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/sub"
seq 1 20000 >"$work/in/sub/numbers.txt"
echo "first file" >"$work/in/a.txt"
(cd "$work/in" && zip -qrX "$work/in.zip" .)
make_setup "$work/in.zip" "$work/broken.exe"
code=$(python3 "$src/tests/e2e/lib/sfxfile.py" get "$work/broken.exe" code)
python3 "$src/tests/e2e/lib/sfxfile.py" flip "$work/broken.exe" "$((code))" >/dev/null || die "could not damage the stub"
make_setup "$work/in.zip" "$work/ask.exe" --prompt "Unpack the sample files now?" --prompt-yesno

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine-broken.log" "$work/broken.exe" -auto "$(winpath "$work/out-broken")"
await_window box '^Fennex Self-Extractor$' "no box for the damaged stub" 300
press "$box" Return
wait_exit $pid 300
[ "$code" = 2 ] || { echo "FAIL the damaged stub exited $code"; exit 1; }
echo "ok   the damaged stub: a box, then exit 2"
for case in n:1 y:0; do
  answer=${case%:*} want=${case#*:}
  start_program "$work/wine-ask-$answer.log" "$work/ask.exe" -auto "$(winpath "$work/out-$answer")"
  await_window box '^Fennex Self-Extractor$' "no question" 300
  press "$box" "$answer"
  wait_exit $pid 300
  [ "$code" = "$want" ] || { echo "FAIL the question answered $answer: exit $code, not $want"; exit 1; }
  echo "ok   the question answered $answer: exit $want"
done
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
if box_said "$work/wine-broken.log" 'Fennex Self-Extractor header corrupt\.  Possible cause:  bad disk or file transfer error'; then
  ok "the box said header corrupt"
else
  fail "the damaged stub's box"; grep msgbox "$work/wine-broken.log"
fi
if [ ! -e "$work/out-broken" ]; then ok "nothing extracted by the damaged stub"; else fail "the damaged stub wrote files"; fi
for answer in n y; do
  if box_said "$work/wine-ask-$answer.log" 'Unpack the sample files now\?'; then ok "the question's text ($answer)"
  else fail "the question's text ($answer)"; grep msgbox "$work/wine-ask-$answer.log"; fi
done
if [ ! -e "$work/out-n" ]; then ok "No: nothing extracted"; else fail "No: files written"; fi
same_as_unzip "Yes: the tree equals unzip's" "$work/out-y" "$work/in.zip"
finish
