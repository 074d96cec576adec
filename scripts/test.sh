#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the fuzzers (decoder, archive engine),
# unit tests, and end-to-end tests of the real stubs (Linux, and Windows under
# Wine). ctest's summary is the last thing printed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "${SKIP_INSTALL:-0}" != 1 ]; then bash "$root/scripts/install-deps.sh" || exit 1; fi
bash "$root/scripts/build.sh" "$build" || exit 1
status=0
if [ -f "$root/tests/fuzz/run.sh" ]; then
  mkdir -p "$build/fuzz"
  if bash "$root/tests/fuzz/run.sh" "$build/fuzz" >"$build/fuzz/fuzz.log" 2>&1; then
    echo "fuzz: inflate and archive fuzzers ran clean ($(grep -o 'Done [0-9]* runs' "$build/fuzz/fuzz.log" | paste -sd, - || echo 'no run count'))"
  else
    echo "fuzz: FAILED, see below"; tail -60 "$build/fuzz/fuzz.log"; status=1
  fi
fi
(cd "$build" && ctest --output-on-failure -j 2 --timeout 900) || status=1
exit $status
