#!/usr/bin/env bash
# Times the Linux self-extractor (sfxstub -auto) on the same tree archived by
# 7-Zip twice, plain and with WinZip AES-256 (same compression), in
# alternating rounds, each into a fresh empty folder, with 7z x beside it as
# a peer; then the same for the tree's large files alone (few entries: the
# cipher's and the code's throughput). Reports medians of the wall time and
# the ratios of AES to plain. Every AES entry costs its own key derivation
# (PBKDF2, 1,000 rounds, over its own salt), which a tree of many small files
# feels and 7-Zip pays as well.
#   bench/aes_bench.sh BUILD_DIR [ROUNDS]
# The tree (large text, incompressible data, many small files) and its
# archives are made once, under BUILD_DIR/bench-aes.
set -euo pipefail
build=$(cd "${1:?usage: aes_bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-5}
data=$build/bench-aes
pass='bench password'
for tool in 7z python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [ ! -f "$data/aes.sfx" ]; then
  rm -rf "$data" && mkdir -p "$data/tree"
  python3 - "$data/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
words = "alpha beta gamma delta extract folder archive entry header stage source window".split()
os.makedirs(f"{root}/text", exist_ok=True)
for d in range(4):
    with open(f"{root}/text/server{d}.log", "w") as f:
        for i in range(120000):
            f.write(f"2024-05-{d + 1:02d} 12:{i % 60:02d} INFO [{rng.choice(words)}] request {i} took "
                    f"{rng.randint(1, 999)} ms for {' '.join(rng.choices(words, k=5))}\n")
os.makedirs(f"{root}/media", exist_ok=True)
for i, size in enumerate((8 << 20, 4 << 20)):
    with open(f"{root}/media/clip{i}.bin", "wb") as f:
        f.write(rng.randbytes(size))
for a in range(10):
    for b in range(10):
        d = f"{root}/src/m{a}/p{b}"
        os.makedirs(d, exist_ok=True)
        for c in range(10):
            with open(f"{d}/f{c}.c", "w") as f:
                f.write("".join(f"int {rng.choice(words)}_{n} = {rng.randint(0, 99999)};\n"
                                for n in range(rng.randint(5, 300))))
PY
  (cd "$data/tree" && 7z a -tzip -mx=5 "$data/plain.zip" . >/dev/null &&
    7z a -tzip -mx=5 -mem=AES256 -p"$pass" "$data/aes.zip" . >/dev/null &&
    7z a -tzip -mx=5 "$data/bulk-plain.zip" text media >/dev/null &&
    7z a -tzip -mx=5 -mem=AES256 -p"$pass" "$data/bulk-aes.zip" text media >/dev/null)
  for k in plain aes bulk-plain bulk-aes; do
    "$build/sfxbuild" "$build/sfxstub" "$data/$k.zip" "$data/$k.sfx" >/dev/null
  done
fi
echo "tree: $(du -sh "$data/tree" | cut -f1), $(find "$data/tree" -type f | wc -l) files; archives:" \
     "plain $(stat -c %s "$data/plain.zip"), AES $(stat -c %s "$data/aes.zip") bytes;" \
     "large files alone: $(find "$data/tree/text" "$data/tree/media" -type f | wc -l) files"

# One timed run of ours (sfx) or of 7z x (7z) on an archive: prints the wall time in seconds.
run() {
  local who=$1 kind=$2 out=$data/out
  rm -rf "$out"
  local start end
  printf '%s\n' "$pass" >"$data/answer"
  start=$(date +%s%N)
  if [ "$who" = sfx ]; then
    "$data/$kind.sfx" -auto "$out" <"$data/answer" >/dev/null 2>&1 || { echo "the $kind run failed" >&2; exit 1; }
  else
    7z x -y -p"$pass" -o"$out" "$data/$kind.zip" >/dev/null 2>&1 || { echo "7z x $kind failed" >&2; exit 1; }
  fi
  end=$(date +%s%N)
  python3 -c "print(($end - $start) / 1e9)"
}
median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

for set in "" bulk-; do
  for who in sfx 7z; do
    : >"$data/$who-plain.times"
    : >"$data/$who-aes.times"
  done
  for ((i = 0; i < rounds; i++)); do
    for who in sfx 7z; do
      run $who ${set}plain >>"$data/$who-plain.times"
      run $who ${set}aes >>"$data/$who-aes.times"
    done
  done
  [ -z "$set" ] && echo "whole tree:" || echo "large files alone:"
  for who in sfx 7z; do
    p=$(median <"$data/$who-plain.times") a=$(median <"$data/$who-aes.times")
    python3 -c "print('  %-4s plain %.3f s, AES %.3f s (medians of %d): AES / plain %.2f' % ('$who', $p, $a, $rounds, $a / $p))"
  done
done
rm -rf "$data/out"
