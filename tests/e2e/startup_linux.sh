#!/usr/bin/env bash
# Start-up of the Linux stub as a user meets it: a self-extractor made by
# sfxbuild from an Info-ZIP archive, intact and damaged in each region.
. "$(dirname "$0")/lib/common.sh" "$@"
lib=$src/tests/e2e/lib
corrupt="Fennex Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"
damaged="Zip file is damaged, truncated, or has been changed since it was created."

mkdir -p "$work/in/sub" && echo "first file" >"$work/in/a.txt" && head -c 5000 /dev/urandom >"$work/in/sub/b.bin"
(cd "$work/in" && zip -qr ../in.zip .)
"$build/sfxbuild" --info "Sample info text" "$build/sfxstub" "$work/in.zip" "$work/good.sfx" >/dev/null || exit 1

# expect NAME EXPECTED_EXIT EXPECTED_TEXT(or -) FILE ARGS...
expect() {
  local name=$1 code=$2 text=$3 file=$4
  shift 4
  local out rc
  out=$(cd "$work" && "$file" "$@" </dev/null 2>&1)
  rc=$?
  if [ "$rc" != "$code" ]; then
    fail "$name: exit $rc, expected $code; output: $out"; return
  fi
  if [ "$text" != "-" ] && [[ "$out" != *"$text"* ]]; then
    fail "$name: output lacks '$text': $out"; return
  fi
  if [ "$text" = "-" ] && [[ "$out" == *"header corrupt"* || "$out" == *"damaged"* ]]; then
    fail "$name: unexpected failure text: $out"; return
  fi
  ok "$name"
}

variant() {  # variant NAME COMMAND ARGS...: a copy of the good file, changed
  cp "$work/good.sfx" "$work/$1.sfx"
  local name=$1
  shift
  python3 "$lib/sfxfile.py" "$1" "$work/$name.sfx" "${@:2}"
}

expect "intact file starts and exits cleanly" 0 - "$work/good.sfx"
expect "-info prints the info text" 0 "Sample info text" "$work/good.sfx" -info

settings=$(python3 "$lib/sfxfile.py" get "$work/good.sfx" settings)
text=$(python3 "$lib/sfxfile.py" get "$work/good.sfx" textOffset)
archive=$(python3 "$lib/sfxfile.py" get "$work/good.sfx" archiveOffset)
enddir=$(python3 "$lib/sfxfile.py" get "$work/good.sfx" endDirOffset)

# The first place whose byte start-up does not run before the check (a
# signal's exit code, 128 and up, says it did).
for at in $(python3 "$lib/sfxfile.py" get "$work/good.sfx" codes); do
  variant code flip "$at"
  (cd "$work" && "$work/code.sfx" </dev/null >/dev/null 2>&1)
  [ $? -lt 128 ] && break
done
expect "byte flipped in the code" 2 "$corrupt" "$work/code.sfx"
variant settings flip $((settings + 35))
expect "byte flipped in the settings block" 2 "$corrupt" "$work/settings.sfx"
variant textblock flip $((text + 3))
expect "byte flipped in the text block" 2 "$corrupt" "$work/textblock.sfx" -info
variant archive flip $((archive + 40))
expect "byte flipped in the archive passes the self-check" 0 "Sample info text" "$work/archive.sfx" -info
variant incomplete set complete 0
expect "incomplete file" 2 "This is an incomplete self-extractor;" "$work/incomplete.sfx"
expect "-info works on an incomplete file" 0 "Sample info text" "$work/incomplete.sfx" -info
variant entry set entryPoint 0x12345
expect "changed entry point" 2 "$damaged" "$work/entry.sfx"
variant cut truncate $((enddir + 2))
expect "cut before its end record" 2 "$damaged" "$work/cut.sfx"

finish
