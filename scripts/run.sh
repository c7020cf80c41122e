#!/bin/sh
# Installs what is missing, builds the program and starts it; without a
# display it runs under a virtual X server.
set -eu
cd "$(dirname "$0")/.."

export LANG=${LANG:-C.UTF-8}
export TZ=${TZ:-Europe/Moscow}

# Only the program and its libraries, compiled in batches of sources as the
# test command compiles them (TESSARIN_UNITY=OFF: each source on its own, as
# ./scripts/build.sh alone compiles them). The tests and the benchmarks are
# built by ./scripts/build.sh and ./scripts/test.sh.
TESSARIN_UNITY=${TESSARIN_UNITY:-ON} BUILD_TARGET=tessarin_egais ./scripts/build.sh

BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$BUILD_DIR/tessarin_egais"
fi
exec "$BUILD_DIR/tessarin_egais"
