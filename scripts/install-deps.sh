#!/usr/bin/env bash
# Installs every Debian 12 package Vantle needs to build, run and test. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PKGS=(
  build-essential cmake ninja-build pkg-config git ccache mold
  libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev
  libepoxy-dev libglu1-mesa-dev libgl1-mesa-dri mesa-utils
  libglm-dev python3.11 python3.11-dev pybind11-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgoogle-perftools-dev google-perftools
  xvfb xauth sox imagemagick strace
  clang libclang-rt-14-dev
  iproute2 iptables
  redis-server libhiredis-dev
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "All packages already installed."
fi
