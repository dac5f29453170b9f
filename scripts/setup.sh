#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# benchmark need and the machine does not have yet. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake
  libeigen3-dev libgsl-dev libboost-dev libopenblas-pthread-dev
  libgtest-dev libbenchmark-dev
  pkgconf libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils
  clang libclang-rt-dev libomp-dev clang-format
  libopenmpi-dev openmpi-bin
  python3
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
