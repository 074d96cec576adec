#!/usr/bin/env bash
# Times a whole extraction by the Linux self-extractor (sfxstub -auto) against
# the tools and the self-extractors a user could take instead, all made from
# the same sample tree: unzip -q -o, bsdtar -xf and 7z x -y of the same zip;
# Info-ZIP's unzipsfx with that zip; 7-Zip's console SFX module with a 7z
# archive (7-Zip's defaults); a makeself archive (makeself's defaults: gzip -9,
# CRC and MD5 checked on extraction); and cp -r of the unpacked tree (what the
# file system itself costs). Each run goes into a fresh empty folder, the peers
# taking turns in every round. Reports the medians (wall and processor time),
# each one's ratio to unzip, each one's file size (the program and its archive
# where it is one file), our peak resident memory, and last the ratio of ours to
# unzip (wall time). The peers run only as black boxes.
#   bench/extract_bench.sh BUILD_DIR [ROUNDS]
# The sample tree (many small files in many folders several levels deep, large
# text, programs and libraries of this machine, incompressible data) and its
# archives are made once, under BUILD_DIR/bench-extract. PEERS="sfxstub unzip"
# (a list out of the default one) times only those.
set -euo pipefail
build=$(cd "${1:?usage: extract_bench.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-7}
data=$build/bench-extract
sfx7=/usr/lib/p7zip/7zCon.sfx
for tool in zip unzip unzipsfx bsdtar 7z makeself python3 /usr/bin/time; do
  command -v "$tool" >/dev/null ||
    { echo "missing: $tool (scripts/install-deps.sh: zip unzip libarchive-tools p7zip-full makeself python3 time)" >&2; exit 1; }
done

make_tree() {
  local t=$data/tree.tmp
  rm -rf "$t" && mkdir -p "$t"
  python3 - "$t" <<'PY'
import os, random, sys
root = sys.argv[1]
words = ("alpha beta gamma delta epsilon extract folder archive entry header stage source "
         "window inflate deflate buffer signature record central local error message").split()

# Large text: server logs and a table (about 74 MB).
rng = random.Random(7)
for d in range(8):
    os.makedirs(f"{root}/text/logs/node{d}", exist_ok=True)
    with open(f"{root}/text/logs/node{d}/server.log", "w") as f:
        for i in range(86000):
            f.write(f"2024-05-{d + 1:02d} 12:{i % 60:02d}:{i % 59:02d} INFO [{rng.choice(words)}] "
                    f"request {i} took {rng.randint(1, 999)} ms for {' '.join(rng.choices(words, k=5))}\n")
with open(f"{root}/text/table.csv", "w") as f:
    for i in range(230000):
        f.write(f"{i},{rng.random():.6f},{rng.choice(words)},{rng.randint(0, 10**9)}\n")

# Incompressible members (19 MiB), from a seeded generator so that they are the same each time.
rng = random.Random(13)
os.makedirs(f"{root}/media", exist_ok=True)
for i, size in enumerate((8 << 20, 6 << 20, 3 << 20, 2 << 20)):
    with open(f"{root}/media/clip{i}.bin", "wb") as f:
        f.write(rng.randbytes(size))

# Many small files over a tree three levels below src/: 9 x 9 x 10 or 11
# folders, a few files in each level, sizes mostly small with a long tail.
rng = random.Random(11)
lines = [f"    {rng.choice(words)}_{i} = {rng.choice(words)}({rng.randint(0, 999)}, \"{' '.join(rng.choices(words, k=4))}\");\n"
         for i in range(3000)]
count = 0
def small_file(path):
    global count
    size = min(int(rng.paretovariate(1.3) * 1500), 120000)
    with open(path, "w") as f:
        out, n = [], 0
        while n < size:
            line = rng.choice(lines)
            out.append(line)
            n += len(line)
        f.write("".join(out)[:size])
    count += 1
for a in range(9):
    for b in range(9):
        for c in range(10 if a * 9 + b < 16 else 11):
            d = f"{root}/src/m{a}/p{b}/k{c:02d}"
            os.makedirs(d, exist_ok=True)
            for i in range(rng.randint(3, 5) + (rng.random() < 0.25)):
                small_file(f"{d}/unit{i}.c" if i % 2 == 0 else f"{d}/unit{i}.h")
        for i in range(rng.randint(1, 4)):
            small_file(f"{root}/src/m{a}/p{b}/notes{i}.txt")
    small_file(f"{root}/src/m{a}/README")
PY
  # Programs and libraries of this machine (about 45 MB), in two folders.
  mkdir -p "$t/bin/lib" "$t/bin/tools"
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size -6M -printf '%s %p\n' | sort -k2 |
    awk '{ if (s + $1 <= 32000000) { s += $1; print $2 } }' | xargs -r cp -t "$t/bin/lib/"
  find /usr/bin -maxdepth 1 -type f -size +20k -printf '%s %p\n' | sort -k2 |
    awk '{ if (s + $1 <= 13000000) { s += $1; print $2 } }' | xargs -r cp -t "$t/bin/tools/" 2>/dev/null || true
  chmod -R u+rw,go-w "$t"
  # Times spread over some weeks, each an even second as the archive keeps it.
  python3 - "$t" <<'PY'
import os, sys
base = 1714564800  # 2024-05-01 12:00 UTC
paths = sorted(os.path.join(d, n) for d, dirs, files in os.walk(sys.argv[1]) for n in dirs + files)
for i, p in enumerate(reversed(paths)):
    t = base + (i * 7919 % 20011) * 138
    os.utime(p, (t, t), follow_symlinks=False)
PY
  mv "$t" "$data/tree"
}

mkdir -p "$data"
if [ ! -f "$data/bench.zip" ]; then
  echo "making the sample tree and its archive (once)..." >&2
  [ -d "$data/tree" ] || make_tree
  rm -f "$data/bench.zip.tmp"
  (cd "$data/tree" && zip -q -r -6 "$data/bench.zip.tmp" .)
  mv "$data/bench.zip.tmp" "$data/bench.zip"
fi
"$build/sfxbuild" --overwrite "$build/sfxstub" "$data/bench.zip" "$data/bench.sfx" >/dev/null
chmod +x "$data/bench.sfx"
# Where it was measured, and how busy the machine was at the start and at the end.
machine() { echo "$1: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
machine "machine at start"
echo "archive: $(du -m "$data/bench.zip" | cut -f1) MB, $(find "$data/tree" -type f | wc -l) files in" \
  "$(find "$data/tree" -mindepth 1 -type d | wc -l) folders," \
  "$(unzip -l "$data/bench.zip" | tail -1 | awk '{printf "%d MB", $1 / 1048576}') unpacked"

read -r -a peers <<<"${PEERS:-sfxstub unzip bsdtar 7z unzipsfx 7zsfx makeself cp}"
has_peer() { [[ " ${peers[*]} " == *" $1 "* ]]; }
if ! has_peer sfxstub || ! has_peer unzip; then echo "PEERS must name sfxstub and unzip" >&2; exit 1; fi
if has_peer 7zsfx && [ ! -f "$sfx7" ]; then
  echo "7zsfx: skipped (this p7zip-full ships no $sfx7)"
  read -r -a peers <<<"${peers[*]/7zsfx/}"
fi

# The peers' self-extractors, as their own documentation makes them.
if has_peer unzipsfx; then
  cat /usr/bin/unzipsfx "$data/bench.zip" >"$data/bench.unzipsfx"
  zip -q -A "$data/bench.unzipsfx"
  chmod +x "$data/bench.unzipsfx"
fi
if has_peer 7zsfx && [ ! -f "$data/bench.7z" ]; then
  echo "making the 7z archive (once)..." >&2
  rm -f "$data/bench.7z.tmp"
  (cd "$data/tree" && 7z a -t7z -bd -y "$data/bench.7z.tmp" . >/dev/null)
  mv "$data/bench.7z.tmp" "$data/bench.7z"
fi
if has_peer 7zsfx; then
  cat "$sfx7" "$data/bench.7z" >"$data/bench.7zsfx"
  chmod +x "$data/bench.7zsfx"
fi
if has_peer makeself && [ ! -f "$data/bench.run" ]; then
  echo "making the makeself archive (once)..." >&2
  rm -f "$data/bench.run.tmp"
  makeself --quiet "$data/tree" "$data/bench.run.tmp" "bench" true >/dev/null
  mv "$data/bench.run.tmp" "$data/bench.run"
fi

out=$data/out
run_peer() {  # run_peer PEER: into $out, its peak RSS (KiB) into peer.rss
  local timed=(/usr/bin/time -f "%M %U %S" -o "$data/peer.rss")
  case $1 in
    sfxstub) "${timed[@]}" "$data/bench.sfx" -auto "$out" ;;
    unzip) "${timed[@]}" unzip -q -o "$data/bench.zip" -d "$out" ;;
    bsdtar) "${timed[@]}" bsdtar -xf "$data/bench.zip" -C "$out" ;;
    7z) "${timed[@]}" 7z x -y -bd -o"$out" "$data/bench.zip" ;;
    unzipsfx) "${timed[@]}" "$data/bench.unzipsfx" -q -o -d "$out" ;;
    7zsfx) "${timed[@]}" "$data/bench.7zsfx" x -y -o"$out" ;;
    makeself) "${timed[@]}" "$data/bench.run" --quiet --noexec --nox11 --target "$out" ;;
    cp) "${timed[@]}" cp -r "$data/tree/." "$out" ;;
  esac
}
size_of() {  # what a user downloads to extract by PEER, in bytes
  case $1 in
    sfxstub) stat -c %s "$data/bench.sfx" ;;
    unzip | bsdtar | 7z) stat -c %s "$data/bench.zip" ;;
    unzipsfx) stat -c %s "$data/bench.unzipsfx" ;;
    7zsfx) stat -c %s "$data/bench.7zsfx" ;;
    makeself) stat -c %s "$data/bench.run" ;;
    cp) du -sb "$data/tree" | cut -f1 ;;
  esac
}

# Our output must be unzip's: the same files, bytes, modes and times. Every
# peer must have written the same files and bytes, so that each one's time is
# that of the whole work.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -printf '%p f %m %T@ %s\n' \) -o -printf '%p %y\n' | sort); }
rm -rf "$out" "$out.ref" && mkdir -p "$out" "$out.ref"
unzip -q -o "$data/bench.zip" -d "$out.ref"
for peer in "${peers[@]}"; do
  [ "$peer" = unzip ] && continue
  rm -rf "$out" && mkdir -p "$out"
  run_peer "$peer" >/dev/null 2>"$data/peer.err" </dev/null ||
    { echo "error: $peer failed:" >&2; cat "$data/peer.err" >&2; exit 1; }
  if ! diff -r "$out.ref" "$out" >/dev/null; then
    echo "error: $peer's output differs from unzip's ($out.ref, $out)" >&2
    exit 1
  fi
  if [ "$peer" = sfxstub ] && ! diff <(listing "$out.ref") <(listing "$out") >/dev/null; then
    echo "error: the self-extractor's modes or times differ from unzip's ($out.ref, $out)" >&2
    exit 1
  fi
done
rm -rf "$out.ref"

declare -A times cpus
rss=()
for round in $(seq 1 "$rounds"); do
  line="round $round:"
  for peer in "${peers[@]}"; do
    rm -rf "$out" && mkdir -p "$out" && sync
    start=$EPOCHREALTIME
    run_peer "$peer" >/dev/null 2>"$data/peer.err" </dev/null ||
      { echo "error: $peer failed:" >&2; cat "$data/peer.err" >&2; exit 1; }
    t=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.3f", b - a}')
    times[$peer]+="$t "
    read -r m u k < <(tail -1 "$data/peer.rss")
    cpus[$peer]+="$(awk -v u="$u" -v k="$k" 'BEGIN {print u + k}') "
    [ "$peer" = sfxstub ] && rss+=("$m")
    line+=" $peer $t"
  done
  echo "$line"
done
rm -rf "$out"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# shellcheck disable=SC2086
mu=$(median ${times[unzip]})
for peer in "${peers[@]}"; do
  # shellcheck disable=SC2086
  m=$(median ${times[$peer]})
  # shellcheck disable=SC2086
  printf '%-8s median %6.3f s  (%.2f x unzip)   cpu %6.3f s   size %6.1f MB\n' "$peer" "$m" \
    "$(awk -v a="$m" -v b="$mu" 'BEGIN {print a / b}')" "$(median ${cpus[$peer]})" \
    "$(awk -v b="$(size_of "$peer")" 'BEGIN {print b / 1e6}')"
done
peak=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)
echo "peak RSS of sfxstub: $peak KiB ($(awk -v k="$peak" 'BEGIN {printf "%.2f", k / 1024}') MB)"
# shellcheck disable=SC2086
echo "extract/unzip time ratio: $(awk -v a="$(median ${times[sfxstub]})" -v b="$mu" 'BEGIN {printf "%.2f", a / b}')"
machine "machine at end"
