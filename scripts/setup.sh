#!/usr/bin/env bash
# Installs, from Debian's packages, what the asked-for build needs and the
# machine does not have yet. Safe to run again.
#
#   scripts/setup.sh            the plain build, its tests and the benchmark
#   scripts/setup.sh mpi        and Open MPI, for the build split over processes
#   scripts/setup.sh fuzz       and clang with its runtime, for the fuzz targets
#   scripts/setup.sh format     and clang-format
#   scripts/setup.sh bindings   and what the Python module and the R package
#                               need to build, install and run their tests
#
# The plain build's set is always installed; several extras may be given.
# The sanitized build uses GCC's own sanitizers and needs no extra.
set -euo pipefail

packages=(
  build-essential cmake
  libeigen3-dev libgsl-dev libboost-dev libopenblas-pthread-dev
  libgtest-dev zlib1g-dev
  pkgconf libcairo2-dev libpango1.0-dev fonts-dejavu-core poppler-utils
  # The report's test loads its page in a real browser, headless.
  chromium
)
for extra in "$@"; do
  case "$extra" in
    mpi) packages+=(libopenmpi-dev openmpi-bin) ;;
    # OpenMP for clang: the whole project is configured, not only the fuzz
    # targets.
    fuzz) packages+=(clang libclang-rt-dev libomp-dev) ;;
    format) packages+=(clang-format) ;;
    bindings)
      packages+=(pybind11-dev python3-dev python3-numpy python3-pytest python3-pandas
        python3-pip python3-setuptools python3-wheel r-base-dev r-cran-rcpp r-cran-testthat
        python3-anndata python3-scipy python3-venv r-bioc-summarizedexperiment r-bioc-biobase
        r-bioc-singlecellexperiment)
      ;;
    *)
      echo "setup: unknown extra \"$extra\": use mpi, fuzz, format or bindings" >&2
      exit 1
      ;;
  esac
done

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
