#!/usr/bin/env bash
# cmake --install into a fresh prefix puts the three programs into bin/ and the
# manual page into share/man/man1/, and the installed programs start from
# there. Arguments: the cmake program and the build directory.
set -euo pipefail
cmake_program="$1"
build_dir="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake_program" --install "$build_dir" --prefix "$prefix" > /dev/null

failed=0
for program in sparsefactor sparsefactor-plot sparsefactor-report; do
  if [ ! -x "$prefix/bin/$program" ]; then
    echo "install: $prefix/bin/$program is missing or not executable" >&2
    failed=1
  elif ! "$prefix/bin/$program" --help | grep -q "$program"; then
    echo "install: $prefix/bin/$program --help does not print its usage" >&2
    failed=1
  fi
done
page="$prefix/share/man/man1/sparsefactor.1"
if [ ! -f "$page" ]; then
  echo "install: $page is missing" >&2
  failed=1
elif ! grep -q '^\.TH SPARSEFACTOR 1 ' "$page"; then
  echo "install: $page is not the manual page of sparsefactor" >&2
  failed=1
fi
exit "$failed"
