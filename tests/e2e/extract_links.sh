#!/usr/bin/env bash
# What already lies in the unzip folder cannot turn the Linux stub against its
# user: links, hard links, FIFOs and folders at the entry's name or at a folder
# level (answered Yes, No, or with the overwrite option), failed replacements
# that must keep the old file, unzip folders that do not fit, the private
# default folder, and control characters in names shown on the terminal.
. "$(dirname "$0")/lib/common.sh" "$@"
mnt=$work/small
at_exit 'mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"'
. "$src/tests/e2e/lib/extract_common.sh"

# run_sfx with a time limit: a run that blocks (a FIFO opened) fails.
run_limited() {
  local sfx=$1 input=$2
  shift 2
  # Not a pipe: a run that asks nothing may end before the input is written,
  # and the writer's SIGPIPE would stand for the run's exit code.
  out=$(cd "$work" && timeout 20 "$sfx" "$@" < <(printf '%s' "$input") 2>&1)
  rc=$?
}

# The state of a name without following it or opening a FIFO.
state() {
  local p=$1
  if [ -L "$p" ]; then echo "link $(readlink "$p")"
  elif [ -p "$p" ]; then echo fifo
  elif [ -d "$p" ]; then echo "folder $(ls -A "$p" | tr '\n' ' ')"
  elif [ -f "$p" ]; then echo "file $(md5sum <"$p")"
  else echo none; fi
}
outside_listing() { (cd "$work/outside" && find . -printf '%y %p %s %l\n' -exec sh -c '[ -f "$1" ] && [ ! -L "$1" ] && md5sum <"$1" || true' _ {} \; | sort); }

mkdir -p "$work/in/a"
printf 'the entry bytes\n' >"$work/in/x.txt"
cp "$work/in/x.txt" "$work/in/a/x.txt"
(cd "$work/in" && zip -qX "$work/final.zip" x.txt && zip -qX "$work/level.zip" a/x.txt)
for where in final level; do
  make_sfx "$work/$where.zip" "$work/$where.sfx" || finish
  make_sfx "$work/$where.zip" "$work/$where-option.sfx" --overwrite || finish
done

place() {  # place KIND PATH
  case $1 in
    nothing) ;;
    file) echo old >"$2" ;;
    hardlink) echo old >"$work/outside/other-name" && ln "$work/outside/other-name" "$2" ;;
    link_file) ln -s "$work/outside/victim" "$2" ;;
    dangling) ln -s "$work/outside/missing" "$2" ;;
    link_folder) ln -s "$work/outside" "$2" ;;
    fifo) mkfifo "$2" ;;
    folder) mkdir "$2" ;;
  esac
}

# kind where | outcome for Yes, No, the option: made (no question), asked
# (question, replaced), kept (question, left as it was), refused (exit 2; a
# folder at the final name is asked about first, and No skips the entry).
n=0
while read -r kind where yes no option; do
  for answer in yes no option; do
    eval "want=\$$answer"
    n=$((n + 1))
    name="$kind at the $where name, $answer"
    rm -rf "$work/outside" "$work/out"
    mkdir -p "$work/outside" "$work/out"
    echo victim >"$work/outside/victim"
    if [ "$where" = final ]; then at=$work/out/x.txt file=$work/out/x.txt; else at=$work/out/a file=$work/out/a/x.txt; fi
    place "$kind" "$at"
    before=$(outside_listing) was=$(state "$at")
    sfx=$work/$where.sfx
    [ "$answer" = option ] && sfx=$work/$where-option.sfx
    input=$([ "$answer" = no ] && echo n || echo y)
    run_limited "$sfx" "$input"$'\n' -auto "$work/out"
    [ "$before" = "$(outside_listing)" ] || fail "$name: something outside changed"
    case $want in
      made | asked)
        if [ "$rc" = 0 ] && [ ! -L "$file" ] && cmp -s "$file" "$work/in/x.txt"; then ok "$name"; else fail "$name: exit $rc, $(state "$file"): $out"; fi
        if [ $want = asked ] && [[ "$out" != *"already exists"* ]]; then fail "$name: no question"; fi
        if [ $want = made ] && [[ "$out" == *"already exists"* ]]; then fail "$name: a question"; fi ;;
      kept)
        if [ "$rc" = 0 ] && [ "$was" = "$(state "$at")" ] && [[ "$out" == *"already exists"* ]]; then ok "$name"; else fail "$name: exit $rc, $(state "$at"): $out"; fi ;;
      refused)
        if [ "$rc" = 2 ] && [ "$was" = "$(state "$at")" ]; then ok "$name"; else fail "$name: exit $rc, $(state "$at"): $out"; fi ;;
    esac
    if ls -A "$work/out" "$(dirname "$file")" 2>/dev/null | grep -q '~sfx'; then fail "$name: a temporary file was left"; fi
  done
done <<TABLE
nothing final made made made
file final asked kept made
hardlink final asked kept made
link_file final asked kept made
dangling final asked kept made
link_folder final asked kept made
fifo final asked kept made
folder final refused kept refused
nothing level made made made
folder level made made made
file level refused refused refused
link_folder level refused refused refused
dangling level refused refused refused
fifo level refused refused refused
TABLE
[ "$(cat "$work/outside/victim")" = victim ] || fail "the link's target changed"

# The unzip folder itself may be a link.
rm -rf "$work/real" "$work/via" && mkdir "$work/real" && ln -s "$work/real" "$work/via"
run_limited "$work/level.sfx" "" -auto "$work/via"
if [ "$rc" = 0 ] && cmp -s "$work/real/a/x.txt" "$work/in/a/x.txt"; then ok "the unzip folder may be a link"; else fail "unzip folder as a link: exit $rc: $out"; fi

# Failed replacements keep the old file byte for byte (and its other name).
expect_kept() {  # NAME FOLDER
  local name=$1 dir=$2
  if [ "$rc" = 2 ] && [ "$(cat "$dir/keep.bin")" = "old bytes" ] && [ "$(cat "$dir/other-name")" = "old bytes" ] &&
     [ -z "$(ls -A "$dir" | grep '~sfx')" ]; then ok "$name"; else fail "$name: exit $rc, $(ls -A "$dir"): $out"; fi
}
prepare_keep() {  # FOLDER
  rm -rf "$1" && mkdir -p "$1" && echo "old bytes" >"$1/other-name" && ln "$1/other-name" "$1/keep.bin"
}
mkdir -p "$work/keep-in"
head -c 3000000 /dev/urandom >"$work/keep-in/keep.bin"
(cd "$work/keep-in" && zip -qX -0 "$work/keep.zip" keep.bin)
make_sfx "$work/keep.zip" "$work/keep.sfx" || finish
make_sfx "$work/keep.zip" "$work/keep-option.sfx" --overwrite || finish
# Bad CRC: one byte of the stored data changed.
for v in keep keep-option; do
  python3 - "$work/$v.sfx" "$work/badcrc-$v.sfx" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.rfind(b"keep.bin", 0, data.rfind(b"PK\x01\x02")) + len("keep.bin") + 5000
data[at] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
  chmod +x "$work/badcrc-$v.sfx"
  prepare_keep "$work/k1"
  run_limited "$work/badcrc-$v.sfx" $'y\n' -auto "$work/k1"
  expect_kept "bad CRC ($v): the old file stays" "$work/k1"
done
[[ "$out" == *"Bad CRC"* ]] || fail "bad CRC message: $out"

# A wrong password that passes the one-byte check (found with Python's zipfile).
(cd "$work/keep-in" && zip -qX -P right "$work/enc.zip" keep.bin)
make_sfx "$work/enc.zip" "$work/enc.sfx" || finish
lucky=$(python3 - "$work/enc.zip" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in range(100000):
    pwd = ("wrong%d" % i).encode()
    try:
        z.open("keep.bin", pwd=pwd).close()
    except RuntimeError:
        continue
    except Exception:
        pass
    print(pwd.decode())
    break
PY
)
prepare_keep "$work/k2"
run_limited "$work/enc.sfx" "$lucky"$'\ny\n' -auto "$work/k2"
expect_kept "lucky wrong password ($lucky): the old file stays" "$work/k2"

# A full disk while the replacement is written.
mkdir -p "$mnt"
if mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null; then
  prepare_keep "$mnt/k3"
  run_limited "$work/keep.sfx" $'y\n' -auto "$mnt/k3"
  expect_kept "full disk: the old file stays" "$mnt/k3"
  [[ "$out" == *"Error writing to $mnt/k3/keep.bin"* ]] || fail "full disk message: $out"
  umount "$mnt"
else
  echo "skip full disk: cannot mount a small tmpfs"
fi

# A new file whose extraction fails is removed.
run_limited "$work/badcrc-keep.sfx" "" -auto "$work/k4"
if [ "$rc" = 2 ] && [ -z "$(ls -A "$work/k4")" ]; then ok "a failed new file is removed"; else fail "failed new file: $(ls -A "$work/k4")"; fi

# Unzip folders that do not fit are refused, never cut.
long=$work/$(printf 'd%.0s' $(seq 1 300))
run_limited "$work/final.sfx" "" -auto "$long"
expect_failure "a folder too long on the command line" 2 "The unzip folder is too long (at most 260 characters)"
[ ! -e "$work/x.txt" ] && [ ! -e "$long" ] || fail "something was written for the long folder"
# Typed at the form: refused with a message, the folder kept as it was.
run_limited "$work/final.sfx" "f $long"$'\nc\n'
expect_failure "a folder too long typed at the form" 0 "too long"
[ ! -e "$long" ] && [ ! -e "${long:0:260}" ] || fail "the typed folder was cut"
if "$build/sfxbuild" --folder "$(printf 'e%.0s' $(seq 1 261))" "$build/sfxstub" "$work/final.zip" "$work/no.sfx" >/dev/null 2>&1; then
  fail "the builder took a folder too long"
else
  ok "the builder refuses a folder too long"
fi

# The default folder on Linux is a new private folder of the run, shown.
mkdir -p "$work/tmp"
cp "$work/final.sfx" "$work/setup"
out=$(cd "$work" && env -u TMP -u TEMP TMPDIR="$work/tmp" ./setup -auto 2>&1 </dev/null)
rc=$?
made=$(ls -d "$work/tmp"/setup.* 2>/dev/null)
if [ "$rc" = 0 ] && [ -n "$made" ] && [ "$(stat -c %a "$made")" = 700 ] && [[ "$out" == *"Files unzipped to $made"* ]] &&
   cmp -s "$made/x.txt" "$work/in/x.txt"; then ok "the default folder is private, named after the program and shown"
else fail "private default folder: exit $rc, '$made': $out"; fi
# Unused (closed at the form), it goes again.
out=$(cd "$work" && printf 'c\n' | env -u TMP -u TEMP TMPDIR="$work/tmp" ./setup 2>&1)
[ "$(ls -d "$work/tmp"/setup.* | wc -l)" = 1 ] && ok "an unused private folder is removed" || fail "unused private folder left: $(ls "$work/tmp")"

# Control characters in a name reach the terminal escaped; the file keeps its name.
python3 - "$work/esc.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("e\x1b[2Kvil\r.txt", (2020, 1, 2, 3, 4, 6)), "x\n")
PY
if make_sfx "$work/esc.zip" "$work/esc.sfx"; then
  mkdir -p "$work/esc" && echo old >"$work/esc/e"$'\x1b'"[2Kvil"$'\r'".txt"
  run_limited "$work/esc.sfx" $'y\n' -auto "$work/esc"
  if [ "$rc" = 0 ] && [[ "$out" != *$'\x1b'* ]] && [[ "$out" != *$'\r'* ]] && [[ "$out" == *'e\x1b[2Kvil\x0d.txt already exists'* ]] &&
     [ "$(cat "$work/esc/e"$'\x1b'"[2Kvil"$'\r'".txt")" = x ]; then ok "control characters are shown escaped"
  else fail "escaped name: exit $rc: $(printf '%q' "$out")"; fi
fi
finish
