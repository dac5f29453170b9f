#!/usr/bin/env bash
# Formats every C++ file of the project in place with the repository's
# .clang-format; with --check, changes nothing and exits non-zero if a file
# is not formatted (what CI checks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh format
mode=(-i)
if [ "${1:-}" = "--check" ]; then mode=(--dry-run --Werror); fi
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format "${mode[@]}"
