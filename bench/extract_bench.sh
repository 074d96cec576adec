#!/usr/bin/env bash
# Times a whole extraction of a large mixed archive by the Linux self-extractor
# (sfxstub -auto) against unzip -q -o on the same archive, several rounds each,
# alternating, and reports the median ratio and our peak resident memory.
#   bench/extract_bench.sh BUILD_DIR [ROUNDS]
# The sample tree and its archive are made once, under BUILD_DIR/bench-extract.
set -euo pipefail
build=$(cd "${1:?usage: extract_bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
data=$build/bench-extract
for tool in zip unzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install zip unzip python3 time)" >&2; exit 1; }
done

make_tree() {
  local t=$data/tree.tmp
  rm -rf "$t" && mkdir -p "$t"
  # Text: logs, CSV and source-like lines (about 70 MB).
  python3 - "$t/text" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = ("alpha beta gamma delta epsilon extract folder archive entry header stage source "
         "window inflate deflate buffer signature record central local error message").split()
for d in range(8):
    os.makedirs(f"{root}/logs{d}", exist_ok=True)
    with open(f"{root}/logs{d}/server.log", "w") as f:
        for i in range(90000):
            f.write(f"2024-05-{d + 1:02d} 12:{i % 60:02d}:{i % 59:02d} INFO [{rng.choice(words)}] "
                    f"request {i} took {rng.randint(1, 999)} ms for {' '.join(rng.choices(words, k=5))}\n")
with open(f"{root}/table.csv", "w") as f:
    for i in range(250000):
        f.write(f"{i},{rng.random():.6f},{rng.choice(words)},{rng.randint(0, 10**9)}\n")
PY
  # Binaries: programs and libraries of this machine (about 60 MB).
  mkdir -p "$t/bin"
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size -8M | sort | head -150 |
    xargs -I{} cp {} "$t/bin/"
  find /usr/bin -maxdepth 1 -type f -size +20k | sort | head -300 | xargs -I{} cp {} "$t/bin/" 2>/dev/null || true
  # Incompressible data (40 MB).
  mkdir -p "$t/random"
  for i in 1 2 3 4; do head -c 10000000 /dev/urandom >"$t/random/blob$i.bin"; done
  # Thousands of small files.
  python3 - "$t/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
for i in range(4000):
    d = f"{root}/d{i // 100:02d}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i:04d}.txt", "w") as f:
        f.write("".join(rng.choice("abcdefghij \n") for _ in range(rng.randint(0, 3000))))
PY
  mv "$t" "$data/tree"
}

mkdir -p "$data"
if [ ! -f "$data/bench.zip" ]; then
  echo "making the sample tree and its archive (once)..." >&2
  [ -d "$data/tree" ] || make_tree
  (cd "$data/tree" && zip -q -r -6 "$data/bench.zip.tmp" .)
  mv "$data/bench.zip.tmp" "$data/bench.zip"
fi
"$build/sfxbuild" --overwrite "$build/sfxstub" "$data/bench.zip" "$data/bench.sfx" >/dev/null
chmod +x "$data/bench.sfx"
echo "archive: $(du -m "$data/bench.zip" | cut -f1) MB, $(unzip -Z1 "$data/bench.zip" | wc -l) entries," \
  "$(unzip -l "$data/bench.zip" | tail -1 | awk '{printf "%d MB", $1 / 1048576}') unpacked"

out=$data/out
timed() {  # timed LOG COMMAND...: elapsed seconds and peak RSS (KiB) into LOG
  rm -rf "$out" && mkdir -p "$out" && sync
  /usr/bin/time -f "%e %M" -o "$1" "${@:2}" >/dev/null </dev/null
}
ours=() theirs=() rss=()
for round in $(seq 1 "$rounds"); do
  timed "$data/ours.time" "$data/bench.sfx" -auto "$out"
  read -r t m <"$data/ours.time"; ours+=("$t"); rss+=("$m")
  timed "$data/unzip.time" unzip -q -o "$data/bench.zip" -d "$out"
  read -r t m <"$data/unzip.time"; theirs+=("$t")
  echo "round $round: sfxstub ${ours[-1]} s (${rss[-1]} KiB), unzip ${theirs[-1]} s"
done
diff -rq "$data/tree" "$out" >/dev/null || echo "warning: the last unzip output differs from the tree" >&2
rm -rf "$out"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
mo=$(median "${ours[@]}") mu=$(median "${theirs[@]}") peak=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)
echo "median: sfxstub $mo s, unzip $mu s"
echo "peak RSS of sfxstub: $peak KiB ($(awk -v k="$peak" 'BEGIN {printf "%.2f", k / 1024}') MB)"
echo "extract/unzip time ratio: $(awk -v a="$mo" -v b="$mu" 'BEGIN {printf "%.2f", a / b}')"
