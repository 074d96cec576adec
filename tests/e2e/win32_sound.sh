#!/usr/bin/env bash
# Sound files from other builders on the Windows stub under Wine: the
# builder's self-extractor with its end record's place cleared (0), and a ZIP
# whose directory lists the entries backwards put behind the program
# unchanged, its end record's place not recorded either. Each extracts as
# unzip extracts it.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/docs/deep" "$work/in/bin"
seq 1 30000 >"$work/in/docs/numbers.txt"
for i in $(seq 1 200); do echo "line $i of a small text"; done >"$work/in/docs/deep/text.txt"
head -c 150000 /dev/urandom >"$work/in/bin/random.bin"
: >"$work/in/empty.txt"
(cd "$work/in" && zip -qrX "$work/in.zip" .)
make_setup "$work/in.zip" "$work/setup.exe"
cp "$work/setup.exe" "$work/cleared.exe"
python3 "$src/tests/e2e/lib/sfxfile.py" set "$work/cleared.exe" endDirOffset 0
cp "$work/in.zip" "$work/reversed.zip"
python3 "$src/tests/e2e/lib/zip_order.py" reverse "$work/reversed.zip" &&
  python3 "$src/tests/e2e/lib/zip_order.py" graft "$work/setup.exe" "$work/reversed.zip" "$work/grafted.exe" 0 &&
  [ "$(python3 "$src/tests/e2e/lib/zip_order.py" order "$work/grafted.exe")" = "other order" ] ||
  { echo "FAIL could not write the reversed directory"; exit 1; }

cat >"$work/scenario.sh" <<'EOF'
for name in cleared grafted; do
  start_program "$work/wine-$name.log" "$work/$name.exe" -auto "$(winpath "$work/out-$name")"
  wait_exit $pid 120
  [ "$code" = 0 ] || { echo "FAIL -auto on $name.exe exited $code"; exit 1; }
  echo "ok   -auto on $name.exe exited 0"
done
EOF
run_in_display "$work/scenario.sh" || die "the scenario"
for pair in cleared:in grafted:reversed; do
  name=${pair%%:*} zip=${pair##*:}
  same_as_unzip "$name.exe: unzip's tree" "$work/out-$name" "$work/$zip.zip"
done
finish
