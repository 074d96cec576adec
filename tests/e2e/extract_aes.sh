#!/usr/bin/env bash
# WinZip AES self-extractors extracted by the Linux stub, with 7-Zip as the
# oracle: 7-Zip's archives of every key size, stored, deflated and Deflate64,
# with an empty and a large entry, come out as `7z x -p` makes them; sfxbuild's
# own AES self-extractors give back their folder, bsdtar's AES with a UTF-8
# password extracts; an archive mixing AES, traditional and plain entries
# opens with one password. A wrong password is refused before anything is
# written; a verifier made to pass a wrong password
# and altered cipher text end the run as damaged, the old file kept and no
# temporary file left.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
. "$src/tests/e2e/lib/folder_common.sh"
need 7z zip python3
pass='Fennex AES 1'
damaged="fails the authentication check"

# Names, kinds and bytes of two trees (7-Zip keeps finer times than the
# stub's DOS times; times are compared by the builder's test).
same_content() {
  diff <(cd "$1" && find . -mindepth 1 \( -type f -printf 'f %P %s ' -exec md5sum {} \; \) -o \( -type d -printf 'd %P\n' \) | sed 's/  \.\/.*$//' | sort) \
       <(cd "$2" && find . -mindepth 1 \( -type f -printf 'f %P %s ' -exec md5sum {} \; \) -o \( -type d -printf 'd %P\n' \) | sed 's/  \.\/.*$//' | sort)
}
# as_7z NAME SFX DIR: DIR holds what 7z x -p makes of SFX.
as_7z() {
  rm -rf "$work/oracle"
  7z x -p"$pass" -o"$work/oracle" "$2" >/dev/null 2>&1 || { fail "$1: 7z x failed"; return; }
  if same_content "$work/oracle" "$3" >"$work/diff.txt"; then ok "$1"; else fail "$1: differs from 7z x: $(head -20 "$work/diff.txt")"; fi
}
no_temp() { ! find "$1" -name '~sfx*.tmp' | grep -q .; }

make_tree "$work/in"
head -c 6000000 /dev/urandom | od -An -tx1 | head -c 6000000 >"$work/in/bin/large.txt"  # deflates, spans many reads

# 7-Zip's archives: every key size, stored and deflated; Deflate64 too.
for k in 128 192 256; do
  for m in 0 5; do
    z=$work/7z-aes$k-mx$m.zip
    (cd "$work/in" && 7z a -tzip -mem=AES$k -mx=$m -p"$pass" "$z" . >/dev/null) || { fail "7z a AES$k -mx=$m"; continue; }
    make_sfx "$z" "$work/x.sfx" || continue
    run_sfx "$work/x.sfx" "$pass"$'\n' -auto "$work/out-$k-$m"
    if [ "$rc" = 0 ]; then ok "7-Zip AES$k -mx=$m: exit 0"; else fail "7-Zip AES$k -mx=$m: exit $rc: $out"; fi
    as_7z "7-Zip AES$k -mx=$m: as 7z x -p" "$work/x.sfx" "$work/out-$k-$m"
    rm -rf "$work/out-$k-$m"
  done
done
z=$work/7z-deflate64.zip
(cd "$work/in" && 7z a -tzip -mem=AES256 -mm=Deflate64 -p"$pass" "$z" docs >/dev/null) && make_sfx "$z" "$work/d64.sfx" && {
  run_sfx "$work/d64.sfx" "$pass"$'\n' -auto "$work/out-d64"
  if [ "$rc" = 0 ]; then ok "7-Zip AES256 Deflate64: exit 0"; else fail "7-Zip AES256 Deflate64: exit $rc: $out"; fi
  as_7z "7-Zip AES256 Deflate64: as 7z x -p" "$work/d64.sfx" "$work/out-d64"
}

# sfxbuild's own AES self-extractors, from a folder (AE-2 below 20 bytes).
make_folder "$work/folder"
printf '%s\n' "$pass" >"$work/pw"
for m in aes128 aes256; do
  if "$build/sfxbuild" --encrypt $m --password-file "$work/pw" "$stub" "$work/folder" "$work/own.sfx" >"$work/own.log" 2>&1; then
    ! grep -q "cannot extract AES" "$work/own.log" && ok "sfxbuild $m: no warning about the stubs" || fail "sfxbuild $m warns: $(cat "$work/own.log")"
    run_sfx "$work/own.sfx" "$pass"$'\n' -auto "$work/own-$m"
    if [ "$rc" = 0 ] && same_tree "$work/folder" "$work/own-$m" >"$work/tree.log"; then
      ok "sfxbuild --encrypt $m: the stub gives back the folder"
    else
      fail "sfxbuild --encrypt $m: exit $rc: $out $(head -20 "$work/tree.log")"
    fi
  else
    fail "sfxbuild --encrypt $m: $(cat "$work/own.log")"
  fi
done

# One password for plain, traditional and AES entries.
mkdir -p "$work/mix"
echo "plain" >"$work/mix/plain.txt"
seq 1 5000 >"$work/mix/trad.txt"
seq 1 9000 >"$work/mix/aes.txt"
(cd "$work/mix" && zip -qX "$work/mix.zip" plain.txt && zip -qX -P "$pass" "$work/mix.zip" trad.txt &&
  7z a -tzip -mem=AES192 -p"$pass" "$work/mix.zip" aes.txt >/dev/null) || fail "making the mixed archive"
if make_sfx "$work/mix.zip" "$work/mix.sfx"; then
  run_sfx "$work/mix.sfx" "$pass"$'\n' -auto "$work/out-mix"
  if [ "$rc" = 0 ]; then ok "mixed archive: exit 0"; else fail "mixed archive: exit $rc: $out"; fi
  as_7z "mixed archive: as 7z x -p" "$work/mix.sfx" "$work/out-mix"
fi

# bsdtar's AES (behind a data descriptor) with a password beyond ASCII,
# which it keys with the UTF-8 bytes, as typed here (7-Zip takes only ASCII).
if command -v bsdtar >/dev/null &&
  bsdtar --format zip --options zip:encryption=aes256 --passphrase 'grüße 42' -cf "$work/utf8.zip" -C "$work/mix" aes.txt &&
  make_sfx "$work/utf8.zip" "$work/utf8.sfx"; then
  run_sfx "$work/utf8.sfx" $'grüße 42\n' -auto "$work/out-utf8"
  if [ "$rc" = 0 ] && cmp -s "$work/mix/aes.txt" "$work/out-utf8/aes.txt"; then
    ok "bsdtar's AES with a UTF-8 password"
  else
    fail "bsdtar's AES with a UTF-8 password: exit $rc: $out"
  fi
fi

# A wrong password: asked again, nothing written.
z=$work/one.zip
(cd "$work/in" && 7z a -tzip -mem=AES256 -mx=0 -p"$pass" "$z" bin/random.bin >/dev/null)
make_sfx "$z" "$work/s.sfx"
run_sfx "$work/s.sfx" $'wrong\n' -auto "$work/wrong"
expect_failure "wrong password: refused" 2 "Incorrect password specified"
[ -z "$(find "$work/wrong" -type f 2>/dev/null)" ] && ok "wrong password: no file written" || fail "wrong password: $(find "$work/wrong" -type f)"

# damage NAME PYTHON: a copy of s.sfx changed by PYTHON (d: its bytes, at:
# where random.bin's salt begins, salt: its length) is extracted over an old
# random.bin with the given password; the run must end as damaged.
damage() {
  local name=$1 code=$2 password=$3
  python3 - "$work/s.sfx" "$work/t.sfx" "$code" <<'PY'
import hashlib, struct, sys, zipfile
d = bytearray(open(sys.argv[1], 'rb').read())
i = zipfile.ZipFile(sys.argv[1]).getinfo('bin/random.bin')
base = i.header_offset
n, m = struct.unpack('<HH', d[base + 26:base + 30])
at, salt = base + 30 + n + m, 16
exec(sys.argv[3])
open(sys.argv[2], 'wb').write(d)
PY
  chmod +x "$work/t.sfx"
  rm -rf "$work/t" && mkdir -p "$work/t/bin" && echo old >"$work/t/bin/random.bin"
  run_sfx "$work/t.sfx" "$password"$'\ny\n' -auto "$work/t"
  expect_failure "$name: damaged" 2 "$damaged"
  [ "$(cat "$work/t/bin/random.bin")" = old ] && ok "$name: the old file kept" || fail "$name: random.bin replaced"
  no_temp "$work/t" && ok "$name: no temporary file left" || fail "$name: $(find "$work/t" -name '~sfx*')"
}
damage "altered cipher text" 'd[at + salt + 2 + 70000] ^= 4' "$pass"
damage "altered code" 'd[at + salt + 2 + i.file_size + 9] ^= 1' "$pass"
# The verifier the wrong password gives, over data of the right one.
damage "a verifier that passes a wrong password" \
  'd[at + salt:at + salt + 2] = hashlib.pbkdf2_hmac("sha1", b"lucky", bytes(d[at:at + salt]), 1000, 66)[64:66]' lucky
finish
