# Helpers of the Windows stub's end-to-end tests under Wine (sourced after
# common.sh). The scenario itself runs in a virtual X display: run_in_display
# FILE runs the bash script FILE there with these helpers (common.sh's
# included) and the same variables.
#
# The same scripts run the i686 product in the emulated machine
# (tests/e2e/lib/guest_batch.sh): there SFX_E2E_GUEST names the batch's request
# folder, make_setup takes sfxstub32.exe, and run_in_display hands the
# scenario to the guest (where SFX_IN_GUEST is set and 32-bit Wine runs it).

. "$src/tests/e2e/lib/common.sh" --helpers-only

# Waits are for states, never fixed times; the emulated machine is several
# times slower, so its waits give up later (wait_scale).
wait_scale=1
if [ -n "${SFX_IN_GUEST:-}" ]; then
  wine=/usr/bin/wine
  wait_scale=5
elif [ -n "${SFX_E2E_GUEST:-}" ]; then
  wine=wine-in-the-guest
else
  wine=/usr/lib/wine/wine64
  [ -x "$wine" ] || skip "wine64 is missing"
  need xvfb-run xdotool
fi
if [ -z "${SFX_IN_GUEST:-}" ]; then
  need zip unzip
  export WINEPREFIX=$build/wineprefix
  # One server for the whole script, kept a while after its last program:
  # a program started while the last one's server shuts down can die at once.
  [ -n "${SFX_E2E_GUEST:-}" ] || [ ! -x /usr/lib/wine/wineserver ] || /usr/lib/wine/wineserver -p60 >/dev/null 2>&1
fi
# Wine's msgbox trace logs each message box's text, which box_said reads;
# its errors say why, when it could not make a program's windows.
export WINEDEBUG=-all,err+all,trace+msgbox WINEDLLOVERRIDES="mscoree,mshtml="
stub=sfxstub64.exe
[ -z "${SFX_E2E_GUEST:-}" ] || stub=sfxstub32.exe
export build src work wine
shots=$build/e2e-shots
[ -z "${SFX_E2E_GUEST:-}" ] || shots=$build/e2e-shots/i686
mkdir -p "$shots"
export shots

# A Windows path for a Linux one (Wine maps Z: to /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A self-extractor from the stub under test: make_setup ZIP OUT [sfxbuild options...]
make_setup() {
  local zip=$1 out=$2
  shift 2
  "$build/sfxbuild" "$@" "$build/$stub" "$zip" "$out" >"$work/sfxbuild.log" 2>&1 || {
    echo "FAIL sfxbuild: $(cat "$work/sfxbuild.log")"
    exit 1
  }
}

# box_said LOG REGEX: a message box with a text matching REGEX (extended) was shown.
box_said() { grep -E "MSGBOX_OnInit L\"$2" "$1" >/dev/null; }

# --- inside the display ----------------------------------------------------------

# start_program LOG EXE [ARGS...]: starts EXE under Wine in the background,
# its output (Wine's log, message boxes included) into LOG; sets pid.
start_program() {
  program_log=$1
  shift
  program_args=("$@")
  program_retried=
  "$wine" "$@" >"$program_log" 2>&1 &
  pid=$!
}

# program_ended: the program started last no longer runs (gone, or a zombie
# not waited for yet).
program_ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}

# wine_had_no_desktop: the program started last has ended, and Wine said it
# could not give it windows (in the emulated machine its desktop process may
# not be up in the time Wine allows it).
wine_had_no_desktop() {
  program_ended && wine_lacked_desktop "$program_log"
}

# started_again: when the program started last ended because Wine could not
# give it windows (wine_had_no_desktop) and was not started again before,
# starts it once more (its first log kept as LOG.first) and is true. Only
# Wine's own message counts, so a failure of the program still fails.
started_again() {
  [ -n "${pid:-}" ] && [ -z "${program_retried:-}" ] && wine_had_no_desktop || return 1
  echo "info Wine could not make the program's windows: $(grep -E 'err:' "$program_log" | head -1); started again"
  wait "$pid" 2>/dev/null
  mv "$program_log" "$program_log.first"
  start_program "$program_log" "${program_args[@]}"
  program_retried=1
}

# program_report: what became of the program start_program last started:
# whether it still runs, its exit code if it ended, the tail of its log.
program_report() {
  [ -n "${pid:-}" ] || return 0
  if ! program_ended; then
    echo "info the program (pid $pid) still runs"
  elif [ "${reaped:-}" = "$pid" ]; then
    echo "info the program (pid $pid) had ended, exit code $code"
  else
    wait "$pid" 2>/dev/null
    echo "info the program (pid $pid) had ended, exit code $?"
  fi
  echo "info the last lines of its log ($program_log):"
  tail -n 20 "$program_log" 2>/dev/null | sed 's/^/info   | /'
}

# lost WHAT: the scenario cannot go on: reports WHAT and the program, ends
# the program and the scenario.
lost() {
  echo "FAIL $1"
  program_report
  kill "$pid" 2>/dev/null
  exit 1
}

# await_window VAR REGEX WHAT [SECONDS]: sets VAR to the first visible window
# whose name matches (find_window); when none comes, lost WHAT.
await_window() {
  local found
  found=$(find_window "$2" "${4:-60}")
  if [ -z "$found" ] && started_again; then found=$(find_window "$2" "${4:-60}"); fi
  [ -n "$found" ] || lost "$3 (no window '$2' within $((${4:-60} * wait_scale)) s)"
  printf -v "$1" '%s' "$found"
}

# await_box LOG REGEX [SECONDS]: waits until a message box with a text
# matching REGEX was logged (box_said); false when none comes in time.
await_box() {
  local end=$((SECONDS + ${3:-60} * wait_scale))
  while [ $SECONDS -lt $end ]; do
    box_said "$1" "$2" && return 0
    sleep 0.25
  done
  return 1
}

# find_window REGEX [SECONDS]: prints the first visible window whose name
# matches, polling for up to SECONDS (60); fails when none comes.
find_window() {
  local name=$1 end=$((SECONDS + ${2:-60} * wait_scale)) win
  while [ $SECONDS -lt $end ]; do
    win=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1)
    if [ -n "$win" ]; then
      echo "$win"
      return 0
    fi
    # No window comes from a program Wine could not give one.
    [ -z "${pid:-}" ] || ! wine_had_no_desktop || return 1
    sleep 0.25
  done
  return 1
}

# window_gone WIN [SECONDS]: true once WIN is no longer visible.
window_gone() {
  local win=$1 end=$((SECONDS + ${2:-60} * wait_scale))
  while [ $SECONDS -lt $end ]; do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$win" || return 0
    sleep 0.25
  done
  return 1
}

# wait_exit PID [SECONDS]: waits for the program and sets code to its exit
# code (124 when it did not end in time and was killed). The program started
# last is started once more when Wine could not give it windows
# (started_again). Not in a subshell: only this shell can wait for its child.
wait_exit() {
  local waited=$1 end=$((SECONDS + ${2:-60} * wait_scale))
  while [ $SECONDS -lt $end ]; do
    if ! kill -0 "$waited" 2>/dev/null; then
      wait "$waited"
      code=$? reaped=$waited
      if [ "$code" != 0 ] && [ "$waited" = "${pid:-}" ] && started_again; then
        waited=$pid end=$((SECONDS + ${2:-60} * wait_scale))
        continue
      fi
      return 0
    fi
    sleep 0.25
  done
  kill "$waited" 2>/dev/null
  wait "$waited" 2>/dev/null
  code=124
}

# press WIN KEY...: gives WIN the focus and sends it the keys.
press() {
  local win=$1
  shift
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win" >/dev/null 2>&1
  xdotool key --window "$win" "$@"
}

# dismiss BOX KEY...: presses the keys on a message box until it is gone; a
# key sent while Wine still settles the box's focus can be lost. False when
# the box stays.
dismiss() {
  local box=$1 i
  shift
  for ((i = 0; i < 10; i++)); do
    press "$box" "$@"
    window_gone "$box" 5 && return 0
  done
  return 1
}

# shot NAME: a picture of the whole screen into $shots/NAME.png.
shot() { command -v import >/dev/null && import -window root "$shots/$1.png" 2>/dev/null; return 0; }

# run_in_display SCRIPT: runs SCRIPT (bash, with these helpers) in a virtual
# display and returns its exit code.
run_in_display() {
  if [ -n "${SFX_E2E_GUEST:-}" ]; then
    guest_request "$1"
    return
  fi
  timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '. "$src/tests/e2e/lib/wine_common.sh"; . "$1"' _ "$1"
}

# meter_visible WIN: true when the bottom fifth of WIN (where the meter sits)
# holds a coloured bar: at least three rows' worth of the window's width in
# saturated pixels. The dialog is grey and white otherwise, whatever the
# fonts; the bar is drawn in the selection colour.
meter_visible() {
  local win=$1 X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local top=$((Y + HEIGHT * 4 / 5)) rows=$((HEIGHT - HEIGHT * 4 / 5))
  import -window root -crop "${WIDTH}x${rows}+${X}+${top}" +repage rgb:- 2>/dev/null |
    /usr/bin/python3 -c '
import sys
data = sys.stdin.buffer.read()
width = int(sys.argv[1])
coloured = sum(1 for i in range(0, len(data) - 2, 3)
               if max(data[i:i + 3]) - min(data[i:i + 3]) > 64)
sys.exit(0 if coloured >= 3 * width else 1)' "$WIDTH"
}

# guest_request SCENARIO: posts the scenario with this shell's exported
# variables to the batch, waits for the guest's answer, prints its output and
# returns its exit code (the guest runs it as run_in_display would here).
guest_request() {
  local id
  id=$(basename "$0" .sh)-$$-$((++guest_requests))
  export -p >"$SFX_E2E_GUEST/$id.env"
  printf '%s\n' "$1" >"$SFX_E2E_GUEST/$id.path"
  mv "$SFX_E2E_GUEST/$id.path" "$SFX_E2E_GUEST/$id.req"
  while [ ! -e "$SFX_E2E_GUEST/$id.rc" ]; do sleep 0.5; done
  cat "$SFX_E2E_GUEST/$id.out" 2>/dev/null
  return "$(cat "$SFX_E2E_GUEST/$id.rc")"
}
guest_requests=0
