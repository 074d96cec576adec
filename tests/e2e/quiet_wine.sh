#!/usr/bin/env bash
# Scripted use of the Windows stub under Wine. "setup.exe -quiet folder" on a
# damaged self-extractor, an existing file, an encrypted archive or a builder's
# question ends by itself, shows no box (Wine's message-box trace stays
# empty), writes its texts to <program>.log beside the unzip folder and exits
# 2 (0 where it did its work). -test checks every entry and writes nothing:
# alone it shows its outcome in a box, with -quiet nothing at all.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
. "$src/tests/e2e/lib/damage.sh"

mkdir -p "$work/in/sub" "$work/run" "$work/logs" "$work/out"
echo "first entry" >"$work/in/a.txt"
seq 1 40000 >"$work/in/sub/b.txt"
printf 'secret\r\n' >"$work/run/pw.txt"
(cd "$work/in" && zip -qrX "$work/plain.zip" . && zip -qrX -P secret "$work/enc.zip" .)
r=$work/run
make_setup "$work/plain.zip" "$r/good.exe"
cp "$r/good.exe" "$r/existing.exe"
cp "$r/good.exe" "$r/damaged.exe"
damage_entry_data "$r/damaged.exe" sub/b.txt
cp "$r/good.exe" "$r/header.exe"
# A reserved byte of the settings block: the self-check fails first.
settings=$(python3 "$src/tests/e2e/lib/sfxfile.py" get "$r/good.exe" settings)
python3 "$src/tests/e2e/lib/sfxfile.py" flip "$r/header.exe" $((settings + 35))
make_setup "$work/enc.zip" "$r/enc.exe"
make_setup "$work/plain.zip" "$r/ask.exe" --prompt "Install the sample?" --prompt-yesno
mkdir -p "$work/out/existing"
echo old >"$work/out/existing/a.txt"

cat >"$work/scenario.sh" <<'EOS'
r=$work/run
# quiet NAME EXE EXIT ARGS...: the run ends by itself within the bound with
# EXIT and no box in Wine's trace.
quiet() {
  local name=$1 exe=$2 want=$3
  shift 3
  start_program "$work/logs/$name.log" "$r/$exe" "$@"
  wait_exit "$pid" 90
  if [ "$code" != "$want" ]; then fail "$name: exit $code, expected $want"; shot "quiet-$name"; return; fi
  if box_said "$work/logs/$name.log" "."; then fail "$name: a box was shown: $(grep MSGBOX_OnInit "$work/logs/$name.log" | head -2)"; return; fi
  ok "$name: exit $want, no box"
}
# log_holds NAME LOG TEXT: the program's log holds TEXT.
log_holds() {
  if [ -f "$2" ] && grep -qF -- "$3" "$2"; then ok "$1: the log holds '$3'"; else fail "$1: '$3' not in $2: $(cat "$2" 2>&1)"; fi
}

quiet good good.exe 0 -quiet "$(winpath "$work/out/good")"
log_holds good "$work/out/good.log" "2 file(s) unzipped successfully"
quiet existing existing.exe 0 -quiet "$(winpath "$work/out/existing")"
log_holds existing "$work/out/existing.log" "already exists"
log_holds existing "$work/out/existing.log" "(unattended run: answered No)"
[ "$(cat "$work/out/existing/a.txt")" = old ] && ok "existing: kept" || fail "existing: a.txt changed"
quiet damaged damaged.exe 2 -quiet "$(winpath "$work/out/damaged")"
log_holds damaged "$work/out/damaged.log" "sub\\b.txt"
[ -e "$work/out/damaged/sub/b.txt" ] && fail "damaged: its file stays" || ok "damaged: no file for the bad entry"
quiet header header.exe 2 -quiet "$(winpath "$work/out/header")"
log_holds header "$work/out/header.log" "header corrupt"
quiet encrypted enc.exe 2 -quiet "$(winpath "$work/out/enc")"
log_holds encrypted "$work/out/enc.log" "No password specified"
[ -e "$work/out/enc" ] && fail "encrypted: made its folder" || ok "encrypted: made nothing"
quiet password enc.exe 0 -quiet -password-file pw.txt "$(winpath "$work/out/enc")"
log_holds password "$work/out/enc.log" "2 file(s) unzipped successfully"
quiet question ask.exe 2 -quiet "$(winpath "$work/out/ask")"
log_holds question "$work/out/ask.log" "did not allow unattended runs"
[ -e "$work/out/ask" ] && fail "question: made its folder" || ok "question: made nothing"

# -test -quiet: nothing shown, nothing written anywhere near.
before=$(listing "$r")
quiet test-quiet-good good.exe 0 -test -quiet
quiet test-quiet-damaged damaged.exe 2 -test -quiet
quiet test-quiet-encrypted enc.exe 2 -test -quiet
quiet test-quiet-password enc.exe 0 -test -quiet -password-file pw.txt
[ "$(listing "$r")" = "$before" ] && ok "test -quiet: nothing written" || fail "test -quiet: the folder changed: $(diff <(echo "$before") <(listing "$r"))"

# -test alone: its outcome in a box (every box answered with Enter).
boxed() {  # boxed NAME EXE EXIT TEXT ARGS...
  local name=$1 exe=$2 want=$3 text=$4 win end=$((SECONDS + 120 * wait_scale))
  shift 4
  start_program "$work/logs/$name.log" "$r/$exe" "$@"
  # Until the program ends (at most 2 minutes): each box that comes is answered.
  while :; do
    while [ $SECONDS -lt $end ] && kill -0 "$pid" 2>/dev/null; do
      win=$(xdotool search --onlyvisible --name "^Fennex Self-Extractor\$" 2>/dev/null | head -1)
      if [ -n "$win" ]; then
        press "$win" Return
        window_gone "$win" 30
      else
        sleep 0.25
      fi
    done
    started_again || break
    end=$((SECONDS + 120 * wait_scale))
  done
  wait_exit "$pid" 30
  if [ "$code" != "$want" ]; then fail "$name: exit $code, expected $want"; shot "test-$name"; return; fi
  if box_said "$work/logs/$name.log" "$text"; then ok "$name: exit $want, the box said '$text'"; else fail "$name: no box said '$text'"; fi
}
boxed test-good good.exe 0 "2 file\\(s\\) tested: no errors" -test
boxed test-damaged damaged.exe 2 "Test failed at sub.b.txt" -test
# The password dialog as usual: the right password, then the outcome's box.
start_program "$work/logs/test-password.log" "$r/enc.exe" -test
if prompt=$(find_window '^Fennex Self-Extractor - Password$') || { started_again && prompt=$(find_window '^Fennex Self-Extractor - Password$'); }; then
  xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
  xdotool type --delay 20 'secret'
  press "$prompt" Return
  if box=$(find_window '^Fennex Self-Extractor$'); then dismiss "$box" Return; fi
  wait_exit $pid 60
  [ "$code" = 0 ] && box_said "$work/logs/test-password.log" "2 file\\(s\\) tested: no errors" &&
    ok "test with the password dialog: exit 0, the outcome's box" || fail "test with the password dialog: exit $code"
else
  kill $pid
  fail "test: no password dialog"
fi
[ "$(listing "$r")" = "$before" ] && ok "test: nothing written" || fail "test: the folder changed"
exit $fails
EOS
run_in_display "$work/scenario.sh" || fail "the scenario"
same_as_unzip "good: equals unzip's tree" "$work/out/good" "$work/plain.zip"
same_as_unzip "password: equals unzip's tree" "$work/out/enc" "$work/enc.zip" -P secret
finish
