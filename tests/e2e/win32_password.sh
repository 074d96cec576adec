#!/usr/bin/env bash
# An encrypted archive under Wine with -auto: the password prompt appears, the
# password is typed and confirmed with Return, the files come out right and
# the program exits 0. A wrong password ends in an error box and exit 2.
# Cancel at the prompt (from the dialog's Unzip) unzips nothing and leaves the
# dialog up. A 300-character password is taken whole; one too long for the
# stub is refused with a message and the prompt stays for another try.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/sub"
seq 1 40000 >"$work/in/sub/numbers.txt"
echo "top secret" >"$work/in/secret.txt"
(cd "$work/in" && refusing "$work/in.zip" 'not it' zip -qrX -P 'Open Sesame 42' "$work/in.zip" .) || exit 1
make_setup "$work/in.zip" "$work/setup.exe"
long=$(printf 'k%.0s' $(seq 1 300))
too_long=$(printf 'z%.0s' $(seq 1 1100))
export long too_long
(cd "$work/in" && zip -qrX -P "$long" "$work/long.zip" .)
make_setup "$work/long.zip" "$work/long.exe"

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/setup.exe" -auto "$(winpath "$work/out")"
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt"
echo "ok   the password prompt appeared"
shot win32-password
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 20 'Open Sesame 42'
press "$prompt" Return
wait_exit $pid 120
[ "$code" = 0 ] || { echo "FAIL exit code $code with the right password"; shot win32-password-fail; exit 1; }
echo "ok   right password: exit 0"

start_program "$work/wine2.log" "$work/setup.exe" -auto "$(winpath "$work/wrong")"
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt"
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 20 'not it'
press "$prompt" Return
await_window box '^Fennex Self-Extractor$' "no error box for a wrong password"
dismiss "$box" Return
wait_exit $pid
[ "$code" = 2 ] || { echo "FAIL exit code $code with a wrong password"; exit 1; }
echo "ok   wrong password: error box, exit 2"

start_program "$work/wine3.log" "$work/setup.exe"
await_window dialog '^Fennex Self-Extractor - setup\.exe$' "no dialog"
xdotool windowfocus --sync "$dialog" >/dev/null 2>&1
xdotool key ctrl+a
xdotool type --delay 20 "$(winpath "$work/cancelled")"
press "$dialog" Return
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt from Unzip"
press "$prompt" Escape
window_gone "$prompt" || lost "the prompt stayed after Cancel"
xdotool search --onlyvisible --name '^Fennex Self-Extractor - setup\.exe$' | grep -qx "$dialog" ||
  lost "the dialog did not stay after Cancel"
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after Cancel and Close"; exit 1; }
echo "ok   Cancel at the prompt: the dialog stayed, Close then exit 0"

start_program "$work/wine4.log" "$work/long.exe" -auto "$(winpath "$work/long")"
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt"
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 5 "$long"
press "$prompt" Return
wait_exit $pid 120
[ "$code" = 0 ] || { echo "FAIL exit code $code with a 300-character password"; exit 1; }
echo "ok   a 300-character password is taken whole"

start_program "$work/wine5.log" "$work/long.exe" -auto "$(winpath "$work/too-long")"
await_window prompt '^Fennex Self-Extractor - Password$' "no password prompt"
xdotool windowfocus --sync "$prompt" >/dev/null 2>&1
xdotool type --delay 5 "$too_long"
press "$prompt" Return
await_box "$work/wine5.log" 'The password is too long'
await_window box '^Fennex Self-Extractor$' "no box for a password too long"
dismiss "$box" Return
# The prompt stays for another try; Cancel, then Close, unzips nothing.
xdotool search --onlyvisible --name '^Fennex Self-Extractor - Password$' | grep -qx "$prompt" ||
  lost "the prompt did not stay after the refusal"
press "$prompt" Escape
window_gone "$prompt" || lost "the prompt stayed after Cancel"
await_window dialog '^Fennex Self-Extractor - long\.exe$' "no dialog"
press "$dialog" Escape
wait_exit $pid
[ "$code" = 0 ] || { echo "FAIL exit code $code after a refused password, Cancel and Close"; exit 1; }
echo "ok   a password too long is refused with a box and the prompt stays"
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
if box_said "$work/wine2.log" 'Incorrect password specified'; then ok "the box said Incorrect password specified"; else fail "the wrong password's box"; grep msgbox "$work/wine2.log"; fi
same_as_unzip "decrypted tree equals unzip's" "$work/out" "$work/in.zip" -P 'Open Sesame 42'
if box_said "$work/wine5.log" 'The password is too long \(at most 1024 characters\)'; then ok "the box named the limit"; else fail "the long password's box"; grep msgbox "$work/wine5.log"; fi
same_as_unzip "tree with the long password equals unzip's" "$work/long" "$work/long.zip" -P "$long"
if [ ! -e "$work/too-long" ]; then ok "nothing unzipped after the refused password"; else fail "files written after a refused password"; fi
if [ ! -e "$work/cancelled" ]; then ok "nothing unzipped after Cancel"; else fail "files written after Cancel"; fi
if [ ! -s "$work/wrong/secret.txt" ] && [ ! -s "$work/wrong/sub/numbers.txt" ]; then ok "nothing decrypted with the wrong password"; else fail "files written with the wrong password"; fi
finish
