#!/usr/bin/env bash
# A self-extractor made from a folder with the Windows stubs, then signed with
# osslsigncode as a publisher would (a test certificate made here): the
# signature verifies, unzip accepts the file, and under Wine "-auto" gives
# back the folder and unzip's tree, before and after signing.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
. "$src/tests/e2e/lib/folder_common.sh"
. "$src/tests/e2e/lib/signing.sh"
need osslsigncode openssl python3
export TZ=UTC

make_folder "$work/in"
make_test_certificate

# sign_and_check NAME: NAME.exe (from sfxbuild) into NAME-signed.exe, verified.
sign_and_check() {
  local name=$1
  if ! sign_exe "$work/$name.exe" "$work/$name-signed.exe"; then
    fail "$name: osslsigncode sign: $(cat "$work/sign.log")"
    return
  fi
  signature_verifies "$work/$name-signed.exe" && ok "$name: the signature verifies" ||
    fail "$name: osslsigncode verify: $(tail -5 "$work/verify.log")"
  unzip -tq "$work/$name-signed.exe" >"$work/unzip.log" 2>&1 && ok "$name: unzip -t accepts the signed file" ||
    fail "$name: unzip -t on the signed file: $(cat "$work/unzip.log")"
}

for arch in 64 32; do
  "$build/sfxbuild" "$build/sfxstub$arch.exe" "$work/in" "$work/setup$arch.exe" >"$work/build.log" 2>&1 ||
    { echo "FAIL sfxbuild with sfxstub$arch.exe: $(cat "$work/build.log")"; exit 1; }
  sign_and_check "setup$arch"
done
[ -f "$work/setup64-signed.exe" ] || exit 1

cat >"$work/scenario.sh" <<'EOS'
for name in setup64 setup64-signed; do
  start_program "$work/wine-$name.log" "$work/$name.exe" -auto "$(winpath "$work/out-$name")"
  wait_exit $pid 180
  [ "$code" = 0 ] || { echo "FAIL $name -auto exited $code"; shot win32-folder-$name; exit 1; }
  echo "ok   $name -auto exited 0"
done
EOS
run_in_display "$work/scenario.sh" || { echo "FAIL the scenario"; exit 1; }
for name in setup64 setup64-signed; do
  same_tree "$work/in" "$work/out-$name" ascii >"$work/tree.log" && ok "$name gives back the folder's ASCII names" ||
    fail "$name: the tree differs from the folder: $(head -20 "$work/tree.log")"
done
rm -rf "$work/oracle"
unzip -qq -d "$work/oracle" "$work/setup64-signed.exe" >/dev/null 2>&1
same_tree "$work/oracle" "$work/out-setup64-signed" ascii >"$work/tree.log" &&
  ok "the signed file's tree equals unzip's (ASCII names)" ||
  fail "the signed file's tree differs from unzip's: $(head -20 "$work/tree.log")"
# Needs the Windows stub to create names flagged UTF-8 through the wide calls.
same_tree "$work/in" "$work/out-setup64-signed" >"$work/tree.log" && ok "non-ASCII names" ||
  fail "non-ASCII names (the Windows stub does not take UTF-8 names): $(head -6 "$work/tree.log")"
finish
