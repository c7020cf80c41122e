#!/bin/bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in ./build-sanitize (or FUZZ_BUILD_DIR) and runs
# each for a while.
#
#   scripts/fuzz.sh [-t SECONDS] [-r RUNS] [-j PARALLEL] [-b] [TARGET...]
#
#   -t SECONDS   how long each target runs (default 60)
#   -r RUNS      stop a target after so many inputs instead (no time limit)
#   -j PARALLEL  how many targets run at once (default 2)
#   -b           build only
#   TARGET       a name such as waybill or fuzz_waybill (default: all)
#
# Each target starts from its seeds (fuzz/seeds/<name>) and the inputs found
# in earlier runs (FUZZ_CORPUS_DIR/<name>, default build-sanitize/corpus/<name>),
# with fuzz/dict/<name>.dict (and the XML dictionary for XML readers). A
# crash, a hang (10 s for one input), a leak or a sanitizer report leaves the
# input in build-sanitize/artifacts/ and makes the script fail; the log of each
# target is in build-sanitize/fuzz-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=
parallel=2
build_only=0
while getopts "t:r:j:b" option; do
    case $option in
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) parallel=$OPTARG ;;
    b) build_only=1 ;;
    *) sed -n "2,19p" "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

./scripts/install-deps.sh

build_dir=${FUZZ_BUILD_DIR:-build-sanitize}
# The same build as the sanitizer run of the tests (scripts/build-sanitize.sh);
# only the fuzz programs are built here.
BUILD_TARGET=fuzzers SANITIZE_BUILD_DIR=$build_dir ./scripts/build-sanitize.sh >/dev/null
[ "$build_only" = 1 ] && exit 0

targets=()
if [ $# -eq 0 ]; then
    for source in fuzz/fuzz_*.cpp; do
        name=$(basename "$source" .cpp)
        targets+=("${name#fuzz_}")
    done
else
    for name in "$@"; do
        targets+=("${name#fuzz_}")
    done
fi

corpus_root=${FUZZ_CORPUS_DIR:-$build_dir/corpus}
artifacts=$build_dir/artifacts
logs=$build_dir/fuzz-logs
mkdir -p "$artifacts" "$logs"

export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Moscow
asan_options=${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
# Qt's JSON parser leaks on many malformed documents (see tests/lsan.supp).
# Every such input would stop the fuzzer for a scan of the whole heap, so the
# JSON targets run without leak checks; their readers hold only Qt values.
no_leak_checks="servermaps stompmessage"
# The targets make their temporary program folders here.
mkdir -p "$build_dir/fuzz-tmp"
TMPDIR=$(cd "$build_dir/fuzz-tmp" && pwd)
export TMPDIR

run_target() {
    local name=$1
    local program=$build_dir/fuzz/fuzz_$name
    local seeds=fuzz/seeds/$name
    local corpus=$corpus_root/$name
    local log=$logs/$name.log
    local options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$artifacts/$name-")
    if [ -n "$runs" ]; then
        options+=(-runs="$runs")
    else
        options+=(-max_total_time="$seconds")
    fi
    local asan=$asan_options
    case " $no_leak_checks " in
    *" $name "*)
        asan=$asan:detect_leaks=0
        options+=(-detect_leaks=0)
        ;;
    esac
    if [ ! -x "$program" ]; then
        echo "no fuzz target $name" >"$log"
        return 1
    fi
    mkdir -p "$corpus"
    local dict=$build_dir/fuzz-dicts/$name.dict
    mkdir -p "$(dirname "$dict")"
    : >"$dict"
    if ls "$seeds"/*.xml >/dev/null 2>&1; then
        cat fuzz/dict/xml.dict >>"$dict"
    fi
    if [ -f "fuzz/dict/$name.dict" ]; then
        cat "fuzz/dict/$name.dict" >>"$dict"
    fi
    if [ -s "$dict" ]; then
        options+=(-dict="$dict")
    fi
    ASAN_OPTIONS=$asan "$program" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1
}

summary() {
    local name=$1 status=$2
    local log=$logs/$name.log
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    printf '%-12s %-6s %12s executions\n' "$name" "$status" "${runs:-?}"
}

failed=0
passed=0
declare -A pids
running=0
for name in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$name" &
    pids[$name]=$!
    running=$((running + 1))
done

if [ -n "$runs" ]; then
    echo "fuzzing for $runs inputs each:"
else
    echo "fuzzing for ${seconds}s each:"
fi
for name in "${targets[@]}"; do
    if wait "${pids[$name]}"; then
        summary "$name" ok
        passed=$((passed + 1))
    else
        summary "$name" FAILED
        failed=$((failed + 1))
        echo "---- $logs/$name.log" >&2
        grep -v '^#[0-9]' "$logs/$name.log" | tail -n 60 >&2
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
