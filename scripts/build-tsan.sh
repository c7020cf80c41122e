#!/bin/sh
# Builds the VCOM channel library and its tests alone with clang's
# ThreadSanitizer in ./build-tsan (or TSAN_BUILD_DIR); run them with
#   ctest --test-dir build-tsan --output-on-failure
# The channel runs plain POSIX threads, which ThreadSanitizer follows; the
# rest of the program runs Qt threads, which it cannot, so nothing else is
# built here.
set -eu
cd "$(dirname "$0")/.."
dir=${TSAN_BUILD_DIR:-build-tsan}
if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
fi
CC=clang-14 CXX=clang++-14 BUILD_DIR=$dir ./scripts/build.sh \
    -DTESSARIN_TSAN=ON -DTESSARIN_WERROR=OFF -DTESSARIN_BUILD_BENCH=OFF "$@"
