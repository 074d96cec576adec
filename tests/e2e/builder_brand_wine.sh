#!/usr/bin/env bash
# A branded self-extractor runs under Wine as the plain one does: made from a
# folder with an icon and version information, signed with osslsigncode, its
# "-auto" run exits 0 with the folder's tree and unzip's. Its self-check
# covers the new resource section: one byte changed in an icon's image gives
# the header-corrupt box and exit 2, nothing extracted.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
. "$src/tests/e2e/lib/folder_common.sh"
. "$src/tests/e2e/lib/signing.sh"
need osslsigncode openssl
export TZ=UTC

make_folder "$work/in"
python3 "$src/tests/e2e/lib/make_ico.py" "$work/app.ico"
"$build/sfxbuild" --icon "$work/app.ico" --product-name "Fennex Demo" --company "Fennex" \
  --file-version 2.0.1.7 --product-version 2.0 --description "Demo" --copyright "(c) 2026" \
  --original-filename setup.exe "$build/sfxstub64.exe" "$work/in" "$work/setup.exe" >"$work/build.log" 2>&1 ||
  { echo "FAIL sfxbuild: $(cat "$work/build.log")"; exit 1; }
make_test_certificate
sign_exe "$work/setup.exe" "$work/signed.exe" ||
  { echo "FAIL osslsigncode sign: $(cat "$work/sign.log")"; exit 1; }
signature_verifies "$work/signed.exe" &&
  ok "the branded file is signed and verifies" || fail "osslsigncode verify"

# One byte of the first icon image, in the section sfxbuild added.
cp "$work/setup.exe" "$work/damaged.exe"
at=$(python3 - "$work/damaged.exe" "$work/app.ico" <<'PY'
import struct, sys
data, ico = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
size, offset = struct.unpack_from("<II", ico, 6 + 8)
image = ico[offset:offset + size]
assert data.count(image) == 1
print(data.find(image) + size // 2)
PY
) && python3 "$src/tests/e2e/lib/sfxfile.py" flip "$work/damaged.exe" "$at" ||
  { echo "FAIL could not damage the icon"; exit 1; }

cat >"$work/scenario.sh" <<'EOS'
for name in setup signed; do
  start_program "$work/wine-$name.log" "$work/$name.exe" -auto "$(winpath "$work/out-$name")"
  wait_exit $pid 180
  [ "$code" = 0 ] && echo "ok   $name.exe -auto exited 0" || { echo "FAIL $name.exe -auto exited $code"; shot brand-$name; }
done
start_program "$work/wine-damaged.log" "$work/damaged.exe" -auto "$(winpath "$work/out-damaged")"
await_window box '^Fennex Self-Extractor$' "no error box for the damaged icon"
press "$box" Return
wait_exit $pid
[ "$code" = 2 ] && echo "ok   a changed icon byte: error box, exit 2" || echo "FAIL the damaged file exited $code"
EOS
run_in_display "$work/scenario.sh" >"$work/scenario.log" 2>&1
cat "$work/scenario.log"
fails=$((fails + $(grep -c '^FAIL' "$work/scenario.log")))
box_said "$work/wine-damaged.log" 'Fennex Self-Extractor header corrupt' &&
  ok "the box was the header-corrupt one" || fail "the damaged file's box: $(grep -i msgbox "$work/wine-damaged.log" | head -3)"
[ ! -e "$work/out-damaged" ] || [ -z "$(ls -A "$work/out-damaged")" ] && ok "nothing extracted from the damaged file" ||
  fail "the damaged file extracted: $(ls "$work/out-damaged")"
for name in setup signed; do
  same_tree "$work/in" "$work/out-$name" ascii >"$work/tree.log" && ok "$name.exe gives back the folder" ||
    fail "$name.exe: the tree differs from the folder: $(head -10 "$work/tree.log")"
done
rm -rf "$work/oracle"
unzip -qq -d "$work/oracle" "$work/signed.exe" >/dev/null 2>&1
same_tree "$work/oracle" "$work/out-signed" ascii >"$work/tree.log" && ok "the signed file's tree equals unzip's" ||
  fail "the signed file's tree differs from unzip's: $(head -10 "$work/tree.log")"
finish
