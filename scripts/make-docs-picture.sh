#!/usr/bin/env bash
# Makes docs/example-loadings.png, the README's picture: fits the example
# (scripts/run-example.sh, seed 42) and draws its loadings with
# sparsefactor-plot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/run-example.sh > /dev/null
./build/sparsefactor-plot example-results docs/example-loadings.png
