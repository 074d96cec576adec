#!/bin/bash
# sfxbuild against archives made by common tools: the output must be a valid
# ZIP for unzip, a valid PE for pefile, and bad input must leave no file.
# Usage: builder_tools.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
lib=$(cd "$(dirname "$0")/lib" && pwd)
sfxbuild=$build/sfxbuild
[ -x "$sfxbuild" ] || { echo "no sfxbuild in $build"; exit 77; }
for tool in zip unzip bsdtar python3; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
passed=0
failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then ok; else bad "$what"; fi; }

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
[ ${#stubs[@]} -gt 0 ] || { echo "no stub"; exit 77; }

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
with zipfile.ZipFile('forced64.zip', 'w') as z:
    with z.open('big.txt', 'w', force_zip64=True) as f:
        f.write(b'x' * 100)
PY
(cd src && zip -qr -fz ../zip64.zip . && zip -qr -Z bzip2 ../bzip2.zip .)
echo "plain text" > text.txt

total=$(cat src/a.txt src/sub/numbers.txt src/sub/random.bin | wc -c)
for stub in "${stubs[@]}"; do
  name=$(basename "$stub")
  for archive in deflate stored fd encrypted bsdtar pipe python stdin; do
    out=$name-$archive.sfx
    if ! "$sfxbuild" --title "T" --info "Info" "$stub" $archive.zip $out >log 2>&1; then
      bad "$name $archive: sfxbuild failed: $(cat log)"
      continue
    fi
    check "$name $archive: unzip -t" unzip -tq -P secret $out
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
    bad "$name: a self-extractor was taken as a stub"
  else ok; fi
done

# Refusals: a clear message, a failing exit code, no output and no leftovers.
stub=${stubs[0]}
refuse() {  # what message args...
  local what=$1 message=$2; shift 2
  rm -f refused.sfx
  if "$sfxbuild" "$@" refused.sfx >log 2>&1; then bad "$what: accepted"; return; fi
  grep -q -- "$message" log || bad "$what: message was: $(cat log)"
  if [ -e refused.sfx ] || ls -a | grep -q '^\.sfxbuild-'; then bad "$what: left a file"; else ok; fi
}
refuse "not a stub" "not a stub" text.txt deflate.zip
refuse "not a zip" "not a ZIP" "$stub" text.txt
refuse "zip -fz" "ZIP64" "$stub" zip64.zip
refuse "zipfile force_zip64" "ZIP64" "$stub" forced64.zip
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
    ok
  else
    bad "$zip: comment holding an end record: $(cat log; unzip -Z1 $zip.sfx 2>&1)"
  fi
done

echo "$passed passed, $failed failed"
[ $failed = 0 ]
