#!/usr/bin/env bash
# Builds the program with MPI (samples split over processes) in build-mpi/
# (or $BUILD_DIR) and runs its split-fit tests, each job on 2 processes of
# this machine (SPARSEFACTOR_TEST_RANKS=4 for 4). The other tests of the
# suite are the plain build's business: some of them limit the process's
# file size or memory, which Open MPI's start-up itself does not survive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh mpi
build_dir="${BUILD_DIR:-build-mpi}"
BUILD_DIR="$build_dir" bash scripts/build.sh -DSPARSEFACTOR_MPI=ON -DSPARSEFACTOR_WERROR=ON "$@"
export SPARSEFACTOR_TEST_RANKS="${SPARSEFACTOR_TEST_RANKS:-2}"
ctest --test-dir "$build_dir" --output-on-failure -R '^SampleRanks\.'
