#!/usr/bin/env bash
# Archives that lie, on the Linux stub: data hidden inside an entry's
# compressed size, streams longer or shorter than their headers declare,
# headers changed in the self-extractor after it was built, a directory listed
# backwards (sound) and one of its records moved; each also with the place of
# the end record not recorded, as other builders leave it. Then a disk set
# made with `zip -s`, driven end to end: the stub asks for each volume on
# standard input and the test puts that volume in place before answering.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
need zip

# craft OUT KIND: a ZIP that sfxbuild accepts but whose headers or data lie.
craft() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
out, kind = sys.argv[1], sys.argv[2]

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

def local(name, method, crc, csize, usize):
    return struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0x6000, 0x5A21, crc, csize, usize,
                       len(name), 0) + name

def central(name, method, crc, csize, usize, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, method, 0x6000, 0x5A21, crc, csize,
                       usize, len(name), 0, 0, 0, 0, 0, offset) + name

# entries: (name, method, crc, usize, payload)
first = b"first\n"
last = b"last\n"
entries = [(b"first.txt", 0, zlib.crc32(first), len(first), first)]
if kind == "hidden":
    text = b"early\n"
    inner = b"smuggled\n"
    record = local(b"hidden.txt", 0, zlib.crc32(inner), len(inner), len(inner)) + inner
    # The record starts where the stub's first 2048-byte read of the data ends.
    stream = deflate(text)
    entries.append((b"s.txt", 8, zlib.crc32(text), len(text), stream + b"\0" * (2048 - len(stream)) + record))
elif kind == "padded":
    text = b"padded\n"
    entries.append((b"p.txt", 8, zlib.crc32(text), len(text), deflate(text) + b"\0" * 3000))
elif kind == "longer":
    big = b"z" * (8 << 20)
    entries.append((b"bomb.bin", 8, zlib.crc32(big[:10]), 10, deflate(big)))
elif kind == "shorter":
    entries.append((b"short.bin", 8, zlib.crc32(b"abc"), 1000, deflate(b"abc")))
entries.append((b"last.txt", 0, zlib.crc32(last), len(last), last))

body, directory = b"", b""
for name, method, crc, usize, payload in entries:
    directory += central(name, method, crc, len(payload), usize, len(body))
    body += local(name, method, crc, len(payload), usize) + payload
end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
open(out, "wb").write(body + directory + end)
PY
}

# patch SFX WHAT: changes the self-extractor's archive after it was built.
patch() {
  python3 - "$src/tests/e2e/lib" "$@" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv.pop(1))
from sfxfile import MARKER
path, what = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
at = data.find(MARKER)
base, end = struct.unpack_from("<II", data, at + 12)[0], struct.unpack_from("<I", data, at + 20)[0]
if what == "name-bit":  # hello.txt becomes hello.t|t in the local header only
    pos = data.find(b"PK\x03\x04", base)
    pos = data.find(b"hello.txt", pos)
    data[pos + 7] ^= 0x04
elif what == "count":  # the end record lists one entry more
    for off in (8, 10):
        struct.pack_into("<H", data, end + off, struct.unpack_from("<H", data, end + off)[0] + 1)
open(path, "wb").write(data)
PY
}

mkdir -p "$work/in"
echo "hello" >"$work/in/hello.txt"
echo "after" >"$work/in/zz.txt"
(cd "$work/in" && zip -q "$work/honest.zip" hello.txt zz.txt)
for kind in hidden padded longer shorter; do
  craft "$work/$kind.zip" "$kind"
  make_sfx "$work/$kind.zip" "$work/$kind.sfx" || finish
done
for kind in name-bit count; do
  make_sfx "$work/honest.zip" "$work/$kind.sfx" || finish
  patch "$work/$kind.sfx" "$kind"
done
# Directories that list the entries backwards, as an archive updated in place
# may: sound, and still every entry is held against the record naming its place.
make_sfx "$work/honest.zip" "$work/reversed.sfx" || finish
python3 "$src/tests/e2e/lib/zip_order.py" reverse "$work/reversed.sfx" &&
  [ "$(python3 "$src/tests/e2e/lib/zip_order.py" order "$work/reversed.sfx")" = "other order" ] ||
  fail "the directory could not be reversed"
cp "$work/reversed.sfx" "$work/reversed-moved.sfx"
python3 "$src/tests/e2e/lib/zip_order.py" move "$work/reversed-moved.sfx" 1 1  # hello.txt's record, one byte on
# Each again with the end record's place not recorded (0), as other builders
# leave it: the stub looks for the end record from the end of the file.
for f in "$work"/*.sfx; do
  cp "$f" "${f%.sfx}-0.sfx"
  python3 "$src/tests/e2e/lib/sfxfile.py" set "${f%.sfx}-0.sfx" endDirOffset 0
done

damaged="ZIP damaged: file"
# name;exit;text in the output (%s: the unzip folder);files written (name=content or name:size<=N);files never written
cases=$(cat <<LIST
hidden;0;;first.txt=first s.txt=early last.txt=last;hidden.txt
padded;0;;p.txt=padded last.txt=last;
longer;2;$damaged %s/bomb.bin: longer than its declared size of 10 bytes.;bomb.bin:size<=10;last.txt
shorter;2;$damaged %s/short.bin: size 3 (should be 1000).;first.txt=first;last.txt
name-bit;2;$damaged hello.txt: its local header does not match the central directory.;;hello.txt hello.t|t zz.txt
count;2;ZIP damaged: the central directory lists 3 entries, the archive holds 2.;zz.txt=after;
reversed;0;;hello.txt=hello zz.txt=after;
reversed-moved;2;$damaged hello.txt: its local header does not match the central directory.;;hello.txt zz.txt
LIST
)
for variant in "" -0; do
while IFS=';' read -r name code text written absent; do
  name=$name$variant
  out_dir="$work/out-$name"
  run_sfx "$work/$name.sfx" "" -auto "$out_dir"
  # shellcheck disable=SC2059
  text=$(printf "$text" "$out_dir")
  if [ "$code" = 0 ]; then
    if [ "$rc" = 0 ]; then ok "$name: exit 0"; else fail "$name: exit $rc: $out"; fi
  else
    expect_failure "$name" "$code" "$text"
  fi
  for file in $written; do
    if [[ "$file" == *"<="* ]]; then
      size=$({ wc -c <"$out_dir/${file%%:*}"; } 2>/dev/null || echo missing)
      # A failed entry's file is removed; if it is there, it holds no more than allowed.
      if [ "$size" = missing ]; then ok "$name: ${file%%:*} removed"
      elif [ "$size" -le "${file##*<=}" ]; then ok "$name: ${file%%:*} holds $size bytes"; else fail "$name: ${file%%:*} holds $size bytes"; fi
    elif [ "$(cat "$out_dir/${file%%=*}" 2>/dev/null)" = "${file#*=}" ]; then
      ok "$name: ${file%%=*} written"
    else
      fail "$name: ${file%%=*} not written as listed"
    fi
  done
  for file in $absent; do
    if [ ! -e "$out_dir/$file" ]; then ok "$name: no $file"; else fail "$name: $file was written"; fi
  done
done <<<"$cases"
done

# --- a disk set made with zip -s, one volume at a time ----------------------
# The stub names every volume after itself (set.exe: set.zip) and asks for
# each disk; the driver copies the wanted volume into place, then answers
# Ignore ("take the disk in the drive"). Overwrite questions get the answers given.
cat >"$work/drive_set.py" <<'PY'
import os, re, shutil, subprocess, sys
folder, target, answers = sys.argv[1], sys.argv[2], sys.argv[3:]
volumes = sorted(f for f in os.listdir(folder + "/volumes"))  # set.z01, set.z02, ..., set.zip
volumes = [v for v in volumes if v != "set.zip"] + ["set.zip"]
p = subprocess.Popen(["./set.exe", "-auto", target], cwd=folder, stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
seen = b""
while True:
    c = p.stdout.read(1)
    if not c:
        break
    seen += c
    if not seen.endswith(b"]: "):
        continue
    question = seen[seen.rfind(b"\n[", 0, len(seen) - 3):]
    disk = re.search(rb"Insert disk number (\d+)", question)
    if disk:
        shutil.copyfile(folder + "/volumes/" + volumes[int(disk.group(1)) - 1], folder + "/set.zip")
        reply = b"i\n"
    elif b"Overwrite" in question and answers:
        reply = answers.pop(0).encode() + b"\n"
    else:
        reply = b"c\n"
    sys.stdout.write(seen.decode("latin-1"))
    seen = b""
    p.stdin.write(reply)
    p.stdin.flush()
sys.stdout.write(seen.decode("latin-1"))
sys.exit(p.wait())
PY
drive_set() {  # drive_set DIR OUT ANSWER...: runs DIR/set.exe -auto OUT; sets rc and out
  out=$(python3 "$work/drive_set.py" "$@" 2>&1)
  rc=$?
}

ds="$work/ds"
mkdir -p "$ds/in/d" "$ds/run/volumes"
head -c 50001 /dev/urandom >"$ds/in/d/r1.bin"
head -c 40000 /dev/urandom >"$ds/in/d/r2.bin"
seq 1 20000 >"$ds/in/d/s.txt"
echo hi >"$ds/in/d/x.txt"
touch -d "2021-03-04 05:06:08" "$ds/in/d/"*
(cd "$ds/in" && zip -q -s 64k -r "$ds/run/volumes/set.zip" d && zip -q -s 0 "$ds/run/volumes/set.zip" --out "$ds/joined.zip")
make_sfx "$work/honest.zip" "$ds/run/set.exe" --spanned || finish
count=$(ls "$ds/run/volumes" | wc -l)
[ "$count" -ge 3 ] && ok "zip -s made $count volumes" || fail "zip -s made $count volumes"

drive_set "$ds/run" "$ds/out"
if [ "$rc" = 0 ]; then ok "disk set: exit 0"; else fail "disk set: exit $rc: $out"; fi
same_as_unzip "disk set: extracted as unzip extracts it" "$ds/out" "$ds/joined.zip"

# The entry whose data runs from the first volume onto the second, declined at
# the overwrite question: its data is passed over across the volume change and
# the next entry (at an offset that is no multiple of 4) is still found.
spanning=$(python3 - "$ds/run/volumes/set.z01" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
at = b.rfind(b"PK\x03\x04")
n, = struct.unpack_from("<H", b, at + 26)
print(b[at + 30:at + 30 + n].decode())
PY
)
find "$ds/out" -type f ! -path "*/$spanning" -delete
echo old >"$ds/out/$spanning"
drive_set "$ds/run" "$ds/out" n
if [ "$rc" = 0 ]; then ok "declined across volumes: exit 0"; else fail "declined across volumes: exit $rc: $out"; fi
if [ "$(cat "$ds/out/$spanning")" = old ]; then ok "declined across volumes: $spanning kept"; else fail "declined across volumes: $spanning overwritten"; fi
for f in "$ds/in"/d/*; do
  name=d/$(basename "$f")
  [ "$name" = "$spanning" ] && continue
  if cmp -s "$f" "$ds/out/$name"; then ok "declined across volumes: $name extracted"; else fail "declined across volumes: $name missing or different"; fi
done

# A disk set whose directory (on the last volume) names an entry otherwise
# than its local header: known only when the walk reaches it, so the run
# fails there, after the entries before it were written and checked.
lying="$work/ds-lying"
mkdir -p "$lying/volumes"
cp "$ds/run/set.exe" "$lying/"
cp "$ds/run/volumes/"* "$lying/volumes/"
python3 - "$lying/volumes/set.zip" <<'PY'
import sys
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
at = b.rfind(b"PK\x01\x02")
assert at >= 0, "no central record on the last volume"
b[at + 46] ^= 0x20  # the first letter of the last central record's name
open(path, "wb").write(b)
PY
drive_set "$lying" "$lying/out"
if [ "$rc" = 2 ]; then ok "lying disk set: exit 2"; else fail "lying disk set: exit $rc"; fi
case $out in
  *"ZIP damaged: the entries on the disks do not match the central directory"*) ok "lying disk set: message" ;;
  *) fail "lying disk set: no mismatch message: $out" ;;
esac
finish
