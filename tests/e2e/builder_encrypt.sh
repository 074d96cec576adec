#!/usr/bin/env bash
# sfxbuild --encrypt from a folder: the AES self-extractors (128, 192, 256)
# extract with 7-Zip and bsdtar and the zipcrypto one with unzip, identical to
# the folder (empty, tiny, random stored and text deflated files), and every
# one with the Linux stub too; the entries
# are laid out as WinZip AES asks (AE-2 without CRC below 20 bytes, AE-1 with
# it above, a fresh salt each); a wrong password is refused; the password comes
# from a file or the terminal (asked twice, not echoed), never the command line.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
. "$src/tests/e2e/lib/folder_common.sh"
need 7z bsdtar unzip python3 setsid
sfxbuild=$build/sfxbuild
pass='Fennex secret 1'

make_folder "$work/in"
printf '%019d' 7 >"$work/in/nineteen.txt"   # AE-2: its CRC is left out
printf '%020d' 7 >"$work/in/twenty.txt"     # AE-1: its CRC is kept
printf '%s\n' "$pass" >"$work/pw"

# layout FILE STRENGTH: every file entry AES with the right field, folders plain.
layout() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
strength = int(sys.argv[2])
salt = 4 + 4 * strength
raw = open(sys.argv[1], 'rb').read()
salts = []
for i in z.infolist():
    if i.is_dir():
        assert i.compress_type == 0 and not i.flag_bits & 1 and i.extra == b'', i.filename
        continue
    assert i.compress_type == 99 and i.flag_bits & 1 and i.extract_version == 51, i.filename
    tag, size, vendor, ae, st, method = struct.unpack('<HHH2sBH', i.extra)
    assert (tag, size, ae, st) == (0x9901, 7, b'AE', strength), (i.filename, i.extra)
    assert method in (0, 8), i.filename
    if i.file_size < 20:
        assert vendor == 2 and i.CRC == 0, (i.filename, vendor, i.CRC)
    else:
        assert vendor == 1 and i.CRC != 0, (i.filename, vendor)
    if method == 0:
        assert i.compress_size == i.file_size + salt + 2 + 10, i.filename
    # The local header carries the same field, then salt, verifier, data, MAC.
    off = i.header_offset
    n, m = struct.unpack('<HH', raw[off + 26:off + 30])
    assert raw[off + 30 + n:off + 30 + n + m] == i.extra, i.filename
    salts.append(raw[off + 30 + n + m:off + 30 + n + m + salt])
assert len(set(salts)) == len(salts), 'a salt repeats'
print(b''.join(salts).hex())
PY
}

first_salts=""
for m in aes128 aes192 aes256; do
  strength=$(( ${m#aes} / 64 - 1 ))
  if "$sfxbuild" --encrypt $m --password-file "$work/pw" "$stub" "$work/in" "$work/$m.sfx" \
       >"$work/$m.log" 2>&1; then
    ok "sfxbuild --encrypt $m"
  else
    fail "sfxbuild --encrypt $m: $(cat "$work/$m.log")"
    continue
  fi
  ! grep -q "warning" "$work/$m.log" && ok "$m: no warning (the stubs extract AES)" ||
    fail "$m: a warning: $(cat "$work/$m.log")"
  # The Linux stub decrypts it too.
  run_sfx "$work/$m.sfx" "$pass"$'\n' -auto "$work/xs-$m"
  if [ "$rc" = 0 ] && same_tree "$work/in" "$work/xs-$m" >"$work/tree.log"; then
    ok "$m: the Linux stub gives back the folder"
  else
    fail "$m: the Linux stub: exit $rc: $out $(head -20 "$work/tree.log")"
  fi
  if salts=$(layout "$work/$m.sfx" $strength 2>"$work/layout.log"); then
    ok "$m: AES layout (0x9901 field, AE-2 below 20 bytes, sizes, distinct salts)"
  else
    fail "$m: layout: $(cat "$work/layout.log")"
  fi
  [ $m = aes256 ] && first_salts=$salts
  rm -rf "$work/x7" "$work/xb"
  if 7z x -p"$pass" -o"$work/x7" "$work/$m.sfx" >"$work/7z.log" 2>&1; then
    same_tree "$work/in" "$work/x7" >"$work/tree.log" && ok "$m: 7z x -p gives back the folder" ||
      fail "$m: 7z's tree differs: $(head -20 "$work/tree.log")"
  else
    fail "$m: 7z x -p: $(tail -5 "$work/7z.log")"
  fi
  mkdir "$work/xb"
  if bsdtar --passphrase "$pass" -xf "$work/$m.sfx" -C "$work/xb" >"$work/bsdtar.log" 2>&1; then
    same_tree "$work/in" "$work/xb" >"$work/tree.log" && ok "$m: bsdtar --passphrase gives back the folder" ||
      fail "$m: bsdtar's tree differs: $(head -20 "$work/tree.log")"
  else
    fail "$m: bsdtar: $(tail -5 "$work/bsdtar.log")"
  fi
done

# A wrong password: 7-Zip refuses every file (verifier or authentication code).
rm -rf "$work/xw"
if 7z x -pwrong -o"$work/xw" "$work/aes256.sfx" >"$work/7z.log" 2>&1; then
  fail "7z x with a wrong password succeeded"
else
  grep -q "Wrong password" "$work/7z.log" && ok "7z refuses a wrong password" ||
    fail "7z with a wrong password: $(tail -5 "$work/7z.log")"
fi
# The same folder again: fresh salts.
"$sfxbuild" --encrypt aes256 --password-file "$work/pw" "$stub" "$work/in" "$work/again.sfx" >/dev/null 2>&1
again=$(layout "$work/again.sfx" 3 2>/dev/null)
[ -n "$again" ] && [ "$again" != "$first_salts" ] && ok "a second build draws new salts" ||
  fail "a second build repeats the salts"
# Flipping one byte of encrypted data: 7-Zip's check fails.
python3 - "$work/aes256.sfx" "$work/tampered.sfx" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
i = z.getinfo('bin/random.bin')
raw = bytearray(open(sys.argv[1], 'rb').read())
raw[i.header_offset + 30 + len(i.filename.encode()) + len(i.extra) + 18 + 1000] ^= 1
open(sys.argv[2], 'wb').write(raw)
PY
if 7z t -p"$pass" "$work/tampered.sfx" bin/random.bin >"$work/7z.log" 2>&1; then
  fail "7z accepts a tampered AES entry"
else
  ok "7z refuses a tampered AES entry"
fi

# zipcrypto: unzip -P extracts it; a warning says it is weak.
if "$sfxbuild" --encrypt zipcrypto --password-file "$work/pw" "$stub" "$work/in" "$work/zc.sfx" \
     >"$work/zc.log" 2>&1; then
  grep -q "weak" "$work/zc.log" && ok "zipcrypto: warns that the cipher is weak" ||
    fail "zipcrypto: no warning: $(cat "$work/zc.log")"
  rm -rf "$work/xu"
  if unzip -q -P "$pass" "$work/zc.sfx" -d "$work/xu" >"$work/unzip.log" 2>&1; then
    same_tree "$work/in" "$work/xu" >"$work/tree.log" && ok "zipcrypto: unzip -P gives back the folder" ||
      fail "zipcrypto: unzip's tree differs: $(head -20 "$work/tree.log")"
  else
    fail "zipcrypto: unzip -P: $(tail -5 "$work/unzip.log")"
  fi
  rm -rf "$work/xu"
  unzip -q -P wrong "$work/zc.sfx" -d "$work/xu" >/dev/null 2>&1 && fail "unzip -P wrong succeeded" ||
    ok "zipcrypto: unzip refuses a wrong password"
  # The stubs decrypt the traditional cipher: the Linux stub gives the folder back.
  run_sfx "$work/zc.sfx" "$pass"$'\n' -auto "$work/xs"
  if [ "$rc" = 0 ]; then
    same_tree "$work/in" "$work/xs" >"$work/tree.log" && ok "zipcrypto: the Linux stub gives back the folder" ||
      fail "zipcrypto: the Linux stub's tree differs: $(head -20 "$work/tree.log")"
  else
    fail "zipcrypto: the Linux stub exited $rc: $out"
  fi
  python3 - "$work/zc.sfx" >"$work/layout.log" 2>&1 <<'PY' && ok "zipcrypto layout" || fail "zipcrypto layout: $(cat "$work/layout.log")"
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    if i.is_dir():
        assert not i.flag_bits & 1, i.filename
    else:
        assert i.flag_bits & 1 and not i.flag_bits & 8 and i.compress_type in (0, 8), i.filename
        if i.compress_type == 0:
            assert i.compress_size == i.file_size + 12, i.filename
PY
else
  fail "sfxbuild --encrypt zipcrypto: $(cat "$work/zc.log")"
fi

# Refusals, each before anything is written.
(cd "$work/in" && zip -qr "$work/in.zip" .)
refused() {  # refused WHAT PATTERN COMMAND...: fails, says PATTERN, writes no output
  local what=$1 pattern=$2
  shift 2
  rm -f "$work/refused.sfx"
  if "$@" >"$work/refused.log" 2>&1; then
    fail "$what: accepted"
  elif ! grep -q -- "$pattern" "$work/refused.log"; then
    fail "$what: message: $(cat "$work/refused.log")"
  elif [ -e "$work/refused.sfx" ]; then
    fail "$what: an output was written"
  else
    ok "$what is refused: $(head -1 "$work/refused.log")"
  fi
}
: >"$work/empty-pw"
refused "--encrypt on a ZIP SOURCE" "folder SOURCE" \
  "$sfxbuild" --encrypt aes256 --password-file "$work/pw" "$stub" "$work/in.zip" "$work/refused.sfx"
refused "no password file and no terminal" "needs a password" \
  setsid -w "$sfxbuild" --encrypt aes256 "$stub" "$work/in" "$work/refused.sfx" </dev/null
refused "an empty password file" "empty" \
  "$sfxbuild" --encrypt aes256 --password-file "$work/empty-pw" "$stub" "$work/in" "$work/refused.sfx"
refused "a missing password file" "cannot open the password file" \
  "$sfxbuild" --encrypt aes256 --password-file "$work/none" "$stub" "$work/in" "$work/refused.sfx"
refused "a password as an option's value" "takes no value" \
  "$sfxbuild" --encrypt aes256 --password=secret "$stub" "$work/in" "$work/refused.sfx"
refused "an unknown method" "aes256, aes192, aes128 or zipcrypto" \
  "$sfxbuild" --encrypt aes512 --password-file "$work/pw" "$stub" "$work/in" "$work/refused.sfx"

# The terminal: asked twice without echo; two different answers are refused.
typed() {  # typed OUTPUT FIRST SECOND: runs sfxbuild on a pseudo-terminal; prints what it showed
  python3 - "$sfxbuild" "$stub" "$work/in" "$1" "$2" "$3" <<'PY'
import os, pty, signal, sys
signal.alarm(300)  # a lost prompt fails the case instead of hanging the run
sfxbuild, stub, folder, output, first, second = sys.argv[1:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(sfxbuild, [sfxbuild, '--encrypt', 'aes256', stub, folder, output])
seen = b''
def wait_for(text):
    global seen
    while text not in seen:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            chunk = b''
        if not chunk:
            raise SystemExit('ended before %r; saw %r' % (text, seen))
        seen += chunk
wait_for(b'Password: ')
os.write(fd, first.encode() + b'\n')
wait_for(b'Password again: ')
os.write(fd, second.encode() + b'\n')
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors='replace'))
sys.exit(os.waitstatus_to_exitcode(status))
PY
}
if shown=$(typed "$work/tty.sfx" "$pass" "$pass" 2>&1); then
  case $shown in
    *"$pass"*) fail "the terminal echoed the password: $shown" ;;
    *) ok "a password typed twice on the terminal, not echoed" ;;
  esac
  rm -rf "$work/xt"
  7z x -p"$pass" -o"$work/xt" "$work/tty.sfx" >/dev/null 2>&1 && same_tree "$work/in" "$work/xt" >/dev/null &&
    ok "the typed password opens the archive" || fail "the typed password does not open the archive"
else
  fail "typing the password: $shown"
fi
if shown=$(typed "$work/tty2.sfx" "$pass" "other" 2>&1); then
  fail "two different passwords were accepted"
else
  case $shown in
    *"differ"*) [ -e "$work/tty2.sfx" ] && fail "differing passwords wrote an output" ||
                  ok "two different passwords are refused" ;;
    *) fail "two different passwords: $shown" ;;
  esac
fi
finish
