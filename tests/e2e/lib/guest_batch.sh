#!/usr/bin/env bash
# The i686 product's end-to-end batch: the Windows stub's Wine scripts run here
# as usual (archives made and results compared on this machine), with
# sfxstub32.exe in place of sfxstub64.exe, and every scenario that needs Wine
# runs in the emulated machine (scripts/guest.sh), as many as wait at once in
# one boot. Results: BUILD/i686/NAME.log and NAME.rc.
#   guest_batch.sh BUILD SRC [SCRIPT...]     run the batch (default: the list below)
#   guest_batch.sh BUILD SRC --result NAME   print one script's log, exit with its code
# Without the guest's tools, or when it cannot be prepared, the batch is
# skipped (exit 77) except under CI=true, where that is a failure.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
shift 2
out=$build/i686
if [ "${1:-}" = --result ]; then
  [ ! -e "$out/skipped" ] || { cat "$out/skipped"; exit 77; }
  [ -e "$out/$2.rc" ] || { echo "FAIL no result for $2 (did i686.batch run?)"; exit 1; }
  cat "$out/$2.log"
  exit "$(cat "$out/$2.rc")"
fi
scripts=("$@")
[ ${#scripts[@]} -gt 0 ] || scripts=(win32_auto win32_names win32_password win32_aes win32_damaged win32_replace win32_startup_checks win32_dialog win32_run_input quiet_wine)
guest=$src/scripts/guest.sh
rm -rf "$out" && mkdir -p "$out/req" "$out/tmp"
now() { date +%s; }
t0=$(now)

skip_or_fail() {
  if [ "${CI:-}" = true ]; then echo "FAIL $1"; exit 1; fi
  echo "skip: $1" | tee "$out/skipped"
  exit 77
}
command -v qemu-system-x86_64 >/dev/null || skip_or_fail "qemu-system-x86_64 missing (scripts/install-deps.sh)"
if ! bash "$guest" status >/dev/null; then
  echo "the guest is $(bash "$guest" status): preparing it"
  sudo=
  [ "$(id -u)" = 0 ] || { sudo -n true 2>/dev/null && sudo="sudo -n env SFX_GUEST_CACHE=${SFX_GUEST_CACHE:-}"; } ||
    skip_or_fail "the guest needs preparing as root: sudo bash scripts/guest.sh prepare"
  command -v mmdebstrap >/dev/null || skip_or_fail "mmdebstrap missing (scripts/install-deps.sh)"
  $sudo bash "$guest" prepare >"$out/prepare.log" 2>&1 || { tail -40 "$out/prepare.log"; skip_or_fail "the guest could not be prepared"; }
  tail -3 "$out/prepare.log"
fi
t1=$(now)

# The shares: the sources, the build folder and this batch's folder (its tmp
# holds every script's work folder), each only when no other holds it.
shares=()
for d in "$src" "$build" "$out"; do
  inside=0
  for s in "${shares[@]}"; do case $d/ in "$s"/*) inside=1 ;; esac; done
  [ $inside = 1 ] || shares+=("$d")
done

declare -A pid
for name in "${scripts[@]}"; do
  (cd "$out/tmp" && SFX_E2E_GUEST=$out/req TMPDIR=$out/tmp bash "$src/tests/e2e/$name.sh" "$build" "$src" >"$out/$name.log" 2>&1
    echo $? >"$out/$name.rc") &
  pid[$name]=$!
done

# A boot whenever every script still running waits for the guest.
boots=0 boot_time=0
while :; do
  alive=0
  for name in "${scripts[@]}"; do kill -0 "${pid[$name]}" 2>/dev/null && alive=$((alive + 1)); done
  [ $alive -gt 0 ] || break
  pending=()
  for r in "$out"/req/*.req; do
    [ -e "$r" ] || continue
    id=$(basename "$r" .req)
    [ -e "$out/req/$id.rc" ] || pending+=("$id")
  done
  if [ ${#pending[@]} -lt $alive ]; then sleep 0.5; continue; fi
  boots=$((boots + 1))
  job=$out/boot$boots
  mkdir -p "$job"
  echo "bash '$src/tests/e2e/lib/guest_requests.sh' '$out/req' ${pending[*]}" >"$job/job.sh"
  echo "boot $boots: ${pending[*]}"
  b0=$(now)
  bash "$guest" run "$job" "${shares[@]}"
  echo "boot $boots: guest exit $? after $(($(now) - b0)) s"
  boot_time=$((boot_time + $(now) - b0))
  cat "$job/guest.log" 2>/dev/null
  for id in "${pending[@]}"; do
    [ -e "$out/req/$id.rc" ] || { echo "the guest gave no result" >"$out/req/$id.out"; echo 125 >"$out/req/$id.rc"; }
  done
done
wait

fails=0
for name in "${scripts[@]}"; do
  rc=$(cat "$out/$name.rc" 2>/dev/null || echo 1)
  echo "$name: exit $rc"
  [ "$rc" = 0 ] || [ "$rc" = 77 ] || fails=$((fails + 1))
done
echo "time: guest preparation $((t1 - t0)) s, $boots boot(s) $boot_time s, batch $(($(now) - t0)) s"
# The per-script tests report the scripts' failures; this one only the batch's own.
exit 0
