#!/bin/sh
# Installs what is missing, then configures and builds the program, the tests
# and the benchmarks in ./build (or in the folder given as BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
JOBS=${JOBS:-$(nproc)}

# ccache, when installed: paths are taken relative to the checkout and the
# build folder is not hashed, so another clone of the same commit reuses the
# objects of the first. Precompiled headers are left out then: gcc's and
# clang's carry the build folder's absolute path, so every object built on
# one would differ per clone (a cold build takes about a sixth longer, a
# warm one reuses nearly every object).
launcher="-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_DISABLE_PRECOMPILE_HEADERS=OFF"
if command -v ccache >/dev/null 2>&1 && [ "${TESSARIN_NO_CCACHE:-0}" != 1 ]; then
    CCACHE_BASEDIR=$(pwd)
    CCACHE_NOHASHDIR=true
    CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
    CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
    export CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS CCACHE_MAXSIZE
    launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    launcher="$launcher -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON"
fi

# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DTESSARIN_WERROR=ON $launcher "$@"
# BUILD_TARGET names one target to build instead of all.
cmake --build "$BUILD_DIR" -j "$JOBS" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
