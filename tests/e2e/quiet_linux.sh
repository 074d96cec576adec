#!/usr/bin/env bash
# Scripted use of the Linux stub, standard input closed: -quiet never waits
# (a damaged archive, an existing file, an encrypted archive, a builder's
# question, a full disk, a folder it cannot make), its texts go to standard
# error, it ends 0 or 2 (1 only for a signal); -test checks every entry and
# writes nothing, -test -quiet says nothing.
. "$(dirname "$0")/lib/common.sh" "$@"
mnt=$work/small
at_exit 'mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"'
. "$src/tests/e2e/lib/extract_common.sh"
. "$src/tests/e2e/lib/damage.sh"
need zip

# quiet SFX ARGS...: runs with standard input closed and a bound of 60 s (a
# run that waited for input would be killed: exit 124); sets out (standard
# error; standard output must stay empty) and rc.
quiet() {
  local sfx=$1
  shift
  out=$(cd "$work" && timeout -k 5 60 "${runner[@]}" "$sfx" "$@" <&- 2>&1 >"$work/stdout")
  rc=$?
  [ -s "$work/stdout" ] && fail "$sfx $*: wrote to standard output: $(head -3 "$work/stdout")"
}
# expect NAME EXIT TEXT...: the last run ended with EXIT and said each TEXT
# ("" for none: said nothing at all).
expect() {
  local name=$1 code=$2 text
  shift 2
  if [ "$rc" != "$code" ]; then fail "$name: exit $rc, expected $code; said: $out"; return; fi
  for text in "$@"; do
    if [ -z "$text" ] && [ -n "$out" ]; then fail "$name: said: $out"; return; fi
    if [[ "$out" != *"$text"* ]]; then fail "$name: lacks '$text': $out"; return; fi
  done
  ok "$name"
}
no_temporary() {  # no_temporary NAME FOLDER: nothing of a run's temporary files stays
  if [ -n "$(find "$2" -name '~sfx*' 2>/dev/null)" ]; then fail "$1: left $(find "$2" -name '~sfx*')"; else ok "$1: nothing temporary left"; fi
}

mkdir -p "$work/in/sub"
echo "first entry" >"$work/in/a.txt"
seq 1 40000 >"$work/in/sub/b.txt"
echo secret >"$work/pw"
echo wrong >"$work/pw-wrong"
touch -d @1600000000 "$work/in/a.txt" "$work/in/sub/b.txt"  # an even second, as a ZIP holds it
(cd "$work/in" && zip -qr "$work/plain.zip" . && refusing "$work/enc.zip" wrong zip -qr -P secret "$work/enc.zip" .) || exit 1
make_sfx "$work/plain.zip" "$work/plain.sfx" || finish
make_sfx "$work/plain.zip" "$work/overwrite.sfx" --overwrite || finish
make_sfx "$work/enc.zip" "$work/enc.sfx" || finish
make_sfx "$work/plain.zip" "$work/ask.sfx" --prompt "Install the sample?" --prompt-yesno || finish
make_sfx "$work/plain.zip" "$work/ask-auto.sfx" --prompt "Install the sample?" --prompt-yesno --auto || finish
cp "$work/plain.sfx" "$work/damaged.sfx"
damage_entry_data "$work/damaged.sfx" sub/b.txt
cp "$work/plain.sfx" "$work/header.sfx"
# A reserved byte of the settings block: the self-check fails before anything else.
settings=$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from sfxfile import MARKER
print(open(sys.argv[2], "rb").read().find(MARKER))' "$src/tests/e2e/lib" "$work/plain.sfx")
python3 "$src/tests/e2e/lib/sfxfile.py" flip "$work/header.sfx" $((settings + 35))

# --- -quiet ----------------------------------------------------------------------
quiet "$work/plain.sfx" -quiet "$work/out"
expect "good archive" 0 ""
same_as_unzip "good archive: the files" "$work/out" "$work/plain.zip"

echo old >"$work/out/a.txt"
quiet "$work/plain.sfx" -QUIET "$work/out"
expect "existing file: skipped, said so" 0 "$work/out/a.txt already exists" "answered No"
[ "$(cat "$work/out/a.txt")" = old ] && ok "existing file: kept" || fail "existing file: changed"
quiet "$work/overwrite.sfx" -quiet "$work/out"
expect "existing file, builder's overwrite flag" 0 ""
same_as_unzip "existing file, builder's overwrite flag: replaced" "$work/out" "$work/plain.zip"

quiet "$work/damaged.sfx" -quiet "$work/out-damaged"
expect "damaged entry" 2 "sub/b.txt"
[ -e "$work/out-damaged/sub/b.txt" ] && fail "damaged entry: its file stays" || ok "damaged entry: no file for it"
no_temporary "damaged entry" "$work/out-damaged"
quiet "$work/header.sfx" -quiet "$work/out-header"
expect "damaged self-extractor" 2 "header corrupt"
[ -e "$work/out-header" ] && fail "damaged self-extractor: made its folder" || ok "damaged self-extractor: made nothing"

quiet "$work/enc.sfx" -quiet "$work/out-enc"
expect "encrypted, no password" 2 "No password specified"
[ -e "$work/out-enc" ] && fail "encrypted, no password: made its folder" || ok "encrypted, no password: made nothing"
quiet "$work/enc.sfx" -quiet -password-file "$work/pw-wrong" "$work/out-enc"
expect "encrypted, wrong password" 2 "Incorrect password specified"
quiet "$work/enc.sfx" -quiet -password-file "$work/pw" "$work/out-enc"
expect "encrypted, password file" 0 ""
same_as_unzip "encrypted, password file: the files" "$work/out-enc" "$work/enc.zip" -P secret
quiet "$work/enc.sfx" -quiet -password-file "$work/missing" "$work/out-enc2"
expect "password file missing" 2 "The password file cannot be read: $work/missing"

quiet "$work/ask.sfx" -quiet "$work/out-ask"
expect "builder's question, unattended runs not allowed" 2 "did not allow unattended runs" "Install the sample?"
[ -e "$work/out-ask" ] && fail "builder's question: made its folder" || ok "builder's question: made nothing"
quiet "$work/ask-auto.sfx" -quiet "$work/out-ask"
expect "builder's question, unattended runs allowed" 0 ""
same_as_unzip "builder's question, unattended runs allowed: the files" "$work/out-ask" "$work/plain.zip"

touch "$work/a-file"
quiet "$work/plain.sfx" -quiet "$work/a-file/out"
expect "a folder that cannot be made" 2 "$work/a-file"
quiet "$work/plain.sfx" -quiet -nonsense "$work/out"
expect "unknown option" 2 "Unknown option: -nonsense"

# No folder: the private folder of the run, named on standard error.
quiet "$work/plain.sfx" -quiet
expect "default folder: named" 0 "Files unzipped to "
made=${out#*Files unzipped to }
made=${made%%$'\n'*}
[ -f "$made/sub/b.txt" ] && ok "default folder: holds the files" || fail "default folder: $made"
rm -rf "$made"

mkdir -p "$mnt"
if mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null; then
  head -c 3000000 /dev/urandom >"$work/big.bin"
  (cd "$work" && zip -q -1 "$work/big.zip" big.bin)
  make_sfx "$work/big.zip" "$work/big.sfx" || finish
  quiet "$work/big.sfx" -quiet "$mnt/out"
  expect "full disk" 2 "Error writing to $mnt/out/big.bin"
  no_temporary "full disk" "$mnt"
  umount "$mnt"
else
  echo "note: no small tmpfs here, the full disk is left out"
fi

# --- -test: nothing is written, anywhere near -----------------------------------
snapshot() { listing "$work" | grep -v '^f stdout '; }
test_case() {  # test_case NAME EXIT SFX ARGS... -- TEXT...
  local name=$1 code=$2 sfx=$3 before
  shift 3
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  before=$(snapshot)
  quiet "$sfx" "${args[@]}"
  expect "$name" "$code" "$@"
  [ "$(snapshot)" = "$before" ] && ok "$name: nothing written" || fail "$name: the folder changed"
}
test_case "test, good" 0 "$work/plain.sfx" -test -- "2 file(s) tested: no errors."
test_case "test, damaged" 2 "$work/damaged.sfx" -test -- "sub/b.txt" "Test failed at sub/b.txt."
test_case "test, encrypted, no input for the prompt" 2 "$work/enc.sfx" -test -- "password protected" "No password given"
test_case "test, encrypted, password file" 0 "$work/enc.sfx" -test -password-file "$work/pw" -- "2 file(s) tested: no errors."
test_case "test, encrypted, wrong password" 2 "$work/enc.sfx" -test -password-file "$work/pw-wrong" -- "Incorrect password"
test_case "test quiet, good" 0 "$work/plain.sfx" -test -quiet -- ""
test_case "test quiet, damaged" 2 "$work/damaged.sfx" -test -quiet -- ""
test_case "test quiet, encrypted" 2 "$work/enc.sfx" -quiet -test -- ""
test_case "test quiet, damaged self-extractor" 2 "$work/header.sfx" -test -quiet -- ""

# --- a signal still stops a quiet run (exit 1, the file being written removed) ----
head -c 60000000 /dev/urandom >"$work/huge.bin"
(cd "$work" && zip -q -0 "$work/huge.zip" huge.bin)
make_sfx "$work/huge.zip" "$work/huge.sfx" || finish
rm -f "$work/huge.bin"
python3 - "$work/huge.sfx" "$work/out-huge" "${runner[@]}" >"$work/signal.txt" 2>&1 <<'PY'
import os, signal, subprocess, sys, time
sfx, folder, runner = sys.argv[1], sys.argv[2], sys.argv[3:]
proc = subprocess.Popen(runner + [sfx, '-quiet', folder], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
deadline = time.time() + 60
def largest():
    sizes = []
    for n in (os.listdir(folder) if os.path.isdir(folder) else []):
        try: sizes.append(os.lstat(os.path.join(folder, n)).st_size)
        except FileNotFoundError: pass
    return max(sizes, default=0)
while largest() < 4 << 20:
    if time.time() > deadline or proc.poll() is not None:
        proc.kill(); sys.exit('no output grew')
    time.sleep(0.01)
os.kill(proc.pid, signal.SIGSTOP)
if largest() >= 60000000: sys.exit('the entry was complete before the signal')
os.kill(proc.pid, signal.SIGTERM)
os.kill(proc.pid, signal.SIGCONT)
_, err = proc.communicate(timeout=60)
sys.stdout.write(err.decode('latin-1'))
print('exit %d' % proc.returncode)
PY
if grep -q "exit 1" "$work/signal.txt" && grep -q "Stopped by SIGTERM" "$work/signal.txt"; then
  ok "signal: stopped, exit 1"
else
  fail "signal: $(cat "$work/signal.txt")"
fi
if [ -z "$(ls -A "$work/out-huge" 2>/dev/null)" ]; then ok "signal: nothing left"; else fail "signal: left $(ls -A "$work/out-huge")"; fi
finish
