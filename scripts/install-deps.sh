#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
# The 32-bit Linux stub links Nettle statically: its i386 library.
$SUDO dpkg --add-architecture i386
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  cmake ninja-build g++ \
  libgtest-dev googletest libgmock-dev zlib1g-dev libdeflate-dev \
  clang libclang-rt-14-dev \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
  wine64 xvfb xauth xdotool imagemagick \
  zip unzip p7zip-full libarchive-tools makeself python3 python3-pefile time \
  g++-multilib lib32z1-dev qemu-user-static \
  libdeflate-dev osslsigncode openssl nettle-dev nettle-dev:i386 \
  qemu-system-x86 mmdebstrap e2fsprogs
