#!/usr/bin/env bash
# The password question on the Linux stub's terminal form follows the last
# entry read: it starts from the builder's password flag, and each entry the
# walk reads sets it, so the next Unzip asks exactly when that entry was
# encrypted. With the flag clear, a run that meets an encrypted entry ends
# with "No password specified"; one that passes over it (No at the overwrite
# question) lets the next Unzip ask. With the flag set, an Unzip after a run
# whose last entry was not encrypted does not ask again.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/extract_common.sh"
need zip
prompt="This self-extracting Zip file is password protected."

# asked: how often the last run showed the password prompt.
asked() { grep -o "$prompt" <<<"$out" | wc -l; }
# holds NAME FILE TEXT: FILE holds TEXT.
holds() { if [ "$(cat "$2" 2>/dev/null)" = "$3" ]; then ok "$1"; else fail "$1: $2 holds '$(cat "$2" 2>/dev/null)'"; fi; }

mkdir -p "$work/in"
echo "plain text" >"$work/in/plain.txt"
echo "secret text" >"$work/in/secret.txt"
# plain.txt, then the encrypted secret.txt; and the other way round.
(cd "$work/in" && zip -qX "$work/last.zip" plain.txt && zip -qX -P pw "$work/last.zip" secret.txt &&
  zip -qX -P pw "$work/first.zip" secret.txt && zip -qX "$work/first.zip" plain.txt)
# The flag clear (only the self-check's usual start), and the builder's own choice (set).
make_sfx "$work/last.zip" "$work/clear.sfx" --flags 0x800 || finish
make_sfx "$work/first.zip" "$work/set.sfx" || finish

# Flag clear: the first Unzip does not ask and ends at the encrypted entry.
run_sfx "$work/clear.sfx" $'u\n' -auto "$work/a"
expect_failure "flag clear: the run ends at the encrypted entry" 2 "No password specified"
[ "$(asked)" = 0 ] && ok "flag clear: the first Unzip does not ask" || fail "flag clear: asked: $out"
holds "flag clear: the entry before it is written" "$work/a/plain.txt" "plain text"
[ ! -e "$work/a/secret.txt" ] && ok "flag clear: no secret.txt" || fail "flag clear: secret.txt written"

# Flag clear, the encrypted entry passed over at the overwrite question: the
# run succeeds, and the next Unzip asks, because that entry was read last.
mkdir -p "$work/b" && echo old >"$work/b/secret.txt"
run_sfx "$work/clear.sfx" $'f '"$work/b"$'\nu\nn\nu\npw\ny\ny\nc\n'
if [ "$rc" = 0 ]; then ok "flag clear, passed over: exit 0"; else fail "flag clear, passed over: exit $rc: $out"; fi
[ "$(asked)" = 1 ] && ok "flag clear: the second Unzip asks" || fail "flag clear: asked $(asked) times: $out"
[[ "$out" == *"1 file(s) unzipped successfully"*"password protected"*"2 file(s) unzipped successfully"* ]] &&
  ok "flag clear: asked between the first run and the second" || fail "flag clear: order: $out"
holds "flag clear: secret.txt extracted by the second run" "$work/b/secret.txt" "secret text"

# Flag set, the last entry not encrypted: the first Unzip asks, the second not;
# the password given is used again.
run_sfx "$work/set.sfx" $'f '"$work/c"$'\no\nu\npw\nu\nc\n'
if [ "$rc" = 0 ]; then ok "flag set: exit 0"; else fail "flag set: exit $rc: $out"; fi
[ "$(asked)" = 1 ] && ok "flag set: only the first Unzip asks" || fail "flag set: asked $(asked) times: $out"
[[ "$out" == *"password protected"*"2 file(s) unzipped successfully"*"2 file(s) unzipped successfully"* ]] &&
  ok "flag set: two runs" || fail "flag set: $out"
holds "flag set: secret.txt" "$work/c/secret.txt" "secret text"
finish
