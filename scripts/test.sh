#!/bin/sh
# Installs what is missing, builds everything and runs every test through CTest.
set -eu
cd "$(dirname "$0")/.."

export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export TZ=Europe/Moscow
export QT_QPA_PLATFORM=offscreen

./scripts/build.sh "$@"

BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-$(nproc)}"
