#!/usr/bin/env bash
# Self-extractors made from the archives of real zip tools, run unattended as a
# user would, give the same files, bytes and times as unzip.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"

need zip 7z bsdtar python3 unzip

make_tree "$work/tree"
cd "$work/tree"
zip -qr -0 "$work/zip0.zip" .
zip -qr -1 "$work/zip1.zip" .
zip -qr -6 "$work/zip6.zip" .
zip -qr -9 "$work/zip9.zip" .
refusing "$work/zipP.zip" 'not it' zip -qr -P 'Pass word' "$work/zipP.zip" . || exit 1
7z a -tzip -mm=Deflate "$work/7zdeflate.zip" . >/dev/null
7z a -tzip -mm=Copy "$work/7zcopy.zip" . >/dev/null
7z a -tzip -mem=ZipCrypto -p'Pass word' "$work/7zcrypto.zip" . >/dev/null
bsdtar --format zip -cf "$work/bsdtar.zip" .
python3 - "$work/python.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for root, dirs, files in sorted(os.walk(".")):
        for d in sorted(dirs):
            z.write(os.path.join(root, d))
        for i, f in enumerate(sorted(files)):
            method = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
            z.write(os.path.join(root, f), compress_type=method)
PY
# ZIP64 fields on values that fit, which sfxbuild writes plain: zip -fz, and
# Python's force_zip64 into a file and into a stream that cannot seek (64-bit
# data descriptors).
zip -qr -fz "$work/zipfz.zip" .
python3 - "$work/pyz64.zip" "$work/pyz64stream.zip" <<'PY'
import io, os, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, path): self.f = open(path, "wb")
    def writable(self): return True
    def write(self, b): return self.f.write(b)
    def close(self): self.f.close(); super().close()
for target in (sys.argv[1], Unseekable(sys.argv[2])):
    with zipfile.ZipFile(target, "w") as z:
        for root, dirs, files in sorted(os.walk(".")):
            for i, f in enumerate(sorted(files)):
                p = os.path.join(root, f)
                info = zipfile.ZipInfo.from_file(p)
                info.compress_type = zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED
                with open(p, "rb") as src, z.open(info, "w", force_zip64=True) as out:
                    out.write(src.read())
    if not isinstance(target, str): target.close()
PY
cd "$work"

# name zip password(or -)
while read -r name zip password; do
  make_sfx "$work/$zip" "$work/$name.sfx" || continue
  input="" unzipPassword=()
  if [ "$password" != - ]; then input="Pass word"$'\n'; unzipPassword=(-P "Pass word"); fi
  run_sfx "$work/$name.sfx" "$input" -auto "$work/out-$name"
  if [ "$rc" != 0 ]; then
    fail "$name: exit $rc: $out"
    continue
  fi
  same_as_unzip "$name" "$work/out-$name" "$work/$zip" "${unzipPassword[@]}"
done <<'LIST'
zip-0 zip0.zip -
zip-1 zip1.zip -
zip-6 zip6.zip -
zip-9 zip9.zip -
zip-P zipP.zip pw
7z-deflate 7zdeflate.zip -
7z-copy 7zcopy.zip -
7z-zipcrypto 7zcrypto.zip pw
bsdtar bsdtar.zip -
python python.zip -
zip-fz zipfz.zip -
python-zip64 pyz64.zip -
python-zip64-stream pyz64stream.zip -
LIST

# A relative folder is taken from the program's own folder.
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && "${runner[@]}" "$work/zip-6.sfx" -auto rel </dev/null >/dev/null 2>&1)
if [ -f "$work/rel/docs/numbers.txt" ]; then ok "relative folder below the program"; else fail "relative folder below the program"; fi

# A wrong password ends the run before anything is written.
run_sfx "$work/zip-P.sfx" "not it"$'\n' -auto "$work/out-wrong"
expect_failure "wrong password" 2 "Incorrect password specified"
if [ -n "$(find "$work/out-wrong" -type f 2>/dev/null)" ]; then fail "wrong password wrote files"; fi

# Existing files: the overwrite question and its three answers.
printf 'changed\n' >"$work/out-zip-6/empty.txt"
run_sfx "$work/zip-6.sfx" "$(printf 'n\n%.0s' $(seq 1 20))" -auto "$work/out-zip-6"
if [ "$rc" = 0 ] && [ "$(cat "$work/out-zip-6/empty.txt")" = changed ] && [[ "$out" == *"already exists.  Overwrite file?"* ]]; then
  ok "No keeps every existing file"
else
  fail "No keeps every existing file: exit $rc: $out"
fi
run_sfx "$work/zip-6.sfx" "c"$'\n' -auto "$work/out-zip-6"
expect_failure "Cancel stops the run" 1 "already exists"
run_sfx "$work/zip-6.sfx" "$(printf 'y\n%.0s' $(seq 1 20))" -auto "$work/out-zip-6"
if [ "$rc" = 0 ]; then same_as_unzip "Yes overwrites every file" "$work/out-zip-6" "$work/zip6.zip"; else fail "Yes: exit $rc: $out"; fi
"$build/sfxbuild" --overwrite "$stub" "$work/zip6.zip" "$work/over.sfx" >/dev/null && chmod +x "$work/over.sfx"
printf 'changed\n' >"$work/out-zip-6/empty.txt"
run_sfx "$work/over.sfx" "" -auto "$work/out-zip-6"
if [ "$rc" = 0 ] && [[ "$out" != *"Overwrite file?"* ]]; then
  same_as_unzip "overwrite without prompting" "$work/out-zip-6" "$work/zip6.zip"
else
  fail "overwrite without prompting: exit $rc: $out"
fi

finish
