#!/usr/bin/env bash
# Start-up: the wall time of a whole run of a self-extractor of one small file,
# ours (sfxstub -auto) against Info-ZIP's unzipsfx of the same zip, and also
# 7-Zip's console SFX and makeself made from the same file. Each run goes into
# a fresh empty folder, the peers taking turns; prints the medians of RUNS runs
# each (wall and processor time), each one's file size and the ratio of ours
# to unzipsfx (wall). The peers run only as black boxes.
#   bench/startup_bench.sh BUILD_DIR [RUNS]
# PEERS="sfxstub unzipsfx" times only those (both are required).
set -euo pipefail
build=$(cd "${1:?usage: startup_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-50}
data=$build/bench-startup
sfx7=/usr/lib/p7zip/7zCon.sfx
for tool in zip unzipsfx 7z makeself python3; do
  command -v "$tool" >/dev/null ||
    { echo "missing: $tool (scripts/install-deps.sh: zip unzip p7zip-full makeself python3)" >&2; exit 1; }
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

# Timed from Python: fork, exec and wait4 give each run's wall time and, less
# disturbed by other load, its processor time (user + system, children included).
python3 - "$data" "$runs" "${peers[@]}" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time
data, runs, peers = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
out = os.path.join(data, "out")
commands = {
    "sfxstub": [f"{data}/small.sfx", "-auto", out],
    "unzipsfx": [f"{data}/small.unzipsfx", "-q", "-o", "-d", out],
    "7zsfx": [f"{data}/small.7zsfx", "x", "-y", f"-o{out}"],
    "makeself": [f"{data}/small.run", "--quiet", "--noexec", "--nox11", "--target", out],
}
with open(f"{data}/tree/notes.txt", "rb") as f:
    want = f.read()
walls = {p: [] for p in peers}
cpus = {p: [] for p in peers}
for run in range(runs + 1):
    for peer in peers:
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        with open(f"{data}/peer.err", "wb") as err:
            start = time.perf_counter()
            child = subprocess.Popen(commands[peer], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err)
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.perf_counter() - start
        child.returncode = status  # reaped by wait4 above
        if status != 0:
            sys.exit(f"error: {peer} failed ({status}): {open(f'{data}/peer.err').read()}")
        if run == 0:
            # The first round only checks that each one wrote the file: its time is not counted.
            with open(f"{out}/notes.txt", "rb") as f:
                if f.read() != want:
                    sys.exit(f"error: {peer} did not write notes.txt as it is")
            continue
        walls[peer].append(wall * 1000)
        cpus[peer].append((usage.ru_utime + usage.ru_stime) * 1000)
shutil.rmtree(out, ignore_errors=True)
for peer in peers:
    print(f"startup {peer:<8} median {statistics.median(walls[peer]):7.2f} ms of {runs} runs"
          f"   cpu {statistics.median(cpus[peer]):7.2f} ms   size {os.path.getsize(commands[peer][0]) / 1000:7.1f} KB")
ratio = statistics.median(walls["sfxstub"]) / statistics.median(walls["unzipsfx"])
print(f"startup sfxstub/unzipsfx ratio: {ratio:.2f}")
PY
machine "machine at end"
