#!/usr/bin/env bash
# Builds the program and fits the example matrix, writing the results into
# example-results/ (created if missing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p example-results
./build/sparsefactor --y examples/expression.tsv --out example-results --seed 42 "$@"
