#!/usr/bin/env bash
# Builds everything with warnings as errors and runs the whole test suite,
# the Python module's and the R package's tests included.
set -euo pipefail
cd "$(dirname "$0")/.."
# The bindings' tests run in the whole suite.
bash scripts/setup.sh bindings
bash scripts/build.sh -DSPARSEFACTOR_WERROR=ON
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$(nproc)"
