#!/bin/sh
# Installs what is missing, builds the program and starts it; without a
# display it runs under a virtual X server.
set -eu
cd "$(dirname "$0")/.."

export LANG=${LANG:-C.UTF-8}
export TZ=${TZ:-Europe/Moscow}

./scripts/build.sh

BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a "$BUILD_DIR/tessarin_egais"
fi
exec "$BUILD_DIR/tessarin_egais"
