#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  cmake ninja-build g++ make pkg-config \
  libgtest-dev googletest libgmock-dev libbenchmark-dev zlib1g-dev \
  clang libclang-rt-14-dev \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
  wine64 xvfb xauth xdotool x11-utils imagemagick \
  zip unzip p7zip-full libarchive-tools python3 python3-pefile time \
  g++-multilib lib32z1-dev qemu-user-static \
  libdeflate-dev osslsigncode openssl
