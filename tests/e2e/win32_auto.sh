#!/usr/bin/env bash
# Unattended extraction by the Windows stub under Wine: "setup.exe -auto
# folder" extracts without a word and exits 0 with unzip's tree; the same file
# again with the folder in quotes and a blank in it.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/docs/deep/er" "$work/in/bin" "$work/in/empty dir" "$work/in/with space"
seq 1 30000 >"$work/in/docs/numbers.txt"
for i in $(seq 1 200); do echo "line $i of a small text"; done >"$work/in/docs/deep/er/text.txt"
head -c 150000 /dev/urandom >"$work/in/bin/random.bin"
head -c 4097 /dev/zero >"$work/in/bin/zeros4097.bin"
: >"$work/in/empty.txt"
echo "spaced" >"$work/in/with space/a file.txt"
(cd "$work/in" && zip -qr "$work/in.zip" .)
make_setup "$work/in.zip" "$work/setup.exe"

cat >"$work/scenario.sh" <<'EOS'
"$wine" "$work/setup.exe" -auto "$(winpath "$work/out")" >"$work/wine.log" 2>&1 &
wait_exit $! 120
[ "$code" = 0 ] || { echo "FAIL -auto exited $code"; shot win32-auto-fail; exit 1; }
echo "ok   -auto exited 0"
# Wine puts an argument with a blank in double quotes on the command line.
"$wine" "$work/setup.exe" -auto "$(winpath "$work/out two")" >"$work/wine2.log" 2>&1 &
wait_exit $! 120
[ "$code" = 0 ] || { echo "FAIL -auto with a quoted folder exited $code"; exit 1; }
echo "ok   -auto with a quoted folder exited 0"
EOS
run_in_display "$work/scenario.sh" || { echo "FAIL the scenario"; exit 1; }
fails=0
for out in out "out two"; do
  if same_as_unzip "$work/$out" "$work/in.zip"; then echo "ok   '$out' equals unzip's tree"; else echo "FAIL '$out' differs from unzip's"; cat "$work/diff.log"; fails=1; fi
done
exit $fails
