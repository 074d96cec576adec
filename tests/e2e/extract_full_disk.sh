#!/usr/bin/env bash
# A full disk: the write error names the file, the run ends with exit 2, and
# the files before it stay.
. "$(dirname "$0")/lib/common.sh" "$@"
mnt=$work/small
at_exit 'mountpoint -q "$mnt" && umount "$mnt"'
. "$src/tests/e2e/lib/extract_common.sh"
mkdir -p "$mnt"
mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null || { echo "skip: cannot mount a small tmpfs"; exit 77; }

mkdir -p "$work/in"
echo "small first file" >"$work/in/a.txt"
head -c 3000000 /dev/urandom >"$work/in/b.bin"
(cd "$work/in" && zip -q -1 "$work/big.zip" a.txt b.bin)
make_sfx "$work/big.zip" "$work/big.sfx" || finish
run_sfx "$work/big.sfx" "" -auto "$mnt/out"
expect_failure "full disk" 2 "Error writing to $mnt/out/b.bin.  Possible cause: disk full."
if cmp -s "$mnt/out/a.txt" "$work/in/a.txt"; then ok "files before it stay"; else fail "files before it stay"; fi
finish
