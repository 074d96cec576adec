#!/usr/bin/env bash
# Damaged self-extractors: a byte changed in entry data or in a header, a file
# cut short. Each run shows the right message, exits 2 and spoils nothing.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
need zip
sfxfile() { python3 "$src/tests/e2e/lib/sfxfile.py" "$@"; }

# Offsets inside the appended archive: "local N FIELD" (FIELD: sig, method,
# namelen, data) of the Nth local header, "central N" of the Nth central header.
where() {
  python3 - "$src/tests/e2e/lib" "$@" <<'PY'
import struct, sys
sys.path.insert(0, sys.argv.pop(1))
from sfxfile import MARKER
path, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, "rb").read()
at = data.find(MARKER)
pos = struct.unpack_from("<I", data, at + 12)[0]
sig = b"PK\x03\x04" if kind == "local" else b"PK\x01\x02"
for _ in range(n):
    pos = data.find(sig, pos + (0 if _ == 0 else 1))
if kind == "central":
    print(pos); sys.exit()
name_len, extra_len = struct.unpack_from("<HH", data, pos + 26)
print({"sig": pos, "method": pos + 8, "namelen": pos + 27, "data": pos + 30 + name_len + extra_len + 5}[sys.argv[4]])
PY
}

mkdir -p "$work/in/sub"
seq 1 5000 >"$work/in/first.txt"
seq 1 40000 >"$work/in/sub/second.txt"
(cd "$work/in" && zip -q -0 "$work/stored.zip" first.txt sub/second.txt && zip -q -9 "$work/deflated.zip" first.txt sub/second.txt)
make_sfx "$work/stored.zip" "$work/stored.sfx" || finish
make_sfx "$work/deflated.zip" "$work/deflated.sfx" || finish

variant() {  # variant BASE NAME COMMAND ARGS...: a changed copy of BASE.sfx
  cp "$work/$1.sfx" "$work/$2.sfx"
  sfxfile "$3" "$work/$2.sfx" "${@:4}"
}

crcText="ZIP damaged: file $work/out-%s/first.txt: Bad CRC"
# A changed bit in deflated data: a bad CRC, or a stream the decoder refuses.
damagedText="ZIP damaged: file $work/out-%s/first.txt: "
mismatchText="ZIP damaged: file sub/second.txt: its local header does not match the central directory."
cutText="Zip file is damaged, truncated, or has been changed since it was created."
variant stored data-stored flip "$(where "$work/stored.sfx" local 1 data)"
variant deflated data-deflated flip "$(where "$work/deflated.sfx" local 1 data)"
variant stored bad-signature flip "$(where "$work/stored.sfx" local 2 sig)"
variant stored bad-central flip "$(where "$work/stored.sfx" central 2)"
variant stored long-name flip "$(where "$work/stored.sfx" local 1 namelen)"
variant stored bad-method flip "$(where "$work/stored.sfx" local 2 method)"
# The same method in the central record too: no lie, just a method the stub lacks.
variant bad-method unsupported-method flip $(($(where "$work/stored.sfx" central 2) + 10))
endRecord=$(sfxfile get "$work/stored.sfx" endDirOffset)
variant stored cut truncate $((endRecord - 100))
variant stored cut-in-end-record truncate $((endRecord + 10))
variant stored cut-in-data truncate "$(where "$work/stored.sfx" local 2 data)"
# Without the end record's place recorded, a file cut before its end record
# cannot be told from one whose end record lies further back than the search
# goes: the message says the directory was not found, not that the file is damaged.
sfxfile set "$work/cut-in-data.sfx" endDirOffset 0
notFoundText="The archive's central directory could not be found"

# name exit text (%s: the variant's name)
while IFS='|' read -r name code text; do
  # shellcheck disable=SC2059
  text=$(printf "$text" "$name")
  run_sfx "$work/$name.sfx" "" -auto "$work/out-$name"
  expect_failure "$name" "$code" "$text"
done <<LIST
data-stored|2|$crcText
data-deflated|2|$damagedText
bad-signature|2|Invalid ZIP header.  Possible cause: file transfer error.
bad-central|2|Invalid ZIP header.  Possible cause: file transfer error.
long-name|2|Zip contains filenames longer than are allowed by
bad-method|2|$mismatchText
unsupported-method|2|Unsupported compression method
cut|2|$cutText
cut-in-data|2|$notFoundText
cut-in-end-record|2|$cutText
LIST

# A damaged entry is not left to pass for a good one; the entries before a
# bad header stay; the file of an unsupported method is never created.
if [ -d "$work/out-data-stored" ] && [ ! -e "$work/out-data-stored/first.txt" ]; then ok "damaged file removed"; else fail "damaged file removed"; fi
if cmp -s "$work/out-bad-signature/first.txt" "$work/in/first.txt"; then ok "entries before a bad header kept"; else fail "entries before a bad header kept"; fi
if [ ! -e "$work/out-bad-method/sub/second.txt" ]; then ok "a lying header creates nothing"; else fail "a lying header creates nothing"; fi
if [ ! -e "$work/out-unsupported-method/sub/second.txt" ]; then ok "unsupported method creates nothing"; else fail "unsupported method creates nothing"; fi
if [ ! -e "$work/out-cut" ]; then ok "cut file writes nothing"; else fail "cut file writes nothing"; fi

# An existing file is never emptied for an entry that cannot be extracted.
mkdir -p "$work/keep/sub" && echo precious >"$work/keep/sub/second.txt"
run_sfx "$work/unsupported-method.sfx" "$(printf 'y\n%.0s' 1 2 3)" -auto "$work/keep"
if [ "$rc" = 2 ] && [ "$(cat "$work/keep/sub/second.txt")" = precious ]; then ok "existing file untouched by an unsupported method"; else fail "existing file untouched: exit $rc, $(cat "$work/keep/sub/second.txt")"; fi

finish
