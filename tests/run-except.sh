#!/bin/sh
# Runs every test function of a Qt Test program but those named after it,
# which CTest runs as entries of their own (tests/test-parts.txt).
#   run-except.sh PROGRAM FUNCTION...
set -eu
program=$1
shift
listed=$("$program" -functions)
run=""
for function in $listed; do
    name=${function%"()"}
    keep=1
    for other in "$@"; do
        [ "$name" = "$other" ] && keep=0
    done
    [ "$keep" = 0 ] || run="$run $name"
done
if [ -z "$run" ]; then
    echo "run-except.sh: $program has no function besides $*" >&2
    exit 1
fi
# shellcheck disable=SC2086
exec "$program" $run
