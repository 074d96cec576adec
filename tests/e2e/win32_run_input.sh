#!/usr/bin/env bash
# The dialog during a run, under Wine: a key, a click, Escape, Alt+F4, the
# close box, Shift or Ctrl alone ask "Abort unzip operation?" (once) whether
# the run was started with Return or with a click on Unzip; Yes stops the run
# (exit 1), No lets it finish (exit 0). Right and middle clicks do not ask: a
# key pressed right after a right click asks once; a run with a middle click
# finishes unasked (a key sent after a middle click was not always seen by
# Wine in time). The overwrite question holds each run at its first file, so
# that the input comes during the run: many small files follow it (each
# costs a few system calls under Wine, however fast the decoder), then a
# large one. The overwrite question's other answers are here too: No keeps
# the old file, Cancel stops the run. Controls are reached by keyboard, or at
# positions taken from the dialog's template scaled to the window's size at
# run time.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in"
echo "new text" >"$work/in/a-held.txt"
mkdir -p "$work/in/m"
for i in $(seq -w 1 1500); do echo "small file $i" >"$work/in/m/$i.txt"; done
head -c 30000000 /dev/zero >"$work/in/z-large.bin"
(cd "$work/in" && zip -qX "$work/in.zip" a-held.txt m/*.txt z-large.bin)
rm -rf "$work/in"
make_setup "$work/in.zip" "$work/setup.exe" --folder "$(winpath "$work/out")"

cat >"$work/scenario.sh" <<'EOS'
# at PERMILLE_X PERMILLE_Y: clicks the dialog at a point given in thousandths
# of its size (the template is 230 x 114 dialog units).
# More arguments: the mouse button (1 unless given), then what xdotool does
# next in the same breath (a key typed right after the click).
at() {
  local X Y WIDTH HEIGHT SCREEN WINDOW x=$1 y=$2
  shift 2
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove --sync $((X + WIDTH * x / 1000)) $((Y + HEIGHT * y / 1000)) click "${1:-1}" "${@:2}"
}
unzip_button() { at 865 114; }  # Unzip: x 174-224, y 6-20
intro_text() { at 378 166; }    # the intro text: x 6-168, y 6-30

# box_showing LOG REGEX: the box whose text matches, once Wine's trace in LOG
# shows it (a run on a loaded machine may take minutes). Found by its text,
# not as a window other than the last box: Wine may give a new box the X
# window of one just closed.
box_showing() {
  local i
  for ((i = 0; i < 1200; i++)); do
    box_said "$1" "$2" && { find_window '^Fennex Self-Extractor$'; return; }
    sleep 0.25
  done
  return 1
}

# start | overwrite answer | input during the run | abort answer | exit code
cases=(
  "Return|y|key|y|1"
  "click|y|click|n|0"
  "Return|y|alt+F4|y|1"
  "click|y|Escape|n|0"
  "Return|y|close box|y|1"
  "Return|y|Shift_L|y|1"
  "click|y|Control_L|n|0"
  "Return|y|right click, x|n|0"
  "Return|y|middle click|-|0"
  "Return|n|-|-|0"
  "Return|Escape|-|-|1"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r start overwrite input answer want <<<"$c"
  n=$((n + 1))
  name="$start, overwrite $overwrite, $input, abort $answer"
  rm -rf "$work/out" && mkdir -p "$work/out" && echo "old text" >"$work/out/a-held.txt"
  start_program "$work/wine$n.log" "$work/setup.exe"
  await_window dialog '^Fennex Self-Extractor - setup\.exe$' "$name: no dialog"
  if [ "$start" = click ]; then unzip_button; else press "$dialog" Return; fi
  await_window held '^Fennex Self-Extractor$' "$name: no overwrite question"
  press "$held" "$overwrite"
  case $input in
    key) press "$dialog" x ;;
    click) intro_text ;;
    "close box") /usr/bin/python3 "$src/tests/e2e/lib/close_window.py" "$dialog" ;;
    "right click, x") at 378 166 3 key x ;;
    "middle click") at 378 166 2 ;;
    -) ;;
    *) press "$dialog" "$input" ;;
  esac
  if [ "$answer" != - ]; then
    question=$(box_showing "$work/wine$n.log" 'Abort unzip operation\?') || { shot win32-run-input-$n; lost "$name: no abort question"; }
    press "$question" "$answer"
  fi
  if [ "$want" = 0 ]; then
    box=$(box_showing "$work/wine$n.log" '[0-9]+ file\(s\) unzipped successfully') || lost "$name: no result box"
    press "$box" Return
    window_gone "$box" || lost "$name: the result box stayed"
    press "$dialog" Escape
  fi
  wait_exit $pid
  question=
  [ "$code" = "$want" ] || { echo "FAIL $name: exit code $code, not $want"; exit 1; }
  if [ "$answer" != - ]; then
    box_said "$work/wine$n.log" 'Abort unzip operation\?' || { echo "FAIL $name: the question's text"; grep msgbox "$work/wine$n.log"; exit 1; }
  fi
  asked=$(grep -c 'MSGBOX_OnInit L"Abort unzip operation?' "$work/wine$n.log")
  [ "$asked" = "$([ "$answer" = - ] && echo 0 || echo 1)" ] || { echo "FAIL $name: the question came $asked times"; exit 1; }
  # What the run left: the large file whole after a finished run, never whole after a stopped one.
  size=$(stat -c %s "$work/out/z-large.bin" 2>/dev/null || echo 0)
  held_text=$(cat "$work/out/a-held.txt")
  expect_held="new text"
  [ "$overwrite" = y ] || expect_held="old text"
  # Stopped while a-held.txt was still being written, its old file stays whole.
  [ "$want" = 1 ] && [ "$overwrite" = y ] && [ "$held_text" = "old text" ] && expect_held="old text"
  [ "$held_text" = "$expect_held" ] || { echo "FAIL $name: a-held.txt says [$held_text]"; exit 1; }
  if [ "$want" = 0 ] && [ "$size" != 30000000 ]; then echo "FAIL $name: the large file has $size bytes"; exit 1; fi
  if [ "$want" = 1 ] && [ "$size" = 30000000 ]; then echo "FAIL $name: the stopped run wrote the whole large file"; exit 1; fi
  echo "ok   $name: exit $code"
done
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
finish
