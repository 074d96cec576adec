#!/usr/bin/env bash
# Sound files from other builders and tools, on the Linux stub: a
# self-extractor that does not record where its end record lies (its builder
# left the field 0), a ZIP put behind the program unchanged (offsets counting
# from its own start, a comment behind it), and central directories that list
# the entries in another order than the file holds them: written backwards, and
# an Info-ZIP archive updated in place. Each extracts as unzip extracts it.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
need zip unzip
order() { python3 "$src/tests/e2e/lib/zip_order.py" "$@"; }

# extracts NAME SFX ZIP: SFX -auto exits 0 with what unzip makes of ZIP.
extracts() {
  local name=$1 sfx=$2 zip=$3
  rm -rf "$work/out"
  run_sfx "$sfx" "" -auto "$work/out"
  if [ "$rc" != 0 ]; then fail "$name: exit $rc: $out"; return; fi
  same_as_unzip "$name" "$work/out" "$zip"
}
# unzip_tests NAME FILE: a zip tool reads FILE as sound (a warning about the
# program in front of the archive is no error).
unzip_tests() {
  local said code
  said=$(unzip -t "$2" 2>&1)
  code=$?
  if [ "$code" -le 1 ] && [[ "$said" == *"No errors detected"* ]]; then ok "$1: unzip -t passes"; else fail "$1: unzip -t: $said"; fi
}

make_tree "$work/in"
(cd "$work/in" && zip -qrX "$work/tree.zip" . && echo "a comment from zip -z" | zip -qz "$work/tree.zip")
make_sfx "$work/tree.zip" "$work/tree.sfx" || finish

# The builder's own file with the field cleared.
cp "$work/tree.sfx" "$work/tree0.sfx"
python3 "$src/tests/e2e/lib/sfxfile.py" set "$work/tree0.sfx" endDirOffset 0
extracts "end record's place not recorded" "$work/tree0.sfx" "$work/tree.zip"

# The ZIP as zip wrote it, behind the builder's program and text.
for where in recorded 0; do
  order graft "$work/tree.sfx" "$work/tree.zip" "$work/grafted-$where.sfx" "$where"
  unzip_tests "ZIP put behind the program ($where)" "$work/grafted-$where.sfx"
  extracts "ZIP put behind the program, end record's place $where" "$work/grafted-$where.sfx" "$work/tree.zip"
done

# The directory written backwards.
cp "$work/tree.zip" "$work/reversed.zip"
order reverse "$work/reversed.zip"
[ "$(order order "$work/reversed.zip")" = "other order" ] && ok "reversed: the directory lists another order" ||
  fail "reversed: the directory still lists file order"
unzip_tests "reversed" "$work/reversed.zip"
make_sfx "$work/reversed.zip" "$work/reversed-built.sfx" && extracts "reversed, through sfxbuild" "$work/reversed-built.sfx" "$work/reversed.zip"
for where in recorded 0; do
  order graft "$work/tree.sfx" "$work/reversed.zip" "$work/reversed-$where.sfx" "$where" ||
    fail "reversed: no self-extractor made"
  extracts "reversed directory, end record's place $where" "$work/reversed-$where.sfx" "$work/reversed.zip"
done

# An archive updated in place: a file changed, one deleted, one added.
cp "$work/tree.zip" "$work/updated.zip"
mkdir -p "$work/upd/docs"
seq 1 500 >"$work/upd/docs/numbers.txt"
echo "added later" >"$work/upd/added.txt"
touch -d '2022-01-02 03:04:06' "$work/upd/docs/numbers.txt" "$work/upd/added.txt"
(cd "$work/upd" && zip -quX "$work/updated.zip" docs/numbers.txt && zip -qd "$work/updated.zip" bin/zeros4097.bin &&
  zip -qX "$work/updated.zip" added.txt)
# Info-ZIP rewrites an updated archive in file order; the note says which it was.
echo "note updated archive: $(order order "$work/updated.zip")"
unzip_tests "updated" "$work/updated.zip"
for where in recorded 0; do
  order graft "$work/tree.sfx" "$work/updated.zip" "$work/updated-$where.sfx" "$where"
  extracts "updated in place, end record's place $where" "$work/updated-$where.sfx" "$work/updated.zip"
done

# No end record near the end of a file that does not record its place: the
# message says so without calling the file damaged, and nothing is written.
head -c 70000 /dev/zero >"$work/tail.bin"
cat "$work/grafted-0.sfx" "$work/tail.bin" >"$work/far.sfx"
chmod +x "$work/far.sfx"
rm -rf "$work/out"
run_sfx "$work/far.sfx" "" -auto "$work/out"
expect_failure "end record further from the end than a comment reaches" 2 "central directory could not be found"
[[ "$out" != *"damaged"* ]] && ok "not found: the file is not called damaged" || fail "not found: $out"
[ -z "$(ls -A "$work/out" 2>/dev/null)" ] && ok "not found: nothing written" || fail "not found: files written"
finish
