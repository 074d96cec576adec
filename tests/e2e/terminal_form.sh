#!/usr/bin/env bash
# The Linux stub's terminal form as a user drives it: commands and answers on
# standard input, -auto with a folder, -info, and a pseudo-terminal for the
# password without echo and the abort question. Extracted trees are compared
# with what unzip makes of the same archive (names, bytes, modification times).
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/damage.sh"
need zip unzip
n=0

# Sample content: text, a binary, an empty file, a nested folder.
mkdir -p "$work/in/sub/deeper"
seq 1 20000 >"$work/in/numbers.txt"
head -c 70000 /dev/urandom >"$work/in/sub/random.bin"
: >"$work/in/sub/deeper/empty"
touch -d '2001-02-03 04:05:06' "$work/in/numbers.txt"
# -X: no extended timestamps, so that unzip sets the same MS-DOS times as the stub.
(cd "$work/in" && zip -qrX -9 ../plain.zip . && refusing ../locked.zip wrong zip -qrX -P s3cret ../locked.zip .) || exit 1
for name in plain locked; do
  "$build/sfxbuild" --info "Terminal sample" "$build/sfxstub" "$work/$name.zip" "$work/$name.sfx" >/dev/null ||
    { echo "sfxbuild failed for $name"; exit 1; }
  unzip -q -P s3cret "$work/$name.zip" -d "$work/ref-$name"
done

# Files with size and modification time, for comparing trees.
sizes_and_times() { (cd "$1" && find . -type f -printf '%P %s %T@\n' | sort); }
same_as_ref() {  # same_as_ref NAME REF DIR
  if ! diff -r "$2" "$3" >/dev/null 2>&1; then fail "$1: contents differ from unzip"; return 1; fi
  if [ "$(sizes_and_times "$2")" != "$(sizes_and_times "$3")" ]; then fail "$1: sizes or times differ from unzip"; return 1; fi
  return 0
}

# run NAME EXPECTED_EXIT INPUT FILE ARGS...: output in $out
run() {
  local name=$1 code=$2 input=$3 file=$4
  shift 4
  out=$(cd "$work" && printf '%b' "$input" | "$file" "$@" 2>&1)
  local rc=$?
  if [ "$rc" != "$code" ]; then fail "$name: exit $rc, expected $code; output: $out"; return 1; fi
  return 0
}
has() {  # has NAME TEXT: $out contains TEXT
  if [[ "$out" != *"$2"* ]]; then fail "$1: output lacks '$2': $out"; return 1; fi
  return 0
}

# --- the interactive form ---------------------------------------------------------
dir=$work/form1
run "unzip from the form" 0 "f $dir\nu\nc\n" "$work/plain.sfx" &&
  has "form shows its caption" "[Fennex Self-Extractor - plain.sfx]" &&
  has "form shows the intro" "To unzip all files in plain.sfx to the specified folder press the Unzip button." &&
  has "form lists the commands" "(u) Unzip, (c) Close, (a) About, (h) Help" &&
  has "result box" "3 file(s) unzipped successfully" &&
  same_as_ref "unzip from the form" "$work/ref-plain" "$dir" && ok "unzip from the form"

dir=$work/form2
run "empty lines press the default button" 0 "f $dir\n\n\n" "$work/plain.sfx" &&
  has "Close is the default after Unzip" "[Close]:" &&
  same_as_ref "default buttons" "$work/ref-plain" "$dir" && ok "empty lines press Unzip, then Close"

run "empty folder is refused" 0 "f\n\nu\nc\n" "$work/plain.sfx" &&
  has "empty folder" "No folder specified." && ok "empty folder is refused and the form stays"

run "help and about" 0 "h\na\n" "$work/plain.sfx" &&
  has "help text" "To unzip all files in plain.sfx press the \"Unzip\" button." &&
  [[ "$out" == *"[Fennex Self-Extractor]"* ]] && ok "help and about show their texts"

run "end of input closes" 0 "" "$work/plain.sfx" && has "form before the end" "(u) Unzip" && ok "end of input closes"

# A second run into the same folder: the overwrite question, or the option.
dir=$work/form1
run "overwrite option skips the question" 0 "f $dir\no\nu\nc\n" "$work/plain.sfx" &&
  [[ "$out" != *"already exists"* ]] && has "option shown checked" "[x] Overwrite files without prompting" &&
  ok "overwrite option skips the question"
run "overwrite question answered Yes" 0 "f $dir\nu\ny\ny\ny\nc\n" "$work/plain.sfx" &&
  has "question" "already exists.  Overwrite file?" && same_as_ref "overwrite" "$work/ref-plain" "$dir" &&
  ok "overwrite question answered Yes"
run "Cancel at the overwrite question stops" 1 "f $dir\nu\nc\n" "$work/plain.sfx" &&
  has "question" "(y) Yes, (n) No, (c) Cancel" && ok "Cancel at the overwrite question exits 1"

# --- unattended ---------------------------------------------------------------------
dir=$work/auto1
run "-auto" 0 "" "$work/plain.sfx" -auto "$dir" && [ -z "$out" ] &&
  same_as_ref "-auto" "$work/ref-plain" "$dir" && ok "-auto extracts quietly and exits 0"

dir=$work/auto2
run "-auto with a password" 0 "s3cret\n" "$work/locked.sfx" -auto "$dir" &&
  has "password prompt" "This self-extracting Zip file is password protected." &&
  [[ "$out" != *"s3cret"* ]] && same_as_ref "-auto with a password" "$work/ref-locked" "$dir" &&
  ok "-auto asks the password and extracts"

run "wrong password" 2 "\n\nwrong\n" "$work/locked.sfx" -auto "$work/auto3" &&
  has "wrong password" "Incorrect password specified" && ok "a wrong password ends with its message and exit 2"

run "-auto, no password at the end of input" 1 "" "$work/locked.sfx" -auto "$work/auto4" &&
  has "password prompt" "password protected" && [[ "$out" != *"(u) Unzip"* ]] && [ ! -e "$work/auto4" ] &&
  ok "-auto with no password given stops with exit 1 and unzips nothing"

run "too long a folder is refused" 0 "f $work/$(printf 'd%.0s' {1..300})\nc\n" "$work/plain.sfx" &&
  has "refused" "The folder name is too long" && [[ "$out" != *"folder: $work/ddd"* ]] &&
  ok "a folder too long for the field is refused, not cut"

# Closed standard descriptors: each gets /dev/null, never the stub's own file
# (whose bytes the form would read as commands, or which output would overwrite).
cp "$work/plain.sfx" "$work/closed.sfx"
for closed in "<&-" ">&-" "2>&-"; do
  dir=$work/closed$((++n))
  out=$(cd "$work" && eval "\"\$work/closed.sfx\" -auto \"\$dir\" $closed" 2>&1)
  rc=$?
  if [ $rc = 0 ] && cmp -s "$work/plain.sfx" "$work/closed.sfx" && same_as_ref "$closed" "$work/ref-plain" "$dir"; then
    ok "-auto with $closed: exit 0, the self-extractor untouched"
  else
    fail "-auto with $closed (exit $rc): $out"
  fi
done
out=$(cd "$work" && "$work/closed.sfx" <&- 2>&1)
rc=$?
if [ $rc = 0 ] && [[ "$out" == *"(u) Unzip"* ]] && [[ "$out" != *"Unknown command"* ]]; then
  ok "the form with standard input closed reads an empty input and closes"
else
  fail "form with standard input closed (exit $rc): $(head -c 600 <<<"$out")"
fi

cp "$work/plain.sfx" "$work/damaged.sfx"
damage_entry_data "$work/damaged.sfx" numbers.txt
run "damaged data" 2 "" "$work/damaged.sfx" -auto "$work/auto5" &&
  { [[ "$out" == *"Bad CRC"* || "$out" == *"its compressed data is invalid"* ]] || { fail "damaged data: no damage named: $out"; false; }; } &&
  ok "damaged entry data ends with exit 2"

run "-info" 0 "" "$work/plain.sfx" -info && has "-info" "Terminal sample" && ok "-info shows the info text"

# --- on a terminal -------------------------------------------------------------------
# A pseudo-terminal driven by events (no timing): the driver waits for a text,
# then types.
drive() {  # drive SCRIPT FILE ARGS...: prints the transcript, exits with the program's code
  python3 - "$@" <<'PY'
import os, pty, select, signal, sys, time
steps = [s.split('=>', 1) for s in sys.argv[1].split('||') if s]
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
seen, transcript, deadline = b'', b'', time.time() + 120
def wait_for(text):
    global seen, transcript
    while text.encode() not in seen:
        if time.time() > deadline: raise SystemExit('timeout waiting for %r' % text)
        r, _, _ = select.select([fd], [], [], 1)
        if r:
            try: chunk = os.read(fd, 4096)
            except OSError: raise SystemExit('program ended before %r' % text)
            if not chunk: raise SystemExit('program ended before %r' % text)
            seen += chunk
            transcript += chunk
    seen = seen[seen.index(text.encode()) + len(text):]
for want, typed in steps:
    wait_for(want)
    os.write(fd, typed.encode().decode('unicode_escape').encode('latin-1'))
while True:
    try: chunk = os.read(fd, 4096)
    except OSError: break
    if not chunk: break
    transcript += chunk
import termios
lflag = termios.tcgetattr(fd)[3]
restored = (lflag & termios.ECHO) and (lflag & termios.ICANON)
_, status = os.waitpid(pid, 0)
sys.stdout.write(transcript.decode('latin-1'))
sys.stdout.write('\n[terminal %s]\n' % ('restored' if restored else 'left changed'))
sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))
PY
}

big=$work/big
mkdir -p "$big" && head -c 20000000 /dev/urandom >"$big/big.bin" && seq 1 400000 >"$big/text.txt"
(cd "$big" && zip -qX -1 ../big.zip big.bin text.txt)
unzip -q "$work/big.zip" -d "$work/ref-big"
"$build/sfxbuild" "$build/sfxstub" "$work/big.zip" "$work/big.sfx" >/dev/null

dir=$work/tty1
out=$(drive "[Unzip]: =>f $dir\n||[Unzip]: =>u\n||end of input cancels): =>s3cret\n||[Close]: =>c\n" \
  "$work/locked.sfx" 2>&1)
rc=$?
if [ $rc = 0 ] && [[ "$out" != *"s3cret"* ]] && same_as_ref "tty" "$work/ref-locked" "$dir"; then
  ok "on a terminal the password is read without echo"
else
  fail "terminal password (exit $rc): $out"
fi

# Ctrl-C where nothing runs, at the form and at the password prompt: the user
# stopped the program (exit 1, not the signal), the terminal as it was.
for steps in "[Unzip]: =>\x03" "[Unzip]: =>f $work/ctrlc\n||[Unzip]: =>u\n||end of input cancels): =>\x03"; do
  at=${steps##*||}
  at=${at%=>*}
  out=$(drive "$steps" "$work/locked.sfx" 2>&1)
  rc=$?
  if [ $rc = 1 ] && [[ "$out" == *"[terminal restored]"* ]] && [ ! -e "$work/ctrlc/numbers.txt" ]; then
    ok "Ctrl-C at \"$at\" exits 1 with the terminal restored"
  else
    fail "Ctrl-C at \"$at\" (exit $rc): $out"
  fi
done

# A key typed ahead of the run is seen at its first pump: the abort question.
out=$(drive "[Unzip]: =>f $work/tty2\n||[Unzip]: =>u\nx||Abort unzip operation?=>||[No]: =>y\n" "$work/big.sfx" 2>&1)
rc=$?
if [ $rc = 1 ] && [[ "$out" == *"Abort unzip operation?"* ]]; then
  ok "a key press during the run asks to abort; Yes exits 1"
else
  fail "key press abort (exit $rc): $out"
fi

out=$(drive "[Unzip]: =>f $work/tty3\n||[Unzip]: =>u\nx||[No]: =>n\n||[Close]: =>c\n" "$work/big.sfx" 2>&1)
rc=$?
if [ $rc = 0 ] && [[ "$out" == *"% Unzipping"* ]] && same_as_ref "abort No" "$work/ref-big" "$work/tty3"; then
  ok "No at the abort question goes on; progress line drawn"
else
  fail "abort answered No (exit $rc): $out"
fi

# Ctrl-C during a run. Ctrl-S is typed with the Unzip command, so the run's
# first progress line waits in its write until Ctrl-Q: the interrupt comes in
# the middle of the run, with no timing involved.
mkdir -p "$work/fifo-in"
head -c 3000000 /dev/urandom >"$work/fifo-in/stream.bin"
(cd "$work/fifo-in" && zip -qX -1 ../fifo.zip stream.bin)
"$build/sfxbuild" "$build/sfxstub" "$work/fifo.zip" "$work/fifo.sfx" >/dev/null
interrupt() {  # interrupt FOLDER COUNT ANSWER: prints the transcript; exit code, or 128+signal
  python3 - "$work/fifo.sfx" "$@" <<'PY'
import os, pty, select, signal, sys, time
stub, folder, count, answer = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
os.makedirs(folder, exist_ok=True)
pid, fd = pty.fork()
if pid == 0:
    os.execv(stub, [stub])
transcript, seen, deadline = b'', b'', time.time() + 120
def step(wait=1.0):
    global transcript, seen
    r, _, _ = select.select([fd], [], [], wait)
    if fd in r:
        try: chunk = os.read(fd, 4096)
        except OSError: chunk = b''
        if not chunk: return False
        transcript += chunk
        seen += chunk
    return True
def wait_for(text):
    global seen
    while text.encode() not in seen:
        if time.time() > deadline or not step(): raise SystemExit('no %r in %r' % (text, transcript))
    seen = seen[seen.index(text.encode()) + len(text):]
def blocked_in_write():
    try:
        with open('/proc/%d/syscall' % pid) as f: return f.read().split()[0] == '1'
    except (OSError, IndexError): return False
for typed in ('f %s\n' % folder, 'o\n', 'u\n\x13'):
    wait_for('[Unzip]: ')
    os.write(fd, typed.encode())
# Output stopped, the stub waits in the write of its first progress line.
until = time.time() + 10
while not blocked_in_write() and time.time() < until: time.sleep(0.05)
# SIGINT as Ctrl-C sends it, but sent directly: a typed Ctrl-C would start the
# output again.
for _ in range(count): os.kill(pid, signal.SIGINT); time.sleep(0.2)
os.write(fd, b'\x11')
if answer:
    wait_for('Abort unzip operation?'); wait_for('[No]: ')
    os.write(fd, (answer + '\n').encode())
    if answer == 'n': wait_for('[Close]: '); os.write(fd, b'c\n')
while step():
    if time.time() > deadline:
        os.kill(pid, 9)
        raise SystemExit('still running: %r' % transcript)
_, status = os.waitpid(pid, 0)
sys.stdout.write(transcript.decode('latin-1'))
sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))
PY
}
out=$(interrupt "$work/int1" 1 y 2>&1)
rc=$?
if [ $rc = 1 ] && [[ "$out" == *"Abort unzip operation?"* ]]; then
  ok "Ctrl-C during a run asks to abort; Yes exits 1"
else
  fail "Ctrl-C abort (exit $rc): $out"
fi
out=$(interrupt "$work/int2" 1 n 2>&1)
rc=$?
if [ $rc = 0 ] && [[ "$out" == *"1 file(s) unzipped successfully"* ]]; then
  ok "Ctrl-C during a run, No at the question: the run goes on"
else
  fail "Ctrl-C answered No (exit $rc): $out"
fi
out=$(interrupt "$work/int3" 2 "" 2>&1)
rc=$?
# Not by the signal itself: the run stops at its next pump and removes the
# file it was writing.
if [ $rc = 1 ] && [[ "$out" == *"Stopped by SIGINT."* ]] && [ ! -e "$work/int3/stream.bin" ] &&
  [ -z "$(ls -A "$work/int3")" ]; then
  ok "a second Ctrl-C before the run sees the first stops the run, its file removed"
else
  fail "double Ctrl-C (exit $rc): $out"
fi

finish
