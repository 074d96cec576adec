#!/usr/bin/env bash
# A branded Windows self-extractor made on Linux: sfxbuild --icon and the
# version options on both Windows stubs, read back with pefile (every icon
# image byte for byte, every version field, the other resources untouched, a
# sound PE, the self-check), signed and verified with osslsigncode, and still
# read by unzip. Bad icons and values are refused with nothing written.
# Installed with cmake --install, sfxbuild finds its stubs by name.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/folder_common.sh"
. "$src/tests/e2e/lib/signing.sh"
need osslsigncode openssl unzip
# pefile: Debian's python3-pefile, for the system's python3.
py=
for candidate in python3 /usr/bin/python3; do
  "$candidate" -c 'import pefile' 2>/dev/null && { py=$candidate; break; }
done
[ -n "$py" ] || { echo "skip: python3-pefile is missing"; exit 77; }
[ -f "$build/sfxstub32.exe" ] && [ -f "$build/sfxstub64.exe" ] || { echo "skip: no Windows stubs"; exit 77; }
export TZ=UTC
check=$src/tests/e2e/lib/brand_check.py

make_folder "$work/in"
"$py" "$src/tests/e2e/lib/make_ico.py" "$work/app.ico" 16x4 32x4 32x8 48x32 256xpng 64xpng
"$py" "$src/tests/e2e/lib/make_ico.py" "$work/one.ico" 32x32
fields=(ProductName="Fennex Demo" CompanyName="Grüße & Co. 日本" FileDescription="Demo installer"
        FileVersion=1.2.3.4 ProductVersion=65535.0.7 LegalCopyright="© 2026 Fennex"
        OriginalFilename=setup.exe)
options=(--product-name "Fennex Demo" --company "Grüße & Co. 日本" --description "Demo installer"
         --file-version 1.2.3.4 --product-version 65535.0.7 --copyright "© 2026 Fennex"
         --original-filename setup.exe)

# brand NAME STUB ICO|- [sfxbuild options...]: builds NAME.exe from the folder.
brand() {
  local name=$1 stub=$2 ico=$3
  shift 3
  local icon=()
  [ "$ico" = - ] || icon=(--icon "$ico")
  "$build/sfxbuild" "${icon[@]}" "$@" "$stub" "$work/in" "$work/$name.exe" >"$work/build.log" 2>&1 ||
    { fail "$name: sfxbuild: $(cat "$work/build.log")"; return 1; }
}

make_test_certificate

for arch in 32 64; do
  stub=$build/sfxstub$arch.exe
  name=brand$arch
  brand $name "$stub" "$work/app.ico" "${options[@]}" || continue
  "$py" "$check" "$stub" "$work/$name.exe" "$work/app.ico" "${fields[@]}" >"$work/check.log" 2>&1 &&
    ok "$arch: six icon images (4, 8, 32 bits, PNG), seven version fields, other resources kept, sound PE, self-check" ||
    fail "$arch: $(cat "$work/check.log")"
  rm -rf "$work/unzipped"
  unzip -qq -d "$work/unzipped" "$work/$name.exe" >/dev/null 2>&1
  same_tree "$work/in" "$work/unzipped" >"$work/tree.log" && ok "$arch: unzip reads the folder from it" ||
    fail "$arch: unzip's tree differs: $(head -5 "$work/tree.log")"
  if sign_exe "$work/$name.exe" "$work/$name-signed.exe"; then
    signature_verifies "$work/$name-signed.exe" && ok "$arch: signed, the signature verifies" ||
      fail "$arch: osslsigncode verify: $(tail -5 "$work/verify.log")"
    "$py" "$check" "$stub" "$work/$name-signed.exe" "$work/app.ico" "${fields[@]}" >"$work/check.log" 2>&1 &&
      ok "$arch: the signed file reads back the same" || fail "$arch signed: $(cat "$work/check.log")"
    unzip -tq "$work/$name-signed.exe" >/dev/null 2>&1 && ok "$arch: unzip -t accepts the signed file" ||
      fail "$arch: unzip -t on the signed file"
  else
    fail "$arch: osslsigncode sign: $(cat "$work/sign.log")"
  fi
done

# One part at a time: an icon alone adds no version resource; version fields
# alone keep the stub's icons; fields not given are left out.
stub=$build/sfxstub64.exe
brand icon-only "$stub" "$work/one.ico" &&
  "$py" "$check" "$stub" "$work/icon-only.exe" "$work/one.ico" >"$work/check.log" 2>&1 &&
  ok "an icon alone" || fail "an icon alone: $(cat "$work/check.log" 2>/dev/null)"
brand version-only "$stub" - --company "Only Co" --file-version 3 &&
  "$py" "$check" "$stub" "$work/version-only.exe" - CompanyName="Only Co" FileVersion=3 >"$work/check.log" 2>&1 &&
  ok "two version fields alone; the others left out" ||
  fail "version fields alone: $(cat "$work/check.log" 2>/dev/null)"
brand icon-twice "$stub" "$work/one.ico" --icon "$work/app.ico" &&
  "$py" "$check" "$stub" "$work/icon-twice.exe" "$work/app.ico" >"$work/check.log" 2>&1 &&
  ok "the last --icon counts" || fail "--icon given twice: $(cat "$work/check.log" 2>/dev/null)"

# Refusals: bad icons and values. sfxbuild exits 1 with the message, and no
# output (nor a temporary file) appears.
"$py" - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
good = open(work + "/app.ico", "rb").read()
count = struct.unpack_from("<H", good, 4)[0]
def entry(i, **kw):
    data = bytearray(good)
    size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
    struct.pack_into("<II", data, 6 + 16 * i + 8, kw.get("size", size), kw.get("offset", offset))
    return bytes(data)
cases = {
    "truncated": good[:len(good) - 100],
    "header-only": good[:4],
    "cursor": good[:2] + b"\2\0" + good[4:],
    "png-file": b"\x89PNG\r\n\x1a\n" + bytes(100),
    "no-images": good[:4] + b"\0\0",
    "count-over-file": good[:4] + struct.pack("<H", 100) + good[6:1000],
    "count-too-large": good[:4] + struct.pack("<H", 300) + good[6:] + bytes(16 * 300),
    "offset-outside": entry(2, offset=len(good) + 10),
    "offset-in-directory": entry(0, offset=6),
    "size-past-end": entry(count - 1, size=0xFFFFFFF0),
    "empty-image": entry(1, size=0),
    "not-an-image": good[:6 + 16 * count] + bytes(len(good) - 6 - 16 * count),
}
for name, data in cases.items():
    open(f"{work}/bad-{name}.ico", "wb").write(data)
PY
# refused NAME EXPECTED-TEXT sfxbuild-arguments...
refused() {
  local name=$1 expected=$2
  shift 2
  rm -f "$work/refused.exe"
  "$build/sfxbuild" "$@" "$work/in" "$work/refused.exe" >"$work/refused.log" 2>&1
  local code=$?
  if [ "$code" -ne 0 ] && grep -q -- "$expected" "$work/refused.log" && [ ! -e "$work/refused.exe" ] &&
    [ -z "$(ls -A "$work" | grep '^\.sfxbuild-')" ]; then
    ok "refused: $name"
  else
    fail "$name: exit $code, no \"$expected\" or output left: $(cat "$work/refused.log")"
  fi
}
while read -r name text; do
  refused "icon $name" "$text" --icon "$work/bad-$name.ico" "$stub"
done <<'EOF'
truncated lies outside the image data
header-only not an icon file
cursor a cursor file
png-file not an icon file
no-images holds no image
count-over-file its directory of 100 images needs
count-too-large at most 256
offset-outside lies outside the image data
offset-in-directory lies outside the image data
size-past-end lies outside the image data
empty-image is empty
not-an-image neither a PNG image nor a bitmap
EOF
refused "a missing icon file" "cannot open" --icon "$work/none.ico" "$stub"
long=$(head -c 1025 /dev/zero | tr '\0' x)
refused "a value of 1025 characters" "at most 1024 fit" --description "$long" "$stub"
refused "a version part over 65535" "numbers up to 65535" --file-version 1.65536 "$stub"
refused "five version parts" "numbers up to 65535" --product-version 1.2.3.4.5 "$stub"
refused "a version with a letter" "numbers up to 65535" --file-version 1.2b "$stub"
refused "text that is not UTF-8" "not UTF-8" --company $'\xff\xfe' "$stub"
refused "an icon for the Linux stub" "Windows stubs only" --icon "$work/app.ico" "$build/sfxstub"
refused "an unknown stub name" "windows, windows-x64, linux or linux-i386" --stub macos
long=$(head -c 1024 /dev/zero | tr '\0' y)
brand longest "$stub" - --description "$long" &&
  "$py" "$check" "$stub" "$work/longest.exe" - FileDescription="$long" >"$work/check.log" 2>&1 &&
  ok "a value of 1024 characters fits" || fail "1024 characters: $(cat "$work/check.log" 2>/dev/null)"

# --version, --help, and the installed stubs.
"$build/sfxbuild" --version >"$work/version.txt" 2>&1 && grep -qE '^sfxbuild .*[0-9]+\.[0-9]+' "$work/version.txt" &&
  ok "--version: $(cat "$work/version.txt")" || fail "--version: $(cat "$work/version.txt")"
help=$("$build/sfxbuild" --help)
missing=
for word in --icon --product-name --company --description --file-version --product-version \
  --copyright --original-filename --stub windows-x64 linux-i386 --version; do
  grep -q -- "$word" <<<"$help" || missing+=" $word"
done
[ -z "$missing" ] && ok "--help names every new option" || fail "--help lacks$missing"

if cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  installed=$work/prefix/bin/sfxbuild
  [ -x "$installed" ] && [ -f "$work/prefix/lib/fennex-sfx/sfxstub64.exe" ] &&
    ok "cmake --install: bin/sfxbuild and lib/fennex-sfx/" || fail "installed files: $(cd "$work/prefix" && find .)"
  "$installed" --stub windows-x64 --icon "$work/app.ico" "${options[@]}" "$work/in" "$work/installed64.exe" \
    >"$work/build.log" 2>&1 && cmp -s "$work/installed64.exe" "$work/brand64.exe" &&
    ok "--stub windows-x64 picks the installed stub (the same file as from the build folder)" ||
    fail "--stub windows-x64: $(cat "$work/build.log")"
  mkdir "$work/elsewhere"
  (cd "$work/elsewhere" && "$installed" linux "$work/in" "$work/installed-linux") >"$work/build.log" 2>&1 &&
    "$work/installed-linux" -auto "$work/out-linux" >"$work/run.log" 2>&1 &&
    same_tree "$work/in" "$work/out-linux" >"$work/tree.log" &&
    ok "STUB given as \"linux\": the installed Linux stub, which extracts the folder" ||
    fail "linux by name: $(cat "$work/build.log" "$work/run.log" "$work/tree.log" 2>/dev/null | head -5)"
  rm -f "$work/prefix/lib/fennex-sfx/sfxstub32.exe"
  "$installed" --stub windows "$work/in" "$work/gone.exe" >"$work/build.log" 2>&1
  [ $? -eq 1 ] && grep -q "not installed" "$work/build.log" && [ ! -e "$work/gone.exe" ] &&
    ok "a stub that is not installed is named" || fail "a missing stub: $(cat "$work/build.log")"
else
  fail "cmake --install: $(tail -5 "$work/install.log")"
fi

finish
