#!/usr/bin/env bash
# sfxbuild from a folder with the Linux stub: the self-extractor gives back the
# folder (names, bytes, times, execute bits) and unzip accepts it; the same
# folder gives the same bytes under SOURCE_DATE_EPOCH; links and names the
# stub would refuse stop the build before anything is written.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
. "$src/tests/e2e/lib/folder_common.sh"
need unzip python3

make_folder "$work/in"
if "$build/sfxbuild" "$stub" "$work/in" "$work/setup" >"$work/build.log" 2>&1; then
  ok "sfxbuild from a folder: $(cat "$work/build.log")"
else
  fail "sfxbuild from a folder: $(cat "$work/build.log")"
  finish
fi
unzip -tq "$work/setup" >"$work/unzip.log" 2>&1 && ok "unzip -t accepts it" ||
  fail "unzip -t: $(cat "$work/unzip.log")"
# The archive as written: sorted names, UTF-8 flag only on non-ASCII names,
# Unix modes, deflated text and a stored random file, no data descriptors.
python3 - "$work/setup" >"$work/layout.log" 2>&1 <<'PY' && ok "archive layout" || fail "archive layout: $(cat "$work/layout.log")"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = [i.filename for i in z.infolist()]
assert names == sorted(names, key=lambda n: n.encode()), names
assert 'empty/' in names and 'a/b/also empty/' in names and 'Ünïcødé/日本/naïve café.txt' in names, names
for i in z.infolist():
    assert (i.flag_bits & 0x800 != 0) == (not i.filename.isascii()), i.filename
    assert i.flag_bits & 8 == 0 and i.create_system == 3, i.filename
info = {i.filename: i for i in z.infolist()}
assert info['bin/run.sh'].external_attr >> 16 == 0o100755
assert info['docs/deep/er/text.txt'].external_attr >> 16 == 0o100640
assert info['empty/'].external_attr >> 16 & 0o170000 == 0o040000 and info['empty/'].external_attr & 0x10
assert info['docs/large.txt'].compress_type == 8 and info['bin/random.bin'].compress_type == 0
PY

run_sfx "$work/setup" "" -auto "$work/out"
if [ "$rc" = 0 ]; then
  same_tree "$work/in" "$work/out" >"$work/tree.log" && ok "the Linux stub gives back the folder" ||
    fail "the Linux stub's tree differs: $(head -20 "$work/tree.log")"
else
  fail "the Linux stub exited $rc: $out"
fi
# Needs the Linux stub to apply the entries' Unix modes.
if [ -x "$work/out/bin/run.sh" ] && [ ! -x "$work/out/docs/large.txt" ]; then
  ok "execute bits"
else
  fail "execute bits: bin/run.sh is $(stat -c %a "$work/out/bin/run.sh" 2>&1) (the Linux stub does not apply Unix modes)"
fi

# Reproducible: other file times, same bytes.
SOURCE_DATE_EPOCH=1700000000 "$build/sfxbuild" "$stub" "$work/in" "$work/r1" >/dev/null 2>&1
find "$work/in" -exec touch -d '2024-01-02 03:04:05' {} +
SOURCE_DATE_EPOCH=1700000000 "$build/sfxbuild" "$stub" "$work/in/" "$work/r2" >/dev/null 2>&1
if [ -s "$work/r1" ] && cmp -s "$work/r1" "$work/r2"; then ok "SOURCE_DATE_EPOCH: identical bytes"; else fail "SOURCE_DATE_EPOCH: the two builds differ"; fi
unzip -Z -T "$work/r1" docs/large.txt 2>/dev/null | grep -q " 20231114\.221320 " &&
  ok "SOURCE_DATE_EPOCH sets the time" || fail "SOURCE_DATE_EPOCH time: $(unzip -Z -T "$work/r1" docs/large.txt 2>&1)"

# refused CASE TEXT STUB: the build fails with TEXT and writes nothing.
refused() {
  local name=$1 text=$2 stubFile=$3
  shift 3
  rm -f "$work/bad"
  out=$("$build/sfxbuild" "$@" "$stubFile" "$work/bad-in" "$work/bad" 2>&1)
  rc=$?
  if [ "$rc" = 0 ] || [ -e "$work/bad" ] || ls "$work"/.sfxbuild-* >/dev/null 2>&1; then
    fail "$name: exit $rc, output file $( [ -e "$work/bad" ] && echo written || echo absent): $out"
  else
    expect_failure "$name" 1 "$text"
  fi
}
mkdir -p "$work/bad-in/sub"
echo x >"$work/bad-in/sub/file.txt"
ln -s file.txt "$work/bad-in/sub/link"
refused "a symbolic link is refused" "sub/link is a symbolic link" "$stub"
if "$build/sfxbuild" --skip-special "$stub" "$work/bad-in" "$work/skip" >"$work/skip.log" 2>&1 &&
  [ "$(unzip -Z1 "$work/skip")" = $'sub/\nsub/file.txt' ] && grep -q "skipped .*sub/link" "$work/skip.log"; then
  ok "--skip-special leaves the link out"
else
  fail "--skip-special: $(cat "$work/skip.log"; unzip -Z1 "$work/skip" 2>&1)"
fi
rm "$work/bad-in/sub/link"
# Names reach the terminal with their control characters escaped, in errors
# and in warnings alike.
ln -s nowhere "$work/bad-in/$(printf 'evil\033[2J\alink')"
refused "control characters in a refused name are escaped" 'evil\x1b[2J\x07link is a symbolic link' "$stub"
skipLog=$("$build/sfxbuild" --skip-special "$stub" "$work/bad-in" "$work/skip" 2>&1)
if [[ "$out$skipLog" != *$'\033'* && "$out$skipLog" != *$'\a'* && "$skipLog" == *'skipped '*'evil\x1b[2J\x07link'* ]]; then
  ok "control characters in a skipped name are escaped"
else
  fail "control characters reach the terminal: $(printf '%s\n%s' "$out" "$skipLog" | od -c | head -5)"
fi
rm "$work/bad-in/evil"* "$work/skip"
mkfifo "$work/bad-in/fifo"
refused "a FIFO is refused" "fifo is a FIFO" "$stub"
rm "$work/bad-in/fifo"
touch "$work/bad-in/$(printf 'n%.0s' $(seq 1 201))"
refused "a name over 200 bytes is refused" "at most 200 fit" "$stub"
rm "$work/bad-in/nnn"*
touch "$work/bad-in/$(printf 'bad\xff')"
refused "a name that is not UTF-8 is refused" "not UTF-8" "$stub"
rm "$work/bad-in/bad"*
touch "$work/bad-in/aux.txt"
if [ -f "$build/sfxstub64.exe" ]; then
  refused "a Windows device name is refused for the Windows stub" "reserved device name" "$build/sfxstub64.exe"
fi
"$build/sfxbuild" "$stub" "$work/bad-in" "$work/linux-aux" >/dev/null 2>&1 && ok "the Linux stub takes aux.txt" ||
  fail "the Linux stub refuses aux.txt"

# The builder's ratio against zip -9 on the same folder (reported, not asserted).
if command -v zip >/dev/null; then
  (cd "$work/in" && zip -qr9X "$work/zip9.zip" .)
  echo "note: folder archive $(unzip -Zt "$work/setup" | sed 's/^.*, //'); zip -9: $(unzip -Zt "$work/zip9.zip" | sed 's/^.*, //')"
fi
finish
