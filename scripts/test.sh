#!/bin/bash
# Installs what is missing, builds everything and runs every test through CTest.
# Then, unless switched off, one more build with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer (./build-sanitize) that holds both the tests and
# the fuzz targets: the tests run again there, then each fuzz target briefly
# (see scripts/fuzz.sh).
#   TESSARIN_SKIP_SANITIZERS=1  no sanitizer build, no sanitizer run, no fuzz run
#   TESSARIN_SKIP_FUZZ=1        no fuzz run
#   TESSARIN_FUZZ_SECONDS=N     how long each fuzz target runs (default 10)
#   JOBS=N                      parallel build jobs (default: the number of
#                               cores); twice as many tests run at once, and
#                               at least four more than N, as most of them
#                               wait on sockets and timers
# The time of each stage is printed at the end, also when a stage fails.
set -eu
cd "$(dirname "$0")/.."

export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export TZ=Europe/Moscow
export QT_QPA_PLATFORM=offscreen

jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
test_jobs=$((jobs * 2))
# On two cores, four tests at once leave a third of the cores' time idle,
# most of it while the tests wait; six keep them busy.
[ "$test_jobs" -ge $((jobs + 4)) ] || test_jobs=$((jobs + 4))
# The libraries and the fixtures compile in batches of sources here; the
# developers' build (./scripts/build.sh alone) compiles each source on its
# own, which keeps every source's own includes checked.
export TESSARIN_UNITY=ON

timings=""
print_timings() {
    [ -n "$timings" ] || return 0
    printf '\n== time of each stage\n%b' "$timings"
}
trap print_timings EXIT

# stage NAME COMMAND...: runs the command and notes how long it took.
stage() {
    local name=$1
    shift
    local start end status=0
    start=$(date +%s)
    "$@" || status=$?
    end=$(date +%s)
    timings="$timings$(printf '%-22s %4d min %02d s' "$name" $(((end - start) / 60)) $(((end - start) % 60)))"
    [ "$status" = 0 ] || timings="$timings (failed)"
    timings="$timings\n"
    return "$status"
}

./scripts/install-deps.sh

# A compiler cache that holds nothing gives a cold build nothing and costs
# each compile about 8% (every object is preprocessed for its key and
# stored): on a fresh machine the test command compiles without it. Once a
# build of ./scripts/build.sh has put objects in it, it is used here too.
if [ -z "${TESSARIN_NO_CCACHE:-}" ] && command -v ccache >/dev/null 2>&1 \
    && ccache --print-stats 2>/dev/null | grep -q '^files_in_cache[[:space:]]0$'; then
    export TESSARIN_NO_CCACHE=1
fi

BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
# The program's code with line tables only, as the tests' own code has
# (tests/CMakeLists.txt): a failing test's backtrace keeps its lines, and
# the build takes an eighth less processor time than with full debug
# information, which only stepping through the code needs.
stage "build" ./scripts/build.sh \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" "$@"

# Most tests of the plain suite wait on sockets and timers, and leave the
# cores idle a good part of the time: the sanitizer build starts beside the
# suite and takes that time, at the lowest priority so that the tests run as
# they would alone. It is a process group of its own (not a session: the
# kernel would share the cores evenly between sessions, whatever their
# priority), stopped with everything under it when this script ends early.
sanitizer_build=
sanitizer_build_log=
stop_sanitizer_build() {
    [ -n "$sanitizer_build" ] || return 0
    kill -TERM -- "-$sanitizer_build" 2>/dev/null || true
    wait "$sanitizer_build" 2>/dev/null || true
    sanitizer_build=
    rm -f "$sanitizer_build_log"
}
finish_sanitizer_build() {
    local status=0
    wait "$sanitizer_build" || status=$?
    sanitizer_build=
    cat "$sanitizer_build_log"
    rm -f "$sanitizer_build_log"
    return "$status"
}
trap 'stop_sanitizer_build; print_timings' EXIT
if [ "${TESSARIN_SKIP_SANITIZERS:-0}" != 1 ]; then
    sanitizer_build_log=$(mktemp)
    set -m
    nice -n 19 ./scripts/build-sanitize.sh >"$sanitizer_build_log" 2>&1 </dev/null &
    sanitizer_build=$!
    set +m
fi

# Every suite stage fails when it finds no tests (--no-tests=error): a build
# that registered none has passed nothing.
stage "suite" ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$test_jobs"

if [ "${TESSARIN_SKIP_SANITIZERS:-0}" != 1 ]; then
    echo "== the tests and the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer"
    # Only what is left of it after the suite.
    stage "sanitizer build" finish_sanitizer_build
    # Tests labelled realtime wait out real pauses: the plain run has them.
    stage "sanitizer suite" ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$test_jobs" -LE realtime

    echo "== the serial channel library's tests with ThreadSanitizer"
    stage "tsan build" ./scripts/build-tsan.sh
    stage "tsan suite" ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$test_jobs"

    if [ "${TESSARIN_SKIP_FUZZ:-0}" != 1 ]; then
        echo "== a short run of each fuzz target"
        # At most four at a time: each holds a sizeable heap under the sanitizers.
        parallel=$jobs
        [ "$parallel" -gt 4 ] && parallel=4
        stage "fuzz" env FUZZ_BUILD_DIR=build-sanitize ./scripts/fuzz.sh -t "${TESSARIN_FUZZ_SECONDS:-10}" -j "$parallel"
    fi
fi
