#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: unit tests, end-to-end
# tests of the real stubs (Linux, and Windows under Wine) and the fuzzer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "${SKIP_INSTALL:-0}" != 1 ]; then bash "$root/scripts/install-deps.sh"; fi
bash "$root/scripts/build.sh" "$build"
status=0
(cd "$build" && ctest --output-on-failure -j 2 --timeout 900) || status=1
if [ -f "$root/tests/fuzz/run.sh" ]; then
  bash "$root/tests/fuzz/run.sh" "$build/fuzz" || status=1
fi
exit $status
