#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (or $BUILD_DIR) and runs each for
# a bounded time from its seed corpus in fuzz/corpus/: about a minute in all,
# most of it for the reader, whose inputs are slowest (FUZZ_SCALE=2 doubles
# every time). Exits non-zero on any crash, leak or sanitizer report; the
# input that caused it is left in the build directory as crash-*, leak-* or
# similar (keep it in fuzz/corpus/ once the fault is fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh fuzz
build_dir="${BUILD_DIR:-build-fuzz}"
scale="${FUZZ_SCALE:-1}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DSPARSEFACTOR_FUZZ=ON -DSPARSEFACTOR_BUILD_TESTS=OFF "$@" > /dev/null
targets=(options_fuzzer reader_fuzzer field_conversion_fuzzer)
declare -A seconds=([options_fuzzer]=10 [reader_fuzzer]=35 [field_conversion_fuzzer]=15)
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
failed=0
for target in "${targets[@]}"; do
  name="${target%_fuzzer}"
  seeds="fuzz/corpus/$name"
  # New inputs go to the build directory, so the corpus in the repository
  # changes only by hand.
  work="$build_dir/corpus/$name"
  mkdir -p "$work"
  time_limit=$((seconds[$target] * scale))
  echo "fuzz: $target for $time_limit s" >&2
  # -close_fd_mask=3 silences the target's own output; reports still appear.
  if ! "$build_dir/fuzz/$target" "$work" "$seeds" \
      -max_total_time="$time_limit" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$build_dir/$name-" 2> "$build_dir/$name.log"; then
    echo "fuzz: $target found a fault; its report:" >&2
    tail -n 60 "$build_dir/$name.log" >&2
    failed=1
  fi
done
exit "$failed"
