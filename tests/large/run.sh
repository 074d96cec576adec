#!/usr/bin/env bash
# A self-extractor of 2.4 GB: three stored members of random data, 1100, 1100
# and 200 MB, so that the last one begins past 2 GiB (at 2.2 GB; members of
# 800 MB would put it at 1.6 GB), behind it the central directory. sfxbuild
# writes it, and each stub the build has extracts it whole as unzip does: the
# Linux stub, the Windows x86-64 stub under Wine, the 32-bit Linux stub under
# qemu-i386-static.
#
# Not part of the default test run: it takes minutes and about 7.5 GB of disk
# at its peak (the ZIP, one self-extractor and its output at a time), in a
# folder made below WORK_PARENT (default /tmp) and removed at the end.
# SFX_LARGE_SIZES sets other member sizes in MB ("5 5 2" tries the script out).
#
# Usage: tests/large/run.sh BUILD_DIR [WORK_PARENT]
set -uo pipefail
build=$(cd "${1:?usage: tests/large/run.sh BUILD_DIR [WORK_PARENT]}" && pwd)
parent=${2:-${TMPDIR:-/tmp}}
read -ra sizes <<<"${SFX_LARGE_SIZES:-1100 1100 200}"
[ ${#sizes[@]} = 3 ] || { echo "SFX_LARGE_SIZES: three sizes in MB"; exit 2; }
for tool in zip unzip python3 sha256sum; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 77; }
done
[ -x "$build/sfxbuild" ] || { echo "no sfxbuild in $build"; exit 77; }
work=$(mktemp -d "$parent/sfx-large.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
start=$SECONDS
say() { printf '[%4ds] %s\n' $((SECONDS - start)) "$*"; }
fail() { failed=1; say "FAIL $*"; }

say "writing three members of ${sizes[*]} MB of random data"
for i in 1 2 3; do head -c "${sizes[i - 1]}MB" /dev/urandom >member$i.bin || exit 1; done
sha256sum member?.bin >sums
zip -q -0 big.zip member1.bin member2.bin member3.bin || exit 1
rm -f member?.bin
say "big.zip: $(stat -c %s big.zip) bytes"

# The member offsets of FILE, one a line.
offsets() {
  python3 -c 'import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.header_offset)' "$1"
}

# name stub runner...
stubs=("linux sfxstub" "win64 sfxstub64.exe wine" "i386 sfxstub32-linux qemu-i386-static")
for row in "${stubs[@]}"; do
  read -r name stub runner <<<"$row"
  if [ ! -f "$build/$stub" ]; then say "skip $name: the build has no $stub"; continue; fi
  case $runner in
    wine)
      wine=/usr/lib/wine/wine64
      if [ ! -x $wine ] || ! command -v xvfb-run >/dev/null; then say "skip $name: wine64 or xvfb-run missing"; continue; fi
      export WINEPREFIX=${WINEPREFIX:-$build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      ;;
    qemu-i386-static)
      command -v qemu-i386-static >/dev/null || { say "skip $name: qemu-i386-static missing"; continue; }
      ;;
  esac
  sfx=$work/setup-$name.exe
  say "$name: sfxbuild"
  if ! "$build/sfxbuild" "$build/$stub" big.zip "$sfx" >build.log 2>&1; then
    fail "$name: sfxbuild: $(cat build.log)"
    continue
  fi
  last=$(offsets "$sfx" | tail -1)
  say "$name: $(stat -c %s "$sfx") bytes, the last member at $last"
  [ "${SFX_LARGE_SIZES:-}" ] || [ "$last" -gt 2147483648 ] || fail "$name: the last member begins at $last, not past 2 GiB"
  unzip -tqq "$sfx" >/dev/null 2>&1 || fail "$name: unzip -t"
  say "$name: unzip -t done; extracting"
  rm -rf out
  case $runner in
    wine) timeout 3600 xvfb-run -a "$wine" "$sfx" -auto "Z:${work//\//\\}\\out" >run.log 2>&1 </dev/null ;;
    "") timeout 3600 "$sfx" -auto "$work/out" >run.log 2>&1 </dev/null ;;
    *) timeout 3600 "$runner" "$sfx" -auto "$work/out" >run.log 2>&1 </dev/null ;;
  esac
  rc=$?
  say "$name: exit $rc"
  if [ $rc != 0 ]; then
    fail "$name: exit $rc: $(tail -5 run.log)"
  elif [ "$(cd out 2>/dev/null && ls | tr '\n' ' ')" != "member1.bin member2.bin member3.bin " ]; then
    fail "$name: extracted $(ls out 2>/dev/null | tr '\n' ' ')"
  elif ! (cd out && sha256sum -c --quiet ../sums); then
    fail "$name: the extracted members differ"
  else
    say "ok   $name: every member extracted whole"
  fi
  rm -rf out "$sfx"
done
say "done"
[ $failed = 0 ]
