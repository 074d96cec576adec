#!/usr/bin/env bash
# The main job on the bundled sample: pack samples/hello into a self-extractor
# with sfxbuild, run it unattended, and compare what comes out with unzip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$build/demo
rm -rf "$work" && mkdir -p "$work"
(cd "$root/samples" && zip -qr -9 "$work/sample.zip" hello)
"$build/sfxbuild" --info "The Fennex sample: a few text files and a binary." \
  --folder demo-out "$build/sfxstub" "$work/sample.zip" "$work/sample.sfx"
"$work/sample.sfx" -auto "$work/out"
(cd "$work" && mkdir reference && unzip -q sample.zip -d reference)
diff -r "$work/reference" "$work/out"
echo "demo: $work/sample.sfx extracted $(find "$work/out" -type f | wc -l) files into $work/out, identical to unzip's"
