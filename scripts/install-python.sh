#!/usr/bin/env bash
# Installs the Python package into a virtual environment, on a machine that
# has nothing yet: Debian's packages (scripts/setup.sh bindings), the build
# in build/ (or $BUILD_DIR, relative to the checkout or absolute), then the environment (default .venv, or the
# path given), made from Debian's own python3 with --system-site-packages so
# that it uses Debian's numpy, pandas and AnnData, and pip inside it. An
# existing environment is used as it is.
#
#   scripts/install-python.sh [ENVIRONMENT]
#   ENVIRONMENT/bin/python -c 'import sparsefactor; print(sparsefactor.__version__)'
set -euo pipefail
cd "$(dirname "$0")/.."
environment="${1:-.venv}"
bash scripts/setup.sh bindings
bash scripts/build.sh
if [ ! -x "$environment/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$environment"
fi
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$PWD/$build_dir" ;;
esac
SPARSEFACTOR_BUILD_DIR="$build_dir" \
  "$environment/bin/python" -m pip install --quiet --no-build-isolation --no-deps python/
echo "install-python: sparsefactor is installed in $environment (run $environment/bin/python)" >&2
