#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# package check need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev llvm-14
  qt6-base-dev qt6-serialport-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  libhidapi-dev libudev-dev libxlsxwriter-dev zlib1g-dev libpcre2-dev liblua5.4-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-wqy-microhei unzip
  dpkg-dev file desktop-file-utils appstream python3
  ser2net
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
