#!/usr/bin/env bash
# Start-up: the wall time of a whole run of a self-extractor of one small file,
# ours (sfxstub -auto) against Info-ZIP's unzipsfx of the same zip, and also
# 7-Zip's console SFX and makeself made from the same file. Each run goes into
# a fresh empty folder, the peers taking turns; prints the median of RUNS runs
# each and the ratio of ours to unzipsfx. The peers run only as black boxes.
#   bench/startup_bench.sh BUILD_DIR [RUNS]
# PEERS="sfxstub unzipsfx" times only those (both are required).
set -euo pipefail
build=$(cd "${1:?usage: startup_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-50}
data=$build/bench-startup
sfx7=/usr/lib/p7zip/7zCon.sfx
for tool in zip unzipsfx 7z makeself; do
  command -v "$tool" >/dev/null ||
    { echo "missing: $tool (scripts/install-deps.sh: zip unzip p7zip-full makeself)" >&2; exit 1; }
done
read -r -a peers <<<"${PEERS:-sfxstub unzipsfx 7zsfx makeself}"
has_peer() { [[ " ${peers[*]} " == *" $1 "* ]]; }
if ! has_peer sfxstub || ! has_peer unzipsfx; then echo "PEERS must name sfxstub and unzipsfx" >&2; exit 1; fi
if has_peer 7zsfx && [ ! -f "$sfx7" ]; then
  echo "7zsfx: skipped (this p7zip-full ships no $sfx7)"
  read -r -a peers <<<"${peers[*]/7zsfx/}"
fi

# Where it was measured, and how busy the machine was at the start and at the end.
machine() { echo "$1: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
machine "machine at start"
# One small text file, 2 KB, in each kind of self-extractor.
rm -rf "$data" && mkdir -p "$data/tree"
for i in $(seq 1 40); do echo "line $i of the one small file that start-up is timed with"; done >"$data/tree/notes.txt"
(cd "$data/tree" && zip -q -6 "$data/small.zip" notes.txt)
"$build/sfxbuild" --overwrite "$build/sfxstub" "$data/small.zip" "$data/small.sfx" >/dev/null
chmod +x "$data/small.sfx"
cat /usr/bin/unzipsfx "$data/small.zip" >"$data/small.unzipsfx"
zip -q -A "$data/small.unzipsfx"
chmod +x "$data/small.unzipsfx"
if has_peer 7zsfx; then
  (cd "$data/tree" && 7z a -t7z -bd -y "$data/small.7z" notes.txt >/dev/null)
  cat "$sfx7" "$data/small.7z" >"$data/small.7zsfx"
  chmod +x "$data/small.7zsfx"
fi
has_peer makeself && makeself --quiet "$data/tree" "$data/small.run" "small" true >/dev/null

out=$data/out
run_peer() {
  case $1 in
    sfxstub) "$data/small.sfx" -auto "$out" ;;
    unzipsfx) "$data/small.unzipsfx" -q -o -d "$out" ;;
    7zsfx) "$data/small.7zsfx" x -y -o"$out" ;;
    makeself) "$data/small.run" --quiet --noexec --nox11 --target "$out" ;;
  esac
}
declare -A times
for run in $(seq 0 "$runs"); do
  for peer in "${peers[@]}"; do
    rm -rf "$out" && mkdir -p "$out"
    start=$EPOCHREALTIME
    run_peer "$peer" >/dev/null 2>"$data/peer.err" </dev/null ||
      { echo "error: $peer failed:" >&2; cat "$data/peer.err" >&2; exit 1; }
    end=$EPOCHREALTIME
    if [ "$run" = 0 ]; then
      # The first round only checks that each one wrote the file: its time is not counted.
      cmp -s "$data/tree/notes.txt" "$out/notes.txt" ||
        { echo "error: $peer did not write notes.txt as it is" >&2; exit 1; }
      continue
    fi
    times[$peer]+="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", (b - a) * 1000}') "
  done
done
rm -rf "$out"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
for peer in "${peers[@]}"; do
  # shellcheck disable=SC2086
  printf 'startup %-8s median %7.2f ms of %d runs\n' "$peer" "$(median ${times[$peer]})" "$runs"
done
# shellcheck disable=SC2086
echo "startup sfxstub/unzipsfx ratio: $(awk -v a="$(median ${times[sfxstub]})" -v b="$(median ${times[unzipsfx]})" 'BEGIN {printf "%.2f", a / b}')"
machine "machine at end"
