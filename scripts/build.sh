#!/bin/sh
# Installs what is missing, then configures and builds the program, the tests
# and the benchmarks in ./build (or in the folder given as BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DTESSARIN_WERROR=ON "$@"
cmake --build "$BUILD_DIR" -j "$JOBS"
