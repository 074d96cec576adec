#!/usr/bin/env bash
# extract_aes.sh (7-Zip's and sfxbuild's AES archives against 7z x -p) with
# self-extractors made from the 32-bit Linux stub, run under qemu-i386-static.
. "$(dirname "$0")/lib/common.sh" "$@"
[ -f "$build/sfxstub32-linux" ] || skip "the build has no sfxstub32-linux"
need qemu-i386-static
SFX_STUB=$build/sfxstub32-linux SFX_RUNNER=qemu-i386-static \
  exec bash "$(dirname "$0")/extract_aes.sh" "$@"
