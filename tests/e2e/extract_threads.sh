#!/usr/bin/env bash
# Files finished on a second thread where the machine has two processors, on
# one thread where it has one (taskset): both runs make what unzip makes, and
# a disk that fills in the middle of many small files ends both runs the same
# way: the same message, exit 2, the same folders and whole files before it,
# and no temporary file left.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
need zip unzip taskset
[ "$(nproc)" -ge 2 ] || skip "one processor: the second thread is never used"

tree=$work/tree
make_tree "$tree"
# Many small files in many folders, names repeating from folder to folder.
for a in 1 2 3 4 5 6; do
  for b in 1 2 3 4; do
    mkdir -p "$tree/src/m$a/p$b"
    for i in 0 1 2 3 4; do
      seq "$a$b$i" 7 $((a * 400 + b * 90 + i * 31)) >"$tree/src/m$a/p$b/unit$i.c"
    done
  done
done
(cd "$tree" && zip -qr -X "$work/tree.zip" .)
make_sfx "$work/tree.zip" "$work/tree.sfx" || finish

run_sfx "$work/tree.sfx" "" -auto "$work/two"
[ "$rc" = 0 ] || fail "two processors: exit $rc: $out"
same_as_unzip "two processors" "$work/two" "$work/tree.zip"
out=$(cd "$work" && taskset -c 0 "$work/tree.sfx" -auto "$work/one" 2>&1 </dev/null)
rc=$?
[ "$rc" = 0 ] || fail "one processor: exit $rc: $out"
same_as_unzip "one processor" "$work/one" "$work/tree.zip"

# The disk fills part way through: every run, threads or not, stops at the
# same file with the same words.
mnt=$work/small
at_exit 'mountpoint -q "$mnt" && umount "$mnt"'
mkdir -p "$mnt"
if ! mount -t tmpfs -o size=256k tmpfs "$mnt" 2>/dev/null; then
  echo "skip part: cannot mount a small tmpfs"
  finish
fi
outcome() {  # DIR: exit code, message, the folders and the files that stand there
  echo "exit $rc"
  echo "$out" | sed "s|$1|DIR|g"
  (cd "$1" 2>/dev/null && find . -type d | sort | sed 's/^/folder /')
  (cd "$1" 2>/dev/null && find . -type f | sort | while read -r f; do
    if cmp -s "$f" "$tree/$f"; then echo "whole $f"; else echo "NOT WHOLE $f"; fi
  done)
}
run_sfx "$work/tree.sfx" "" -auto "$mnt/two"
two=$(outcome "$mnt/two")
rm -rf "${mnt:?}/two"
out=$(cd "$work" && taskset -c 0 "$work/tree.sfx" -auto "$mnt/one" 2>&1 </dev/null)
rc=$?
one=$(outcome "$mnt/one")
if [[ "$two" == "exit 2"*"Error writing to DIR/"*"Possible cause: disk full."* ]]; then
  ok "full disk: exit 2 and the file named"
else
  fail "full disk: $two"
fi
if [ "$two" = "$one" ]; then ok "full disk: as on one processor"; else fail "full disk differs: $(diff <(echo "$one") <(echo "$two") | head -20)"; fi
if [[ "$two" != *"NOT WHOLE"* && "$two" != *"~sfx"* ]]; then
  ok "full disk: only whole files, no temporary one"
else
  fail "full disk: $two"
fi
finish
