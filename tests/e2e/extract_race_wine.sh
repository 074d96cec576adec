#!/usr/bin/env bash
# The race of extract_race.sh against the x86-64 Windows stub under Wine: a
# folder level of the unzip folder exchanged with a link to a folder outside,
# over and over or once while the stub extracts, or while the overwrite
# question waits. Nothing may land outside:
# the run ends with its error box (exit 2) or with exit 0 and every file in
# the real folder. Wine opens names below a held folder inside it, but
# renames and removes by the path the folder had: after a swap the run cannot
# reach (nor remove) its temporary file, which stays in the real folder, and
# a rename the kernel resolves while the loop swaps can move that file
# outside (seen about once in ten runs). That is Wine's, not the stub's (on
# Windows a held level cannot be renamed at all): the loop case is reported,
# not asserted; the single swap and the swap at the question are.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
[ -f "$build/sfxstub64.exe" ] || skip "no sfxstub64.exe"
need cc
cc -O2 -o "$work/race_exchange" "$src/tests/e2e/lib/race_exchange.c" || skip "helper does not build"
count=${RACE_FILES:-1000}
[ -n "${KEEP:-}" ] && echo "work $work"

mkdir -p "$work/in/sub"
for i in $(seq -f '%04g' 1 "$count"); do echo "entry $i" >"$work/in/sub/f$i"; done
(cd "$work/in" && find sub -type f | sort | zip -qX "$work/race.zip" -@)
make_setup "$work/race.zip" "$work/race.exe"

# The stub runs in the display; an error box is answered once it shows.
cat >"$work/scenario.sh" <<'EOS'
start_program "$work/wine.log" "$work/race.exe" -auto "$(winpath "$work/out")"
while :; do
  end=$((SECONDS + 300 * wait_scale))
  while [ $SECONDS -lt $end ] && kill -0 "$pid" 2>/dev/null; do
    if box_said "$work/wine.log" '.'; then
      box=$(find_window '^Fennex Self-Extractor$' 5) && dismiss "$box" Return
    fi
    sleep 0.25
  done
  started_again || break
done
wait_exit "$pid" 30
echo "$code" >"$work/code"
EOS

. "$src/tests/e2e/lib/race_common.sh"
judge() {
  local name=$1 wine_limit=${2:-} rc real landed
  rc=$(cat "$work/code" 2>/dev/null || echo none)
  real=$(real_folder)
  landed=$(comm -13 <(echo "$before") <(outside_listing) | grep -c . || true)
  echo "info $name: exit $rc, $landed files outside, $(find "$real" -type f | wc -l) in the real folder" \
    "($(find "$real" -name '~sfx*' | wc -l) temporary), swaps $swaps"
  if [ -n "$wine_limit" ]; then
    echo "info $name: reported, not asserted under Wine: $landed new or changed names outside," \
      "$(comm -23 <(echo "$before") <(outside_listing) | grep -c . || true) changed"
  elif [ "$landed" != 0 ]; then
    echo "FAIL $name: $landed names landed outside: $(cd "$work/outside" && find . -mindepth 1 -printf '%p %s bytes\n' | head -5)"
    fails=$((fails + 1))
  elif [ "$rc" = 0 ] && [ "$(find "$real" -type f ! -name '~sfx*' | wc -l)" = "$count" ]; then ok "$name: exit 0, every file inside"
  elif [ "$rc" = 2 ] && box_said "$work/wine.log" '.'; then ok "$name: exit 2 with a message"
  else
    fail "$name: exit $rc"
    echo "info the end of its Wine log:"
    tail -n 20 "$work/wine.log" 2>/dev/null | sed 's/^/info   | /'
  fi
}

# Exchanged over and over, with files outside named like the entries.
setup fill
"$work/race_exchange" loop "$work/out/sub" "$work/out/l" "$work/stop" "$work/out/sub/f0010" >"$work/swaps" &
racer=$!
run_in_display "$work/scenario.sh"
touch "$work/stop"; wait "$racer"; swaps=$(cat "$work/swaps")
judge "exchanged in a loop from the tenth file on, files outside named like the entries" wine-limit

setup
"$work/race_exchange" after "$work/out/sub" "$work/out/l" "$work/out/sub/f0010" >"$work/swaps" &
racer=$!
run_in_display "$work/scenario.sh"
kill "$racer" 2>/dev/null; wait "$racer" 2>/dev/null; swaps=$(cat "$work/swaps")
judge "exchanged once during the run"
# Exchanged while the overwrite question about sub/f0001 waits, then Yes
# (the default button): the outside file of that name stays as it was.
(cd "$work/in" && zip -qX "$work/one.zip" sub/f0001)
make_setup "$work/one.zip" "$work/one.exe"
cat >"$work/question.sh" <<'EOS'
start_program "$work/wine.log" "$work/one.exe" -auto "$(winpath "$work/out")"
await_box "$work/wine.log" 'File .* already exists' || { started_again && await_box "$work/wine.log" 'File .* already exists'; }
box=$(find_window '^Fennex Self-Extractor$' 30) || { echo none >"$work/code"; lost "no overwrite question"; }
"$work/race_exchange" after "$work/out/sub" "$work/out/l" "$work/out" >/dev/null
dismiss "$box" Return
for ((i = 0; i < 240; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  if [ "$(grep -c MSGBOX_OnInit "$work/wine.log")" -gt 1 ]; then
    box=$(find_window '^Fennex Self-Extractor$' 5) && dismiss "$box" Return
  fi
  sleep 0.25
done
wait_exit "$pid" 30
echo "$code" >"$work/code"
EOS
setup
echo "inside old" >"$work/out/sub/f0001"
echo "outside old" >"$work/outside/f0001"
run_in_display "$work/question.sh"
rc=$(cat "$work/code" 2>/dev/null || echo none)
real=$(real_folder)
echo "info exchanged at the question, Yes: exit $rc, outside f0001: $(cat "$work/outside/f0001"), inside: $(cat "$real/f0001")," \
  "outside now: $(ls "$work/outside" | tr '\n' ' ')"
if [ "$(cat "$work/outside/f0001")" != "outside old" ] || [ "$(ls "$work/outside")" != f0001 ]; then
  fail "exchanged at the question, Yes: the outside folder changed"
elif [ "$rc" = 0 ] && cmp -s "$real/f0001" "$work/in/sub/f0001"; then ok "exchanged at the question, Yes: replaced inside only"
elif [ "$rc" = 2 ]; then ok "exchanged at the question, Yes: exit 2, nothing outside changed"
else fail "exchanged at the question, Yes: exit $rc"; fi
finish
