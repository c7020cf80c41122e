#!/bin/sh
# Builds the program and starts it against a fake UTM on loopback, in a
# temporary program folder of its own, so that a first UTM session can be
# watched on a machine without a UTM. For trying the program, not for work:
# the folder, its settings and its database go when the program ends.
#
#   ./scripts/demo.sh [--no-build] [--home EMPTY_FOLDER]
#
# --no-build  takes what is built in $BUILD_DIR (default build) as it is
# --home      the program folder to use instead of a temporary one; it must
#             be empty or absent, and it is kept afterwards
set -eu
cd "$(dirname "$0")/.."

build=1
home=""
while [ $# -gt 0 ]; do
    case "$1" in
    --no-build) build=0 ;;
    --home)
        [ $# -ge 2 ] || { echo "demo.sh: --home needs a folder" >&2; exit 2; }
        home=$2
        shift
        ;;
    *) echo "usage: $0 [--no-build] [--home EMPTY_FOLDER]" >&2; exit 2 ;;
    esac
    shift
done

export LANG=${LANG:-C.UTF-8}
export TZ=${TZ:-Europe/Moscow}

if [ "$build" = 1 ]; then
    # As run.sh builds: the program, and the fake UTM with the test fixtures
    # it is made of, nothing else.
    TESSARIN_UNITY=${TESSARIN_UNITY:-ON} BUILD_TARGET="tessarin_egais demoutm" ./scripts/build.sh
fi
BUILD_DIR=${BUILD_DIR:-build}
program=$BUILD_DIR/tessarin_egais
fake=$BUILD_DIR/tests/demoutm
for file in "$program" "$fake"; do
    if [ ! -x "$file" ]; then
        echo "demo.sh: $file is not built (run without --no-build)" >&2
        exit 1
    fi
done

# The FSRAR ID of the organisation that the fake's home page and waybill name.
fsrar_id=030000443640

made=0
if [ -z "$home" ]; then
    home=$(mktemp -d "${TMPDIR:-/tmp}/tessarin-demo.XXXXXX")
    made=1
elif [ -e "$home" ] && [ -n "$(ls -A "$home")" ]; then
    # Never someone's real program folder: its settings would be overwritten.
    echo "demo.sh: $home is not empty" >&2
    exit 1
fi
mkdir -p "$home/tmp" "$home/allusers" "$home/cache"
home=$(cd "$home" && pwd)

fake_pid=""
cleanup() {
    if [ -n "$fake_pid" ]; then
        kill -TERM "$fake_pid" 2>/dev/null || true
        wait "$fake_pid" 2>/dev/null || true
        fake_pid=""
    fi
    if [ "$made" = 1 ]; then
        rm -rf -- "$home"
        made=0
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$fake" "$home/fakeutm.log" >"$home/fakeutm.port" </dev/null &
fake_pid=$!
port=""
tries=0
while [ -z "$port" ]; do
    if ! kill -0 "$fake_pid" 2>/dev/null; then
        echo "demo.sh: the fake UTM did not start" >&2
        exit 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "demo.sh: the fake UTM gave no port" >&2
        exit 1
    fi
    port=$(grep -x '[0-9][0-9]*' "$home/fakeutm.port" || true)
    [ -n "$port" ] || sleep 0.1
done

# The maker's server and update hosts stay empty and the register search is
# off: nothing leaves the machine and no serial port is touched.
cat >"$home/tessarin_egais.ini" <<EOF
[network]
utm_host=127.0.0.1
utm_port=$port

[requisites]
fsrar_id=$fsrar_id

[cr]
autosearch=0

[transport]
stomp_host=
api_host=

[updates]
host=
EOF

echo "Fake UTM at http://127.0.0.1:$port/, its requests in $home/fakeutm.log"
echo "Program folder: $home"

# Its own TMPDIR keeps the single-instance guard apart from a real instance.
export TESSARIN_EGAIS_HOME="$home"
export ALLUSERSPROFILE="$home/allusers"
export XDG_CACHE_HOME="$home/cache"
export TMPDIR="$home/tmp"

status=0
case "${QT_QPA_PLATFORM:-}" in
offscreen* | minimal* | vnc*) "$program" || status=$? ;;
*)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        xvfb-run -a "$program" || status=$?
    else
        "$program" || status=$?
    fi
    ;;
esac
exit "$status"
