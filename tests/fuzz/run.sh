#!/bin/bash
# Builds the inflate fuzz target with libFuzzer and the sanitizers into BUILD_DIR
# and runs it for about a minute on a copy of the seed corpus. Exits non-zero
# when the fuzzer finds a crash.
set -euo pipefail
build="${1:?usage: run.sh BUILD_DIR}"
src="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
mkdir -p "$build"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$src/tests/fuzz/inflate_fuzz.cpp" "$src/codec/inflate.cpp" "$src/codec/huffman.cpp" \
  "$src/codec/crc32.cpp" -lz -o "$build/inflate_fuzz"
corpus="$build/inflate_corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$src/tests/fuzz/corpus/inflate/"* "$corpus/"
cd "$build"
./inflate_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
