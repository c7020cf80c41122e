#!/bin/sh
# Builds the tests and the fuzz targets together with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in ./build-sanitize (or SANITIZE_BUILD_DIR).
# The libraries carry the fuzzer's coverage instrumentation
# (-fsanitize=fuzzer-no-link), which the test programs run with unharmed, so
# one build serves the sanitizer suite and the fuzz runs. Warnings are the
# normal build's business (-Werror there): one that only clang gives does not
# stop this build. -O1, as the sanitizers' own documents advise: it compiles
# much faster than -O2 and the reports keep their lines.
set -eu
cd "$(dirname "$0")/.."
dir=${SANITIZE_BUILD_DIR:-build-sanitize}
# A folder configured with another compiler cannot be switched: start anew.
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi
CC=clang-14 CXX=clang++-14 BUILD_DIR=$dir ./scripts/build.sh \
    -DTESSARIN_SANITIZE=ON -DTESSARIN_FUZZ=ON -DTESSARIN_WERROR=OFF -DTESSARIN_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" "$@"
