#!/usr/bin/env bash
# Non-ASCII names on Windows (the 64-bit stub under Wine, unattended): archives
# from Info-ZIP, 7-Zip and a DOS host (code page 437) give the names unzip
# gives on Linux, also for names the ANSI code page cannot hold.
. "$(dirname "$0")/lib/common.sh" "$@"
. "$src/tests/e2e/lib/wine_common.sh"
. "$src/tests/e2e/lib/name_archives.sh"
need 7z python3 iconv
make_name_archives
for name in infozip 7zip dos; do make_setup "$work/$name.zip" "$work/$name.exe"; done

cat >"$work/scenario.sh" <<'EOS'
for name in infozip 7zip dos; do
  start_program "$work/wine-$name.log" "$work/$name.exe" -auto "$(winpath "$work/$name.out")"
  wait_exit $pid 120
  [ "$code" = 0 ] || { echo "FAIL -auto on the $name archive exited $code"; exit 1; }
  echo "ok   -auto on the $name archive exited 0"
done
EOS
run_in_display "$work/scenario.sh" || die "the scenario"
for name in infozip 7zip dos; do
  (cd "$work/$name.out" && find . -mindepth 1 -printf '%P\n' | sort) >"$work/got.names"
  if diff "$work/$name.names" "$work/got.names" >"$work/diff.txt"; then ok "$name: names as unzip gives them"
  else fail "$name: names differ from unzip's:"; cat "$work/diff.txt"; fi
done
finish
