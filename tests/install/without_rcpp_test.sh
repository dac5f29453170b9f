#!/usr/bin/env bash
# On a machine whose R has no Rcpp (most R installations), configuring goes
# on without the R package, says how to get it, and registers none of its
# tests. R's library is pointed at an empty folder, so R finds neither Rcpp
# nor testthat. Arguments: the cmake program and the source directory.
set -euo pipefail
cmake_program="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty-library"
if ! R_LIBS="$work/empty-library" R_LIBS_USER="$work/empty-library" \
    R_LIBS_SITE="$work/empty-library" \
    "$cmake_program" -S "$source_dir" -B "$work/build" > "$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "without Rcpp: the configuration failed" >&2
  exit 1
fi
failed=0
# The warning is wrapped over lines; joined, it reads as one.
text="$(tr -s ' \n' '  ' < "$work/log")"
if ! command -v Rscript > /dev/null; then
  expected="The R package is not built, the rest is: R is not installed"
else
  expected="The R package is not built, the rest is: Rcpp is not installed in R's library: run scripts/setup.sh bindings"
fi
if [[ "$text" != *"$expected"* ]]; then
  echo "without Rcpp: the configuration does not say \"$expected\":" >&2
  cat "$work/log" >&2
  failed=1
fi
if grep -rq "R.Bindings" "$work/build" --include=CTestTestfile.cmake; then
  echo "without Rcpp: the R package's tests are registered all the same" >&2
  failed=1
fi
exit "$failed"
