#!/bin/bash
# Builds the fuzz targets with libFuzzer and the sanitizers into FUZZ_DIR and
# runs each on a copy of its seed corpus: the inflate decoder for about a
# minute, the archive engine (any bytes as a self-extractor's archive) for
# about half a minute. Exits non-zero when a fuzzer finds a crash. The archive
# target needs the generated resources of the main build (GENERATED_DIR,
# by default FUZZ_DIR/../generated).
set -euo pipefail
build="${1:?usage: run.sh FUZZ_DIR}"
src="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
archive_seconds="${FUZZ_ARCHIVE_SECONDS:-30}"
generated="${GENERATED_DIR:-$build/../generated}"
flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$src")
mkdir -p "$build"

clang++ "${flags[@]}" -I"$src/tests" "$src/tests/fuzz/inflate_fuzz.cpp" "$src/tests/support/reference_inflate.cpp" \
  "$src/codec/inflate.cpp" "$src/codec/huffman.cpp" "$src/codec/crc32.cpp" \
  "$src/codec/processor.cpp" -lz -o "$build/inflate_fuzz"
core=()
for dir in codec core resources archive ui startup; do core+=("$src/$dir"/*.cpp); done
clang++ "${flags[@]}" -I"$src/tests" "$src/tests/fuzz/archive_fuzz.cpp" "${core[@]}" \
  "$generated/resources_data.cpp" "$src/builder/zip_reader.cpp" "$src/tests/support/fake_platform.cpp" "$src/tests/support/image_fixture.cpp" "$src/tests/support/zlib_raw.cpp" \
  "$src/platform/posix/nettle_crypto.cpp" -lz -lnettle -o "$build/archive_fuzz"

run() {  # run TARGET SECONDS
  local corpus="$build/$1_corpus"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$src/tests/fuzz/corpus/$1/"* "$corpus/"
  (cd "$build" && "./$1_fuzz" -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus")
}
run inflate "$seconds"
run archive "$archive_seconds"
