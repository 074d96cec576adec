#!/usr/bin/env bash
# Inside the emulated machine: runs the scenarios posted by the Wine scripts
# (guest_request in wine_common.sh) one after the other, as run_in_display
# runs them on the host: each with the exported variables of the script that
# posted it, the guest's own PATH, display and 32-bit Wine prefix, and
# wine_common.sh's helpers. Usage: guest_requests.sh REQDIR ID...
req=$1
shift
guest_path=$PATH guest_prefix=$WINEPREFIX
# One wineserver for the whole batch: each program then starts faster.
wineserver -p
for id in "$@"; do
  start=$(cut -d' ' -f1 /proc/uptime)
  (
    . "$req/$id.env"
    export PATH=$guest_path HOME=/root DISPLAY=:0 WINEPREFIX=$guest_prefix WINEARCH=win32 TMPDIR=/tmp SFX_IN_GUEST=1
    unset XAUTHORITY
    cd "$PWD" 2>/dev/null || cd /
    # A scenario's own waits give up in time; this ends one that hangs
    # anyway, killed when it does not heed the first signal.
    timeout -k 30 "${SFX_GUEST_SCENARIO_TIMEOUT:-2700}" bash -c '. "$src/tests/e2e/lib/wine_common.sh"; . "$1"' _ "$(cat "$req/$id.req")"
  ) >"$req/$id.out" 2>&1
  rc=$?
  # Programs a killed scenario left behind would meet the next one's.
  if [ $rc -ge 124 ]; then wineserver -k; wineserver -p; fi
  echo "$id: exit $rc after $(awk -v a="$start" '{printf "%.0f", $1 - a}' /proc/uptime) s"
  echo $rc >"$req/$id.rc.tmp" && mv "$req/$id.rc.tmp" "$req/$id.rc"
done
