#!/bin/sh
# Pictures of every window and dialog of the program for a person to look
# at: builds the gallery driver if needed, runs it under a virtual X screen
# on a seeded temporary program folder against the fake UTM, and checks the
# pictures (each named in the index is there, none of one colour). Not part
# of the tests' pass or fail.
#
#   ./scripts/gallery.sh [OUTPUT_FOLDER]
#
# Writes NN-<window>-<state>.png and index.html into OUTPUT_FOLDER (default
# a new temporary folder) and prints the folder.
set -eu
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
driver=$BUILD_DIR/tests/gallerydriver
if [ ! -x "$driver" ]; then
    if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
        cmake --build "$BUILD_DIR" -j"${JOBS:-3}" --target gallerydriver
    else
        # Only the driver and what it links, compiled as run.sh compiles.
        TESSARIN_UNITY=${TESSARIN_UNITY:-ON} BUILD_TARGET=gallerydriver ./scripts/build.sh
    fi
fi

out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tessarin-gallery.XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The pictures of an earlier run in the same folder go first.
rm -f "$out"/[0-9][0-9]-*.png "$out/index.html"

# Only temporary folders: the program, work and cache folders of the run,
# and TMPDIR, lie in a folder that goes at the end; the fakes are on loopback.
work=$(mktemp -d "${TMPDIR:-/tmp}/tessarin-gallery-home.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/home/allusers" "$work/cache" "$work/tmp"

status=0
env -u QT_QPA_PLATFORM LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Moscow \
    TESSARIN_EGAIS_HOME="$work/home" ALLUSERSPROFILE="$work/home/allusers" \
    XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$driver" "$out" || status=$?
if [ "$status" = 0 ]; then
    QT_QPA_PLATFORM=offscreen "$driver" --check "$out" || status=$?
fi
echo "$out"
exit "$status"
