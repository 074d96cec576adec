#!/usr/bin/env bash
# The extraction run of extract_tools.sh (Info-ZIP, 7-Zip, bsdtar and Python
# archives, encrypted ones too, against unzip) with self-extractors made from the
# 32-bit Linux stub, run under qemu-i386-static.
. "$(dirname "$0")/lib/common.sh" "$@"
[ -f "$build/sfxstub32-linux" ] || skip "the build has no sfxstub32-linux"
need qemu-i386-static
SFX_STUB=$build/sfxstub32-linux SFX_RUNNER=qemu-i386-static \
  exec bash "$(dirname "$0")/extract_tools.sh" "$@"
