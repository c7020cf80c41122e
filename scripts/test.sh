#!/bin/sh
# Installs what is missing, builds everything and runs every test through CTest.
# Then, unless switched off, the same tests again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (./build-sanitize), and a
# short run of each fuzz target (./build-fuzz, see scripts/fuzz.sh):
#   TESSARIN_SKIP_SANITIZERS=1  no sanitizer build and run
#   TESSARIN_SKIP_FUZZ=1        no fuzz run
#   TESSARIN_FUZZ_SECONDS=N     how long each fuzz target runs (default 20)
set -eu
cd "$(dirname "$0")/.."

export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export TZ=Europe/Moscow
export QT_QPA_PLATFORM=offscreen

jobs=${JOBS:-$(nproc)}

./scripts/build.sh "$@"

BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs"

if [ "${TESSARIN_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== the tests with AddressSanitizer and UndefinedBehaviorSanitizer"
    BUILD_DIR=build-sanitize ./scripts/build.sh -DTESSARIN_SANITIZE=ON -DTESSARIN_BUILD_BENCH=OFF
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
fi

if [ "${TESSARIN_SKIP_FUZZ:-0}" != 1 ]; then
    echo "== a short run of each fuzz target"
    # At most four at a time: each holds a sizeable heap under the sanitizers.
    parallel=$jobs
    [ "$parallel" -gt 4 ] && parallel=4
    ./scripts/fuzz.sh -t "${TESSARIN_FUZZ_SECONDS:-20}" -j "$parallel"
fi
