#!/usr/bin/env bash
# extract_aes.sh (7-Zip's and sfxbuild's AES archives against 7z x -p) with
# self-extractors made from the 32-bit Linux stub, run under qemu-i386-static.
build=$(cd "$1" && pwd)
[ -f "$build/sfxstub32-linux" ] || { echo "skip: the build has no sfxstub32-linux"; exit 77; }
command -v qemu-i386-static >/dev/null || { echo "skip: qemu-i386-static is missing"; exit 77; }
SFX_STUB=$build/sfxstub32-linux SFX_RUNNER=qemu-i386-static \
  exec bash "$(dirname "$0")/extract_aes.sh" "$@"
