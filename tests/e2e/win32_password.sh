#!/usr/bin/env bash
# An encrypted archive under Wine with -auto: the password prompt appears, the
# password is typed and confirmed with Return, the files come out right and
# the program exits 0. A wrong password ends in an error box and exit 2.
# Cancel at the prompt (from the dialog's Unzip) unzips nothing and leaves the
# dialog up. A 300-character password is taken whole; one too long for the
# stub is refused with a message and the prompt stays for another try.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/sub"
seq 1 40000 >"$work/in/sub/numbers.txt"
echo "top secret" >"$work/in/secret.txt"
(cd "$work/in" && zip -qrX -P 'Open Sesame 42' "$work/in.zip" .)
make_setup "$work/in.zip" "$work/setup.exe"
long=$(printf 'k%.0s' $(seq 1 300))
too_long=$(printf 'z%.0s' $(seq 1 1100))
export long too_long
(cd "$work/in" && zip -qrX -P "$long" "$work/long.zip" .)
make_setup "$work/long.zip" "$work/long.exe"

cat >"$work/scenario.sh" <<'EOS'
"$wine" "$work/setup.exe" -auto "$(winpath "$work/out")" >"$work/wine.log" 2>&1 &
pid=$!
prompt=$(find_window '^Fennex Self-Extractor - Password$') || { echo "FAIL no password prompt"; kill $pid; exit 1; }
echo "ok   the password prompt appeared"
shot win32-password
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 20 'Open Sesame 42'
press "$prompt" Return
wait_exit $pid 120
[ "$code" = 0 ] || { echo "FAIL exit code $code with the right password"; shot win32-password-fail; exit 1; }
echo "ok   right password: exit 0"

"$wine" "$work/setup.exe" -auto "$(winpath "$work/wrong")" >"$work/wine2.log" 2>&1 &
pid=$!
prompt=$(find_window '^Fennex Self-Extractor - Password$') || { echo "FAIL no password prompt"; kill $pid; exit 1; }
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 20 'not it'
press "$prompt" Return
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no error box for a wrong password"; kill $pid; exit 1; }
press "$box" Return
wait_exit $pid
[ "$code" = 2 ] || { echo "FAIL exit code $code with a wrong password"; exit 1; }
echo "ok   wrong password: error box, exit 2"

"$wine" "$work/setup.exe" >"$work/wine3.log" 2>&1 &
pid=$!
dialog=$(find_window '^Fennex Self-Extractor - setup\.exe$') || { echo "FAIL no dialog"; kill $pid; exit 1; }
xdotool windowfocus --sync "$dialog" >/dev/null 2>&1
xdotool key ctrl+a
xdotool type --delay 20 "$(winpath "$work/cancelled")"
press "$dialog" Return
prompt=$(find_window '^Fennex Self-Extractor - Password$') || { echo "FAIL no password prompt from Unzip"; kill $pid; exit 1; }
press "$prompt" Escape
window_gone "$prompt" || { echo "FAIL the prompt stayed after Cancel"; kill $pid; exit 1; }
xdotool search --onlyvisible --name '^Fennex Self-Extractor - setup\.exe$' | grep -qx "$dialog" ||
  { echo "FAIL the dialog did not stay after Cancel"; kill $pid; exit 1; }
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after Cancel and Close"; exit 1; }
echo "ok   Cancel at the prompt: the dialog stayed, Close then exit 0"

"$wine" "$work/long.exe" -auto "$(winpath "$work/long")" >"$work/wine4.log" 2>&1 &
pid=$!
prompt=$(find_window '^Fennex Self-Extractor - Password$') || { echo "FAIL no password prompt"; kill $pid; exit 1; }
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 5 "$long"
press "$prompt" Return
wait_exit $pid 120
[ "$code" = 0 ] || { echo "FAIL exit code $code with a 300-character password"; exit 1; }
echo "ok   a 300-character password is taken whole"

"$wine" "$work/long.exe" -auto "$(winpath "$work/too-long")" >"$work/wine5.log" 2>&1 &
pid=$!
prompt=$(find_window '^Fennex Self-Extractor - Password$') || { echo "FAIL no password prompt"; kill $pid; exit 1; }
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 5 "$too_long"
press "$prompt" Return
for ((i = 0; i < 240; i++)); do box_said "$work/wine5.log" 'The password is too long' && break; sleep 0.25; done
box=$(find_window '^Fennex Self-Extractor$') || { echo "FAIL no box for a password too long"; kill $pid; exit 1; }
for ((i = 0; i < 10; i++)); do press "$box" Return; window_gone "$box" 5 && break; done
# The prompt stays for another try; Cancel, then Close, unzips nothing.
xdotool search --onlyvisible --name '^Fennex Self-Extractor - Password$' | grep -qx "$prompt" ||
  { echo "FAIL the prompt did not stay after the refusal"; kill $pid; exit 1; }
press "$prompt" Escape
window_gone "$prompt" || { echo "FAIL the prompt stayed after Cancel"; kill $pid; exit 1; }
dialog=$(find_window '^Fennex Self-Extractor - long\.exe$') || { echo "FAIL no dialog"; kill $pid; exit 1; }
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after a refused password, Cancel and Close"; exit 1; }
echo "ok   a password too long is refused with a box and the prompt stays"
EOS
run_in_display "$work/scenario.sh" || { echo "FAIL the scenario"; exit 1; }
if box_said "$work/wine2.log" 'Incorrect password specified'; then echo "ok   the box said Incorrect password specified"; else echo "FAIL the wrong password's box"; grep msgbox "$work/wine2.log"; exit 1; fi
if same_as_unzip "$work/out" "$work/in.zip" -P 'Open Sesame 42'; then echo "ok   decrypted tree equals unzip's"; else echo "FAIL decrypted tree differs"; cat "$work/diff.log"; exit 1; fi
if box_said "$work/wine5.log" 'The password is too long \(at most 1024 characters\)'; then echo "ok   the box named the limit"; else echo "FAIL the long password's box"; grep msgbox "$work/wine5.log"; exit 1; fi
if same_as_unzip "$work/long" "$work/long.zip" -P "$long"; then echo "ok   tree with the long password equals unzip's"; else echo "FAIL long-password tree differs"; cat "$work/diff.log"; exit 1; fi
if [ ! -e "$work/too-long" ]; then echo "ok   nothing unzipped after the refused password"; else echo "FAIL files written after a refused password"; exit 1; fi
if [ ! -e "$work/cancelled" ]; then echo "ok   nothing unzipped after Cancel"; else echo "FAIL files written after Cancel"; exit 1; fi
if [ ! -s "$work/wrong/secret.txt" ] && [ ! -s "$work/wrong/sub/numbers.txt" ]; then echo "ok   nothing decrypted with the wrong password"; else echo "FAIL files written with the wrong password"; exit 1; fi
