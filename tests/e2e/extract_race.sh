#!/usr/bin/env bash
# Folders renamed while the Linux stub extracts: a folder level of the unzip
# folder is exchanged with a link to a folder outside (renameat2
# RENAME_EXCHANGE) over and over, or once while the run goes on, or while the
# overwrite question waits. Nothing may land outside and nothing outside may
# change: the run ends with a message (exit 2), or with exit 0 and every file
# in the real folder, whatever name it has by then.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
need cc
cc -O2 -o "$work/race_exchange" "$src/tests/e2e/lib/race_exchange.c" || skip "helper does not build"
count=${RACE_FILES:-3000}

# sub/f0001 ... in order, a few bytes each.
mkdir -p "$work/in/sub"
for i in $(seq -f '%04g' 1 "$count"); do echo "entry $i" >"$work/in/sub/f$i"; done
(cd "$work/in" && find sub -type f | sort | zip -qX "$work/race.zip" -@)
make_sfx "$work/race.zip" "$work/race.sfx" || finish
make_sfx "$work/race.zip" "$work/option.sfx" --overwrite || finish
(cd "$work/in" && zip -qX "$work/one.zip" sub/f0001)
make_sfx "$work/one.zip" "$work/one.sfx" || finish

. "$src/tests/e2e/lib/race_common.sh"

# judge NAME: nothing outside changed; exit 0 with every entry whole in the
# real folder, or exit 2 with a message and only whole entries there.
judge() {
  local name=$1 real landed
  real=$(real_folder)
  landed=$(comm -13 <(echo "$before") <(outside_listing) | grep -c . || true)
  echo "info $name: exit $rc, $landed changed outside, $(find "$real" -type f | wc -l) in the real folder, swaps ${swaps:-?}"
  if [ "$before" != "$(outside_listing)" ]; then fail "$name: the outside folder changed ($landed names)"; return; fi
  local stray
  stray=$(find "$real" -name '~sfx*' | head -3)
  if [ -n "$stray" ]; then fail "$name: temporary files left: $stray"; return; fi
  local bad=0 f
  for f in "$real"/*; do
    [ -e "$f" ] || continue
    cmp -s "$f" "$work/in/sub/${f##*/}" || bad=$((bad + 1))
  done
  if [ "$bad" != 0 ]; then fail "$name: $bad files in the folder are not the entries' bytes"; return; fi
  if [ "$rc" = 0 ]; then
    [ "$(find "$real" -type f | wc -l)" = "$count" ] && ok "$name: exit 0, every file inside" ||
      fail "$name: exit 0 but $(find "$real" -type f | wc -l) of $count files inside"
  elif [ "$rc" = 2 ] && [ -n "$out" ]; then
    ok "$name: exit 2: ${out##*$'\n'}"
  else
    fail "$name: exit $rc: $out"
  fi
}

# 1. Exchanged back and forth for the whole run.
setup
"$work/race_exchange" loop "$work/out/sub" "$work/out/l" "$work/stop" >"$work/swaps" &
racer=$!
run_sfx "$work/race.sfx" "" -auto "$work/out"
touch "$work/stop"; wait "$racer"; swaps=$(cat "$work/swaps")
judge "exchanged in a loop"

# 1b. The same from the moment the tenth file is in place.
setup
"$work/race_exchange" loop "$work/out/sub" "$work/out/l" "$work/stop" "$work/out/sub/f0010" >"$work/swaps" &
racer=$!
run_sfx "$work/race.sfx" "" -auto "$work/out"
touch "$work/stop"; wait "$racer"; swaps=$(cat "$work/swaps")
judge "exchanged in a loop from the tenth file on"

# 2. Exchanged once, when the tenth file is in place.
setup
"$work/race_exchange" after "$work/out/sub" "$work/out/l" "$work/out/sub/f0010" >"$work/swaps" &
racer=$!
run_sfx "$work/race.sfx" "" -auto "$work/out"
kill "$racer" 2>/dev/null; wait "$racer"; swaps=$(cat "$work/swaps")
judge "exchanged once during the run"

# 3. The overwrite option, with files outside named like the entries.
setup fill
"$work/race_exchange" loop "$work/out/sub" "$work/out/l" "$work/stop" "$work/out/sub/f0010" >"$work/swaps" &
racer=$!
run_sfx "$work/option.sfx" "" -auto "$work/out"
touch "$work/stop"; wait "$racer"; swaps=$(cat "$work/swaps")
judge "exchanged in a loop, overwrite option, outside files named like the entries"

# 4. Exchanged while the overwrite question about sub/f0001 waits, then Yes.
setup fill
echo "inside old" >"$work/out/sub/f0001"
mkfifo "$work/answer"
(cd "$work" && exec "$work/one.sfx" -auto "$work/out" <"$work/answer" >"$work/asked" 2>&1) &
stubpid=$!
exec 3>"$work/answer"
for _ in $(seq 1 400); do grep -q 'already exists' "$work/asked" && break; sleep 0.05; done
if grep -q 'already exists' "$work/asked"; then
  "$work/race_exchange" after "$work/out/sub" "$work/out/l" "$work/out" >/dev/null
  swaps=1
  echo y >&3
  exec 3>&-
  wait "$stubpid"; rc=$?
  out=$(cat "$work/asked")
  real=$(real_folder)
  if [ "$before" != "$(outside_listing)" ]; then fail "exchanged at the question, Yes: the outside file was replaced"
  elif [ "$rc" = 0 ] && cmp -s "$real/f0001" "$work/in/sub/f0001"; then ok "exchanged at the question, Yes: replaced inside only"
  elif [ "$rc" = 2 ] && [ "$(cat "$real/f0001")" = "inside old" ]; then ok "exchanged at the question, Yes: exit 2, nothing replaced"
  else fail "exchanged at the question, Yes: exit $rc: $out"; fi
  echo "info exchanged at the question: exit $rc, outside f0001: $(cat "$work/outside/f0001")"
else
  exec 3>&-
  kill "$stubpid" 2>/dev/null; wait "$stubpid"
  fail "the overwrite question never came: $(cat "$work/asked")"
fi
finish
