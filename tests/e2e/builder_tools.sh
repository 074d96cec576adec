#!/bin/bash
# sfxbuild against archives made by common tools: the output must be a valid
# ZIP for unzip, a valid PE for pefile, and bad input must leave no file.
# Usage: builder_tools.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh" "$@"
# The checks below pipe into grep -q, whose early exit must not fail them.
set +o pipefail
lib=$src/tests/e2e/lib
sfxbuild=$build/sfxbuild
[ -x "$sfxbuild" ] || skip "no sfxbuild in $build"
need zip unzip bsdtar python3
cd "$work"
# Passed checks are only counted; failed ones are reported (fail).
passed=0
pass() { passed=$((passed + 1)); }
check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then pass; else fail "$what"; fi; }

# Stubs: the real ones when they are built, else small stand-ins that carry a
# settings block, so that the builder is tested either way.
cat > fake.cpp <<'CPP'
#include <cstdio>
extern "C" {
alignas(4) __attribute__((used)) unsigned char fennex_settings_block[60] = {
    'V', 'R', 'D', 1, 's', 'f', 'x', 2};
}
int main() { std::printf("%d\n", fennex_settings_block[28]); return 0; }
CPP
stubs=()
add_stub() {  # name real compiler
  if [ -f "$build/$2" ]; then stubs+=("$build/$2")
  elif command -v "$3" >/dev/null && "$3" -O2 -static -s fake.cpp -o "fake-$1" 2>/dev/null; then
    stubs+=("$work/fake-$1")
  fi
}
add_stub elf sfxstub g++
add_stub 32.exe sfxstub32.exe i686-w64-mingw32-g++-win32
add_stub 64.exe sfxstub64.exe x86_64-w64-mingw32-g++-win32
[ ${#stubs[@]} -gt 0 ] || skip "no stub"

# Fields of the settings block: "flags totalSize complete".
settings() {
  python3 - "$1" "$lib" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv[2])
from sfxfile import MARKER
d = open(sys.argv[1], 'rb').read()
p = d.find(MARKER)
crc, arch, text, end, total, flags = struct.unpack_from('<6I', d, p + 8)
complete = struct.unpack_from('<H', d, p + 42)[0]
print(f"0x{flags:08X} {total} {complete}")
PY
}

mkdir -p src/sub src/empty
echo "hello" > src/a.txt
seq 1 5000 > src/sub/numbers.txt
head -c 20000 /dev/urandom > src/sub/random.bin
: > src/zero.txt

( cd src && zip -qr ../deflate.zip . && zip -qr0 ../stored.zip . && zip -qr -fd ../fd.zip . &&
  zip -qr -P secret ../encrypted.zip . && bsdtar --format zip -cf ../bsdtar.zip . )
( cd src && find . -type f | sort | zip -q -@ - | cat > ../pipe.zip )
(cd src && cat a.txt | zip -q - - | cat > ../stdin.zip)
python3 - <<'PY'
import os, zipfile
with zipfile.ZipFile('python.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in os.walk('src'):
        for f in sorted(files):
            p = os.path.join(root, f)
            z.write(p, os.path.relpath(p, 'src'))
with zipfile.ZipFile('long.zip', 'w') as z:
    z.writestr('n' * 201, 'x')
# ZIP64 fields on values that fit: force_zip64 into a file (ZIP64 local
# headers) and into a stream that cannot seek (flag bit 3, 64-bit descriptors).
import io
class Unseekable(io.RawIOBase):
    def __init__(self, path): self.f = open(path, 'wb')
    def writable(self): return True
    def write(self, b): return self.f.write(b)
    def close(self): self.f.close(); super().close()
for name, target in (('forced64.zip', 'forced64.zip'), ('forced64stream.zip', Unseekable('forced64stream.zip'))):
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk('src'):
            for f in sorted(files):
                p = os.path.join(root, f)
                with open(p, 'rb') as i, z.open(os.path.relpath(p, 'src'), 'w', force_zip64=True) as o:
                    o.write(i.read())
    if not isinstance(target, str): target.close()
PY
(cd src && zip -qr -fz ../zip64.zip . && zip -qr -Z bzip2 ../bzip2.zip .)
# A ZIP64 archive whose sizes do not fit: zip -fz's with the size of
# random.bin in its ZIP64 field raised by 4 GiB.
python3 - <<'PY'
import struct
d = bytearray(open('zip64.zip', 'rb').read())
p = d.find(b'PK\x01\x02')
while p >= 0:
    n, x = struct.unpack_from('<HH', d, p + 28)
    if d[p + 46:p + 46 + n] == b'sub/random.bin':
        e = p + 46 + n
        while e < p + 46 + n + x:
            tag, length = struct.unpack_from('<HH', d, e)
            if tag == 1:
                size = struct.unpack_from('<Q', d, e + 4)[0]
                struct.pack_into('<Q', d, e + 4, size + (1 << 32))
            e += 4 + length
    p = d.find(b'PK\x01\x02', p + 4)
open('zip64big.zip', 'wb').write(d)
PY
truncate -s 4G huge.zip
echo "plain text" > text.txt

total=$(cat src/a.txt src/sub/numbers.txt src/sub/random.bin | wc -c)
for stub in "${stubs[@]}"; do
  name=$(basename "$stub")
  for archive in deflate stored fd encrypted bsdtar pipe python stdin zip64 forced64 forced64stream; do
    out=$name-$archive.sfx
    if ! "$sfxbuild" --title "T" --info "Info" "$stub" $archive.zip $out >log 2>&1; then
      fail "$name $archive: sfxbuild failed: $(cat log)"
      continue
    fi
    check "$name $archive: unzip -t" unzip -tq -P secret $out
    # Rewritten without ZIP64: no ZIP64 field, version or record is left.
    check "$name $archive: no ZIP64 left" python3 - $out <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        assert i.extract_version < 45, i.filename
        e, x = 0, i.extra
        while e + 4 <= len(x):
            assert int.from_bytes(x[e:e + 2], 'little') != 1, i.filename
            e += 4 + int.from_bytes(x[e + 2:e + 4], 'little')
assert b'PK\x06\x06' not in open(sys.argv[1], 'rb').read()[-1024:]
PY
    unzip -Z1 $out > listed 2>/dev/null
    unzip -Z1 $archive.zip > expected 2>/dev/null
    check "$name $archive: unzip -l lists the entries" cmp listed expected
    read -r flags size complete <<<"$(settings $out)"
    check "$name $archive: complete mark" test "$complete" = 1
    want=0x00000800
    [ $archive = encrypted ] && want=0x00000900
    check "$name $archive: flags $flags" test "$flags" = $want
    [ $archive = stdin ] || check "$name $archive: totalSize $size" test "$size" = "$total"
    check "$name $archive: size multiple of 512" test $(($(stat -c %s $out) % 512)) = 0
    if [ $archive != encrypted ] && [ $archive != stdin ]; then
      rm -rf x && mkdir x && unzip -qo $out -d x >/dev/null 2>&1
      check "$name $archive: extracted tree" diff -r --exclude=empty src x
    fi
  done
  case $name in *.exe)
    if /usr/bin/python3 -c 'import pefile' 2>/dev/null; then
      check "$name: pefile sees a valid section and checksum" /usr/bin/python3 - $name-deflate.sfx <<'PY'
import pefile, sys
pe = pefile.PE(sys.argv[1])
last = pe.sections[-1]
assert last.Name == b'_fennex_', last.Name
assert last.Characteristics == 0xE2000040
assert last.PointerToRawData + last.SizeOfRawData == len(pe.__data__)
assert pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()
assert pe.OPTIONAL_HEADER.SizeOfImage >= last.VirtualAddress + last.Misc_VirtualSize
PY
    else
      echo "note: python3-pefile not installed; PE structure check skipped"
    fi ;;
  esac
  # A self-extractor is not a stub.
  if "$sfxbuild" $name-deflate.sfx deflate.zip again.sfx >log 2>&1 || [ -e again.sfx ]; then
    fail "$name: a self-extractor was taken as a stub"
  else pass; fi
done

# Refusals: a clear message, a failing exit code, no output and no leftovers.
stub=${stubs[0]}
refuse() {  # what message args...
  local what=$1 message=$2; shift 2
  rm -f refused.sfx
  if "$sfxbuild" "$@" refused.sfx >log 2>&1; then fail "$what: accepted"; return; fi
  grep -q -- "$message" log || fail "$what: message was: $(cat log)"
  if [ -e refused.sfx ] || ls -a | grep -q '^\.sfxbuild-'; then fail "$what: left a file"; else pass; fi
}
refuse "not a stub" "not a stub" text.txt deflate.zip
refuse "not a zip" "not a ZIP" "$stub" text.txt
refuse "ZIP64 size past 4 GiB" "ZIP64 archives are not supported: entry \"sub/random.bin\" is 4 GiB or larger" "$stub" zip64big.zip
refuse "ZIP of 4 GiB" "is 4 GiB or larger" "$stub" huge.zip
refuse "bzip2" "method 12" "$stub" bzip2.zip
refuse "201-byte name" "201 bytes" "$stub" long.zip
refuse "title over capacity" "title text is 65" --title "$(printf '%065d' 0)" "$stub" deflate.zip
refuse "TextBlock over 1256 bytes" "at most 1256" --folder "$(printf '%0260d' 0)" \
  --prompt "$(printf '%0513d' 0)" --info "$(printf '%0511d' 0)" "$stub" deflate.zip
refuse "missing zip" "cannot open" "$stub" nothing.zip
refuse "bad option" "unknown option" --frobnicate "$stub" deflate.zip
# Entries the stubs cannot create: named after the folder they are in.
python3 - <<'PY'
import zipfile
for path, name in (("dot.zip", "."), ("dirdot.zip", "dir/.")):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("ok.txt", "fine")
        z.writestr(name, "x")
PY
refuse "an entry named ." 'last component "."' "$stub" dot.zip
refuse "an entry named dir/." 'last component "."' "$stub" dirdot.zip

# A comment holding an end record (a forged one, or a whole ZIP): every entry
# is kept, and the self-extractor reads as the archive for unzip too.
python3 - <<'PY'
import io, zipfile
inner = io.BytesIO()
with zipfile.ZipFile(inner, "w") as z:
    z.writestr("inner.txt", "inside")
forged = b"PK\x05\x06" + bytes(18)
for path, comment in (("forged.zip", b"note: " + forged), ("nested.zip", inner.getvalue())):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", "alpha " * 50)
        z.writestr("dir/b.txt", "beta")
        z.comment = comment
PY
for zip in forged nested; do
  rm -f $zip.sfx
  if "$sfxbuild" "$stub" $zip.zip $zip.sfx >log 2>&1 && grep -q "2 entries" log &&
    grep -q "without the comment" log && [ "$(unzip -Z1 $zip.sfx 2>/dev/null)" = $'a.txt\ndir/b.txt' ]; then
    pass
  else
    fail "$zip: comment holding an end record: $(cat log; unzip -Z1 $zip.sfx 2>&1)"
  fi
done

echo "$passed passed"
finish
