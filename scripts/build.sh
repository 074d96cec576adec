#!/usr/bin/env bash
# Configures and builds every target into BUILD_DIR (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "built: $(cd "$build" && ls sfxstub sfxstub32.exe sfxstub64.exe sfxbuild 2>/dev/null | tr '\n' ' ')"
