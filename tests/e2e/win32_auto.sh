#!/usr/bin/env bash
# Unattended extraction by the Windows stub under Wine: "setup.exe -auto
# folder" extracts without a word and exits 0 with unzip's tree; the same file
# again with the folder in quotes and a blank in it; archives made by 7-Zip,
# bsdtar and Python likewise.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"

mkdir -p "$work/in/docs/deep/er" "$work/in/bin" "$work/in/empty dir" "$work/in/with space"
seq 1 30000 >"$work/in/docs/numbers.txt"
for i in $(seq 1 200); do echo "line $i of a small text"; done >"$work/in/docs/deep/er/text.txt"
head -c 150000 /dev/urandom >"$work/in/bin/random.bin"
head -c 4097 /dev/zero >"$work/in/bin/zeros4097.bin"
: >"$work/in/empty.txt"
echo "spaced" >"$work/in/with space/a file.txt"
(cd "$work/in" && zip -qrX "$work/in.zip" .)
make_setup "$work/in.zip" "$work/setup.exe"
# Archives from other tools, on files whose times fall on even seconds (the
# resolution of the entries' DOS times, which the stub sets): 7-Zip, bsdtar
# (streamed entries that sfxbuild completes) and Python's zipfile.
others=()
if command -v 7z >/dev/null && command -v bsdtar >/dev/null; then
  find "$work/in" -type f -exec touch -d '2021-03-04 05:06:08' {} +
  (cd "$work/in" && 7z a -tzip -mm=Deflate "$work/7z.zip" . >/dev/null &&
    bsdtar --format zip -cf "$work/bsdtar.zip" . &&
    python3 -c 'import os, zipfile
with zipfile.ZipFile("'"$work"'/python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for d, _, fs in sorted(os.walk(".")):
        for f in sorted(fs): z.write(os.path.join(d, f))')
  for name in 7z bsdtar python; do
    make_setup "$work/$name.zip" "$work/$name.exe"
    others+=("$name")
  done
fi
export others_list="${others[*]}"

cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/setup.exe" -auto "$(winpath "$work/out")"
wait_exit $pid 120
[ "$code" = 0 ] || { shot win32-auto-fail; lost "-auto exited $code"; }
echo "ok   -auto exited 0"
# Wine puts an argument with a blank in double quotes on the command line.
start_program "$work/wine2.log" "$work/setup.exe" -auto "$(winpath "$work/out two")"
wait_exit $pid 120
[ "$code" = 0 ] || lost "-auto with a quoted folder exited $code"
echo "ok   -auto with a quoted folder exited 0"
for name in $others_list; do
  start_program "$work/wine-$name.log" "$work/$name.exe" -auto "$(winpath "$work/out-$name")"
  wait_exit $pid 120
  [ "$code" = 0 ] || lost "-auto on the $name archive exited $code"
  echo "ok   -auto on the $name archive exited 0"
done
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
for out in out "out two"; do
  same_as_unzip "'$out' equals unzip's tree" "$work/$out" "$work/in.zip"
done
for name in "${others[@]}"; do
  same_as_unzip "the $name archive equals unzip's tree" "$work/out-$name" "$work/$name.zip"
done
finish
