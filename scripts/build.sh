#!/bin/sh
# Installs what is missing, then configures and builds the program, the tests
# and the benchmarks in ./build (or in the folder given as BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}

# Ninja, when installed: it schedules the whole tree as one graph. A folder
# configured for another generator cannot be switched: start anew.
generator=""
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
    if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$BUILD_DIR/CMakeCache.txt"; then
        rm -rf "$BUILD_DIR"
    fi
fi

# ccache, when installed: paths are taken relative to the checkout and the
# build folder is not hashed, so a second build of the same checkout reuses
# the objects of the first. Precompiled headers stay on (pch_defines,
# time_macros): an empty cache is the common case, and with clang (the
# sanitizer build) they save most of each test's parsing. Their files carry the build folder's
# absolute path, so a source compiled with one is reused in the same
# checkout only.
launcher="-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER="
if command -v ccache >/dev/null 2>&1 && [ "${TESSARIN_NO_CCACHE:-0}" != 1 ]; then
    CCACHE_BASEDIR=$(pwd)
    CCACHE_NOHASHDIR=true
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
    export CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS CCACHE_MAXSIZE
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi

# TESSARIN_UNITY=ON compiles the libraries and the test fixtures in batches
# of sources, as the test command does: faster from scratch, but a source
# that misses an include can compile in a batch, so by default each source
# compiles on its own.
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" $generator -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DTESSARIN_WERROR=ON \
    -DTESSARIN_UNITY_BUILD="${TESSARIN_UNITY:-OFF}" -DCMAKE_DISABLE_PRECOMPILE_HEADERS=OFF $launcher "$@"
# BUILD_TARGET names the targets to build (separated by spaces) instead of all.
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" ${BUILD_TARGET:+--target $BUILD_TARGET}
