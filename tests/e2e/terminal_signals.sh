#!/usr/bin/env bash
# The Linux stub ended from outside, and fed input without end. SIGTERM, SIGHUP
# and SIGINT (where SIGINT does not ask the abort question: input not a
# terminal) stop the run at its next safe point with exit 1: no half file at an
# entry's final name, no temporary file left, a file being replaced kept as it
# was. The signal comes at a state the driver waits for: the stub is frozen
# (SIGSTOP) once its output has grown, found still in the middle of the entry,
# signalled, and let go (SIGCONT); or it waits at a question or the form. The
# input cases: lines without end (/dev/zero) are refused, end of input at the
# folder or password prompt goes back to the form once, long passwords are
# held whole.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/damage.sh"
need zip unzip

# A small file first (extracted whole before the signal), then a large one.
big_size=200000000
mkdir -p "$work/in"
echo "first entry" >"$work/in/a.txt"
head -c $big_size /dev/zero >"$work/in/big.bin"
(cd "$work/in" && zip -qX -0 ../big.zip a.txt big.bin)
rm -rf "$work/in"
"$build/sfxbuild" --overwrite "$build/sfxstub" "$work/big.zip" "$work/big.sfx" >/dev/null || { echo "sfxbuild failed"; exit 1; }

mkdir -p "$work/in"
seq 1 20000 >"$work/in/numbers.txt"
echo "small" >"$work/in/small.txt"
password=$(printf 'k%.0s' $(seq 1 300))
(cd "$work/in" && zip -qX ../plain.zip numbers.txt small.txt && zip -qX -P s3cret ../locked.zip numbers.txt small.txt &&
  zip -qX -P "$password" ../long.zip numbers.txt small.txt)
rm -rf "$work/in"
unzip -q "$work/plain.zip" -d "$work/ref"
for name in plain locked long; do
  "$build/sfxbuild" "$build/sfxstub" "$work/$name.zip" "$work/$name.sfx" >/dev/null || { echo "sfxbuild failed"; exit 1; }
done

# drive.py: runs the stub with standard input a pseudo-terminal ("tty"), a
# pipe held open ("pipe"), or a file ("/dev/null", "/dev/zero"), and follows
# steps: "text=>TYPED" waits for text on its output and types; "text=>!SIG"
# waits for text and sends the signal; "grown=>SIG" waits until a file in the
# folder given by GROWN_DIR holds 4 MB, freezes the stub, checks it is still
# in the middle of the entry (below GROWN_FULL bytes), and sends SIG. Prints the output, then "[terminal restored]" for a
# terminal whose modes are back; exits with the stub's exit code.
cat >"$work/drive.py" <<'PY'
import os, pty, select, signal, subprocess, sys, termios, time
stdin_kind, script = sys.argv[1], sys.argv[2]
argv = sys.argv[3:]
steps = [s.split('=>', 1) for s in script.split('||') if s]
deadline = time.time() + 120
master = None
if stdin_kind == 'tty':
    pid, master = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    out_fd = master
else:
    r, w = os.pipe()
    stdin = subprocess.PIPE if stdin_kind == 'pipe' else open(stdin_kind, 'rb')
    proc = subprocess.Popen(argv, stdin=stdin, stdout=w, stderr=w)
    os.close(w)
    pid, out_fd = proc.pid, r
seen, transcript = b'', b''
def pump(wait):
    global seen, transcript
    ready, _, _ = select.select([out_fd], [], [], wait)
    if not ready: return True
    try: chunk = os.read(out_fd, 65536)
    except OSError: chunk = b''
    if not chunk: return False
    seen += chunk
    transcript += chunk
    return True
def fail(why):
    try: os.kill(pid, signal.SIGKILL)
    except OSError: pass
    sys.stdout.write(transcript.decode('latin-1'))
    raise SystemExit('driver: ' + why)
def wait_for(text):
    global seen
    while text.encode() not in seen:
        if time.time() > deadline or not pump(0.5): fail('no %r' % text)
    seen = seen[seen.index(text.encode()) + len(text):]
def largest(folder):
    # Names may come and go while the stub runs (a temporary file renamed).
    sizes = []
    for n in (os.listdir(folder) if os.path.isdir(folder) else []):
        try: sizes.append(os.lstat(os.path.join(folder, n)).st_size)
        except FileNotFoundError: pass
    return max(sizes, default=0)
def type_in(text):
    data = text.encode().decode('unicode_escape').encode('latin-1')
    if master is not None: os.write(master, data)
    else: proc.stdin.write(data); proc.stdin.flush()
for want, action in steps:
    if want == 'grown':
        folder, full = os.environ['GROWN_DIR'], int(os.environ['GROWN_FULL'])
        while largest(folder) < 4 << 20:
            if time.time() > deadline: fail('the output did not grow')
            pump(0.01)
        os.kill(pid, signal.SIGSTOP)
        if largest(folder) >= full: fail('the entry was complete before the signal')
        os.kill(pid, getattr(signal, 'SIG' + action))
        os.kill(pid, signal.SIGCONT)
    elif action.startswith('!'):
        wait_for(want)
        os.kill(pid, getattr(signal, 'SIG' + action[1:]))
    else:
        wait_for(want)
        type_in(action)
while pump(0.5):
    if time.time() > deadline: fail('still running')
restored = ''
if master is not None:
    lflag = termios.tcgetattr(master)[3]
    restored = '\n[terminal %s]' % ('restored' if (lflag & termios.ECHO) and (lflag & termios.ICANON) else 'left changed')
_, status = os.waitpid(pid, 0)
sys.stdout.write(transcript.decode('latin-1') + restored + '\n')
sys.exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))
PY
drive() { python3 "$work/drive.py" "$@"; }

# What a stopped run left in FOLDER: only a.txt, whole, beside the old big.bin
# when one was being replaced. Prints what is wrong.
left_behind() {  # left_behind FOLDER OLD(yes/no)
  local folder=$1 old=$2 want="a.txt"
  [ "$old" = yes ] && want="a.txt big.bin"
  local names
  names=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
  [ "$names" = "$want " ] || { echo "left: $names"; return; }
  [ "$(cat "$folder/a.txt")" = "first entry" ] || echo "a.txt is not whole"
  if [ "$old" = yes ] && [ "$(cat "$folder/big.bin")" != "old big" ]; then echo "the old big.bin changed"; fi
}

# --- signals in the middle of a large entry ----------------------------------------------
# signal | input | replacing an existing file
cases=(
  "TERM|/dev/null|no" "TERM|/dev/null|yes" "HUP|/dev/null|no" "HUP|/dev/null|yes"
  "INT|/dev/null|no" "INT|/dev/null|yes" "INT|pipe|yes" "TERM|tty|yes" "HUP|tty|no"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r sig input old <<<"$c"
  n=$((n + 1))
  name="SIG$sig during a run, input $input, $([ "$old" = yes ] && echo replacing || echo new file)"
  dir=$work/run$n
  mkdir -p "$dir"
  [ "$old" = yes ] && echo "old big" >"$dir/big.bin"
  out=$(GROWN_DIR=$dir GROWN_FULL=$big_size drive "$input" "grown=>$sig" "$work/big.sfx" -auto "$dir" 2>&1)
  rc=$?
  wrong=$(left_behind "$dir" "$old")
  if [ $rc = 1 ] && [ -z "$wrong" ] && [[ "$out" == *"Stopped by SIG$sig."* ]] &&
    { [ "$input" != tty ] || [[ "$out" == *"[terminal restored]"* ]]; }; then
    ok "$name: exit 1, nothing half-written left"
  else
    fail "$name: exit $rc; $wrong; $(tail -c 600 <<<"$out")"
  fi
done

# --- signals while the stub waits for an answer ---------------------------------------------
# A private default folder goes again when the program is stopped before using it.
export TMP=$work/tmp
mkdir -p "$TMP"
dir=$work/asked
mkdir -p "$dir" && echo "old numbers" >"$dir/numbers.txt"
# signal | input | typed before | waits for | self-extractor | arguments
cases=(
  "TERM|pipe||(c) Cancel|plain|-auto $dir"
  "INT|tty||(c) Cancel|plain|-auto $dir"
  "HUP|tty||[Unzip]: |plain|"
  "INT|pipe||[Unzip]: |plain|"
  "TERM|pipe|[Unzip]: =>u\n|end of input cancels): |locked|"
  "INT|tty||end of input cancels): |locked|-auto $dir"
)
for c in "${cases[@]}"; do
  IFS='|' read -r sig input before at sfx args <<<"$c"
  name="SIG$sig at \"$at\" ($sfx, input $input)"
  # shellcheck disable=SC2086
  out=$(drive "$input" "$before||$at=>!$sig" "$work/$sfx.sfx" $args 2>&1)
  rc=$?
  names=$(ls -A "$dir" | tr '\n' ' ')
  if [ $rc = 1 ] && [ "$names" = "numbers.txt " ] && [ "$(cat "$dir/numbers.txt")" = "old numbers" ] &&
    [ -z "$(ls -A "$TMP")" ] && [[ "$out" == *"Stopped by SIG$sig."* ]] &&
    { [ "$input" != tty ] || [[ "$out" == *"[terminal restored]"* ]]; }; then
    ok "$name: exit 1, nothing changed"
  else
    fail "$name: exit $rc; folder: $names; tmp: $(ls -A "$TMP"); $(tail -c 600 <<<"$out")"
  fi
  rm -rf "${TMP:?}"/*
done

# --- input without end, and the end of input ---------------------------------------------------
# The form, the overwrite question and the password prompt each read at most
# a bounded line; past it the input ends as Escape would.
# name | exit | self-extractor | arguments
cases=(
  "the form|0|plain|"
  "the overwrite question|1|plain|-auto $dir"
  "the password prompt|1|locked|-auto $work/zero-pw"
)
for c in "${cases[@]}"; do
  IFS='|' read -r at want sfx args <<<"$c"
  # shellcheck disable=SC2086
  # A reader that grew with its line would die within this limit.
  out=$(ulimit -v 400000 && timeout 60 "$work/$sfx.sfx" $args </dev/zero 2>&1)
  rc=$?
  if [ $rc = "$want" ] && [[ "$out" == *"longer than 4096 bytes"* ]] && [ "$(cat "$dir/numbers.txt")" = "old numbers" ] &&
    [ ! -e "$work/zero-pw" ] && [ -z "$(ls -A "$TMP")" ]; then
    ok "/dev/zero at $at: refused, exit $rc"
  else
    fail "/dev/zero at $at: exit $rc (want $want); tmp: $(ls -A "$TMP"); $(tail -c 400 <<<"$out")"
  fi
done

long_line=$(printf 'x%.0s' $(seq 1 5000))
out=$(printf 'f %s\nu\n' "$long_line" | "$work/plain.sfx" 2>&1)
rc=$?
if [ $rc = 0 ] && [[ "$out" == *"longer than 4096 bytes"* ]] && [[ "$out" != *"unzipped successfully"* ]] &&
  [ -z "$(ls -A "$TMP")" ]; then
  ok "a piped line of 5000 bytes is refused and the input ends there"
else
  fail "a piped long line: exit $rc; $(tail -c 400 <<<"$out")"
fi

# On a terminal, Ctrl-D at the folder or password prompt goes back to the
# form, which reads the next key (after a cancelled password Close is the
# form's default, as after any Unzip).
same() { diff -r "$work/ref" "$1" >/dev/null 2>&1; }
d1=$work/eof1 d2=$work/eof2
out=$(drive tty "[Unzip]: =>f\n||folder: =>\x04||[Unzip]: =>f $d1\n||[Unzip]: =>u\n||[Close]: =>c\n" "$work/plain.sfx" 2>&1)
rc=$?
if [ $rc = 0 ] && same "$d1"; then
  ok "Ctrl-D at the folder prompt: back at the form, which reads on"
else
  fail "Ctrl-D at the folder prompt: exit $rc; $(tail -c 600 <<<"$out")"
fi
out=$(drive tty "[Unzip]: =>f $d2\n||[Unzip]: =>u\n||end of input cancels): =>\x04||[Close]: =>u\n||end of input cancels): =>s3cret\n||[Close]: =>c\n" \
  "$work/locked.sfx" 2>&1)
rc=$?
if [ $rc = 0 ] && same "$d2"; then
  ok "Ctrl-D at the password prompt: back at the form, which reads on"
else
  fail "Ctrl-D at the password prompt: exit $rc; $(tail -c 600 <<<"$out")"
fi

# --- long passwords --------------------------------------------------------------------------
# 300 characters are held whole (they were cut at 254 and reported wrong);
# past the limit the password is refused with a message and asked again.
too_long=$(printf 'z%.0s' $(seq 1 1500))
d3=$work/long1 d4=$work/long2
out=$(drive tty "end of input cancels): =>$password\n" "$work/long.sfx" -auto "$d3" 2>&1)
rc=$?
if [ $rc = 0 ] && same "$d3"; then
  ok "a 300-character password is held whole"
else
  fail "a 300-character password: exit $rc; $(tail -c 600 <<<"$out")"
fi
out=$(printf '%s\n%s\n' "$too_long" "$password" | "$work/long.sfx" -auto "$d4" 2>&1)
rc=$?
if [ $rc = 0 ] && [[ "$out" == *"The password is too long (at most 1024 characters)"* ]] && same "$d4"; then
  ok "a 1500-character password is refused with a message, the next one taken"
else
  fail "a 1500-character password: exit $rc; $(tail -c 600 <<<"$out")"
fi

# --- the private default folder ----------------------------------------------------------------
# Named only after a run that did what it was asked.
cp "$work/plain.sfx" "$work/damaged.sfx"
damage_entry_data "$work/damaged.sfx" numbers.txt
out=$("$work/damaged.sfx" -auto </dev/null 2>&1)
rc=$?
if [ $rc = 2 ] && [[ "$out" != *"Files unzipped to"* ]] && [ -z "$(ls -A "$TMP")" ]; then
  ok "a failed -auto run into the private folder does not name it, and the empty folder goes"
else
  fail "failed -auto into the private folder: exit $rc; tmp: $(ls -A "$TMP"); $out"
fi
out=$("$work/plain.sfx" -auto </dev/null 2>&1)
rc=$?
made=$(ls -d "$TMP"/* 2>/dev/null)
if [ $rc = 0 ] && [ -n "$made" ] && [[ "$out" == *"Files unzipped to $made"* ]] && same "$made"; then
  ok "a -auto run that succeeded names its private folder"
else
  fail "-auto into the private folder: exit $rc; $out"
fi

finish
