#!/usr/bin/env bash
# Entry names that point outside the unzip folder end the run with a message
# naming the entry, and nothing is written outside the folder.
. "$(dirname "$0")/lib/common.sh" "$@"
at_exit 'rm -rf /sfx-e2e-abs-$$'
. "$src/tests/e2e/lib/extract_common.sh"

# unsafe_sfx SFX NAME...: a self-extractor with a first harmless entry, then one
# entry per name. The builder refuses such names, so the archive is made with
# stand-ins of the same length that are then written over in the result.
unsafe_sfx() {
  local sfx=$1
  shift
  python3 - "$work/stand-in.zip" "$@" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("first.txt", "harmless\n")
    for i, name in enumerate(sys.argv[2:]):
        z.writestr(zipfile.ZipInfo(("Z%d" % i).ljust(len(name), "Z"), (2020, 1, 2, 3, 4, 6)), "evil\n")
PY
  make_sfx "$work/stand-in.zip" "$sfx" || return 1
  python3 - "$src/tests/e2e/lib" "$sfx" "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv.pop(1))
from sfxfile import MARKER
data = bytearray(open(sys.argv[1], "rb").read())
start = data.find(MARKER)
for i, name in enumerate(sys.argv[2:]):
    stand_in = ("Z%d" % i).ljust(len(name), "Z").encode()
    at = data.find(stand_in, start)
    while at >= 0:
        data[at:at + len(name)] = name.encode()
        at = data.find(stand_in, at)
open(sys.argv[1], "wb").write(data)
PY
}

mkdir -p "$work/a/b/c"
cd "$work/a/b/c"
i=0
while IFS= read -r name; do
  i=$((i + 1))
  unsafe_sfx "$work/u$i.sfx" "$name" || continue
  before=$(find "$work" /sfx-e2e-abs-$$ 2>/dev/null | sort)
  run_sfx "$work/u$i.sfx" "" -auto "$work/a/b/c/out$i"
  expect_failure "refused: $name" 2 "The entry \"$name\" points outside the unzip folder - unzip operation cancelled."
  after=$(find "$work" /sfx-e2e-abs-$$ 2>/dev/null | grep -v "^$work/a/b/c/out$i" | sort)
  if [ "$before" != "$after" ]; then fail "$name: something was written outside: $(diff <(echo "$before") <(echo "$after"))"; fi
  [ -f "$work/a/b/c/out$i/first.txt" ] || fail "$name: the entry before it was not kept"
  [ -z "$(grep -rl evil "$work/a/b/c/out$i" 2>/dev/null)" ] || fail "$name: the entry was written"
done <<LIST
../evil
../../../../../evil
sub/../../evil
..\\evil
//sfx-e2e-abs-$$/evil
C:x
C:/evil
LIST

# One leading separator is dropped: the entry lands inside the folder.
unsafe_sfx "$work/lead.sfx" "/sfx-e2e-abs-$$/inside.txt" && run_sfx "$work/lead.sfx" "" -auto "$work/lead"
if [ "$rc" = 0 ] && [ -f "$work/lead/sfx-e2e-abs-$$/inside.txt" ] && [ ! -e /sfx-e2e-abs-$$ ]; then
  ok "leading separator stays inside"
else
  fail "leading separator stays inside: exit $rc: $out"
fi

# Wildcards and backslashes are plain characters in a name or a folder test.
unsafe_sfx "$work/wild.sfx" 'star*.txt' 'q?.txt' 'dir\sub\x.txt' && mkdir -p "$work/wild" && echo keep >"$work/wild/starX.txt"
run_sfx "$work/wild.sfx" "" -auto "$work/wild"
if [ "$rc" = 0 ] && [ -f "$work/wild/star*.txt" ] && [ -f "$work/wild/q?.txt" ] && [ -f "$work/wild/dir/sub/x.txt" ] &&
  [ "$(cat "$work/wild/starX.txt")" = keep ]; then
  ok "wildcards are literal, backslashes separate"
else
  fail "wildcards are literal, backslashes separate: exit $rc: $out"
fi

finish
