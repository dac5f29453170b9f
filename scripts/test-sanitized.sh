#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (or $BUILD_DIR) and runs the whole test suite there. Any report
# ends the process that made it with a non-zero status, which fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-asan}"
BUILD_DIR="$build_dir" bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSPARSEFACTOR_SANITIZE=ON -DSPARSEFACTOR_WERROR=ON "$@"
# The executables the tests start inherit these settings.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The font libraries keep caches they never free.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
