#!/bin/bash
# Runs the tests (all, or those matching a pattern) several rounds with more
# jobs than cores, pinned to the cores given, the way a slow and busy machine
# runs them, then prints each test that failed with the first failure it
# showed. Run by hand to find tests that fail now and then; CI does not run it.
#
#   ./scripts/stress-tests.sh [-n ROUNDS] [-c CORES] [-j JOBS] [-b BUILD_DIR]
#                             [PATTERN] [-- CTEST_ARGS...]
#
#   -n ROUNDS     rounds of the suite (default 10)
#   -c CORES      cores to pin to, as taskset takes them (default: all)
#   -j JOBS       parallel tests (default: four per core given)
#   -b BUILD_DIR  the build to test (default build)
#   PATTERN       only the tests whose name matches (ctest -R)
#   CTEST_ARGS    passed on to ctest, for example -LE realtime
#
# For example, ten rounds on four cores at sixteen jobs:
#   ./scripts/stress-tests.sh -n 10 -c 4-7
# and the sanitizer build at two jobs per core:
#   ./scripts/stress-tests.sh -n 3 -c 4-7 -j 8 -b build-sanitize -- -LE realtime
# Each round's ctest output is kept in BUILD_DIR/stress/. The exit status is
# 1 when a test failed.
set -eu
cd "$(dirname "$0")/.."

rounds=10
cores=""
jobs=""
build_dir=build
pattern=""
while [ $# -gt 0 ]; do
    case $1 in
    -n) rounds=$2; shift 2 ;;
    -c) cores=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -b) build_dir=$2; shift 2 ;;
    --) shift; break ;;
    -h | --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) pattern=$1; shift ;;
    esac
done
[ -n "$cores" ] || cores=0-$(($(nproc --all) - 1))
ncores=$(taskset -c "$cores" nproc)
[ -n "$jobs" ] || jobs=$((ncores * 4))
if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
    echo "no tests in $build_dir: build first" >&2
    exit 2
fi

export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Moscow QT_QPA_PLATFORM=offscreen

log_dir=$build_dir/stress
rm -rf "$log_dir"
mkdir -p "$log_dir"
# Per failing test: "<test>\t<round>\t<first failure>" lines, in order.
failures=$log_dir/failures.tsv
: >"$failures"

echo "== $rounds rounds, $jobs jobs on cores $cores ($ncores), $build_dir${pattern:+, tests matching $pattern}"
for round in $(seq 1 "$rounds"); do
    log=$log_dir/round-$round.log
    start=$(date +%s)
    status=0
    taskset -c "$cores" ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure \
        ${pattern:+-R "$pattern"} "$@" >"$log" 2>&1 || status=$?
    end=$(date +%s)
    # A failed test's output follows its status line, up to the next status
    # line; its first failure is the first line that tells one (Qt Test's
    # FAIL! with the lines under it, a fatal message, a signal, a sanitizer
    # report), else ctest's status and the test's last line (a time-out).
    awk -v round="$round" '
        function flush() {
            if (name == "")
                return
            if (first == "")
                first = how (last != "" ? " | last line: " last : "")
            printf "%s\t%s\t%s\n", name, round, first
            name = ""
        }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
            flush()
            if ($0 ~ /\*\*\*|Exception|Not Run/ && $0 !~ / Passed /) {
                line = $0
                sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", line)
                name = line
                sub(/ .*/, "", name)
                how = line
                sub(/^[^ ]* \.*/, "", how)
                gsub(/ +/, " ", how)
                first = ""
                last = ""
                wantloc = 0
            }
            next
        }
        /^(The following tests|[0-9]+% tests passed)/ { flush(); next }
        # ctest names the tests it starts between the others output.
        /^ +Start +[0-9]+: / { next }
        name != "" {
            # The indented lines under a FAIL! (Actual, Expected, Loc).
            if (wantloc) {
                if ($0 ~ /^ +[^ ]/) {
                    l = $0
                    sub(/^ */, "", l)
                    gsub(/  +/, " ", l)
                    first = first " | " l
                } else {
                    wantloc = 0
                }
            }
            if (first == "" && ($0 ~ /^FAIL! / || $0 ~ /^QFATAL/ || $0 ~ /Received signal/ \
                    || $0 ~ /ERROR: (Address|Leak)Sanitizer/ || $0 ~ /runtime error:/ \
                    || $0 ~ /ThreadSanitizer/)) {
                first = $0
                gsub(/  +/, " ", first)
                wantloc = ($0 ~ /^FAIL! /)
            }
            if ($0 != "")
                last = $0
        }
        END { flush() }
    ' "$log" >>"$failures"
    failed=$(awk -F'\t' -v r="$round" '$2 == r { print $1 }' "$failures" | tr '\n' ' ')
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "ctest ended with status $status")
    echo "round $round/$rounds ($((end - start)) s): $summary${failed:+ — failed: $failed}"
done

echo
if [ ! -s "$failures" ]; then
    echo "== no test failed in $rounds rounds"
    exit 0
fi
echo "== tests that failed (rounds failed of $rounds), each with its first failure"
awk -F'\t' '
    !($1 in count) { order[++n] = $1; firstround[$1] = $2; first[$1] = $3 }
    { count[$1]++ }
    END {
        for (i = 1; i <= n; i++) {
            t = order[i]
            printf "%s: %d of %d\n    round %s: %s\n", t, count[t], rounds, firstround[t], first[t]
        }
    }
' rounds="$rounds" "$failures"
echo "(logs in $log_dir)"
exit 1
