# Helpers of the extraction end-to-end tests (sourced): a sample tree, making
# self-extractors, running them as a user would, and comparing with unzip.
# Sourced after common.sh (ok, fail, finish, same_as_unzip).
# SFX_STUB picks another stub than the build's sfxstub, and SFX_RUNNER a program
# that runs the self-extractors (qemu-i386-static for the 32-bit stub).

export TZ=UTC
rc=0 out=""
stub=${SFX_STUB:-$build/sfxstub}
read -ra runner <<<"${SFX_RUNNER:-}"

# A tree with text, binary, empty and boundary-sized files, spaces in names and
# an empty folder; every time on an even second, as a ZIP's DOS time holds it.
make_tree() {
  local d=$1
  mkdir -p "$d/docs/deep/er" "$d/bin" "$d/empty dir" "$d/with space"
  seq 1 30000 >"$d/docs/numbers.txt"
  for i in $(seq 1 200); do echo "line $i of a small text that repeats a little"; done >"$d/docs/deep/er/text.txt"
  head -c 150000 /dev/urandom >"$d/bin/random.bin"
  head -c 2048 /dev/urandom >"$d/bin/exact2048.bin"
  head -c 4097 /dev/zero >"$d/bin/zeros4097.bin"
  : >"$d/empty.txt"
  echo "spaced" >"$d/with space/a file.txt"
  local t=20210304050608 n=0 f
  while IFS= read -r f; do
    touch -t "$(date -u -d "@$(( $(date -u -d "${t:0:8} ${t:8:2}:${t:10:2}:${t:12:2}" +%s) + n * 86402 ))" +%Y%m%d%H%M.%S)" "$f"
    n=$((n + 1))
  done < <(find "$d" -type f | sort)
}

# sfx ZIP OUT [sfxbuild options...]
make_sfx() {
  local zip=$1 out=$2
  shift 2
  "$build/sfxbuild" "$@" "$stub" "$zip" "$out" >"$work/sfxbuild.log" 2>&1 || {
    fail "sfxbuild $zip: $(cat "$work/sfxbuild.log")"
    return 1
  }
  chmod +x "$out"
}

# run_sfx SFX INPUT ARGS...: runs with the given text on standard input;
# sets out (all it printed) and rc.
run_sfx() {
  local sfx=$1 input=$2
  shift 2
  # Not a pipe: a run that asks nothing may end before the input is written,
  # and the writer's SIGPIPE would stand for the run's exit code.
  out=$(cd "$work" && "${runner[@]}" "$sfx" "$@" < <(printf '%s' "$input") 2>&1)
  rc=$?
}

# expect_failure NAME EXIT TEXT: the last run ended with EXIT and printed TEXT.
expect_failure() {
  local name=$1 code=$2 text=$3
  if [ "$rc" != "$code" ]; then
    fail "$name: exit $rc, expected $code; output: $out"
  elif [[ "$out" != *"$text"* ]]; then
    fail "$name: output lacks '$text': $out"
  else
    ok "$name"
  fi
}
