#!/bin/bash
# Runs a private RabbitMQ node with the STOMP and Web STOMP plugins for the
# tests, on 127.0.0.1 only, beside (never instead of) the packaged service.
#
#   scripts/stomp-broker.sh start DIR VHOST
#   scripts/stomp-broker.sh stop DIR
#
# start: writes DIR/rabbitmq.conf and DIR/enabled_plugins, picks free ports,
# starts the node in the background with its own name, data, logs, epmd and
# distribution port, waits until it runs (bounded) and adds VHOST with the
# permissions of guest. When DIR holds ca.pem, server.pem and server.key the
# secure Web STOMP listener uses them. The ports are written to DIR/ports as
# NAME=PORT lines (stomp, ws, wss, dist, epmd) and printed.
# stop: shuts the node down, stops its epmd and, when the node outlived that,
# ends the process of its pid file.
set -euo pipefail

rabbitmq_server=/usr/sbin/rabbitmq-server
rabbitmqctl=/usr/sbin/rabbitmqctl
epmd=/usr/bin/epmd
python=/usr/bin/python3
startup_seconds=${STOMP_BROKER_STARTUP_SECONDS:-15}

usage() {
    sed -n '5,6p' "$0" >&2
    exit 2
}

# Free TCP ports on 127.0.0.1, all held open together so that none repeats.
# They are taken below the range the kernel hands out to other sockets: on a
# busy machine a client of another test could otherwise get one of them as
# its own port between this choice and the node's listen, and the node dies
# at boot.
free_ports() {
    "$python" - "$1" <<'EOF'
import random, socket, sys
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
candidates = list(range(max(1024, low - 10000), low))
random.shuffle(candidates)
held = []
for port in candidates + [0] * int(sys.argv[1]):
    if len(held) == int(sys.argv[1]):
        break
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        continue
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

# The environment that names this node and everything it owns.
node_env() {
    local dir=$1
    # shellcheck disable=SC1091
    . "$dir/ports"
    export RABBITMQ_NODENAME="tessarin-test-$dist@localhost"
    export RABBITMQ_CONF_ENV_FILE="$dir/rabbitmq-env.conf"
    export RABBITMQ_CONFIG_FILE="$dir/rabbitmq.conf"
    export RABBITMQ_ADVANCED_CONFIG_FILE="$dir/advanced.config"
    export RABBITMQ_ENABLED_PLUGINS_FILE="$dir/enabled_plugins"
    export RABBITMQ_MNESIA_BASE="$dir/mnesia"
    export RABBITMQ_LOG_BASE="$dir/log"
    export RABBITMQ_PID_FILE="$dir/rabbitmq.pid"
    export RABBITMQ_DIST_PORT="$dist"
    export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
    export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
    export ERL_EPMD_PORT="$epmd_port"
    export ERL_EPMD_ADDRESS=127.0.0.1
}

start() {
    local dir=$1 vhost=$2
    [ -x "$rabbitmq_server" ] || { echo "rabbitmq-server is not installed" >&2; exit 3; }
    mkdir -p "$dir/mnesia" "$dir/log"

    local ports
    read -r -a ports <<<"$(free_ports 5)"
    cat >"$dir/ports" <<EOF
stomp=${ports[0]}
ws=${ports[1]}
wss=${ports[2]}
dist=${ports[3]}
epmd_port=${ports[4]}
EOF

    : >"$dir/rabbitmq-env.conf"
    echo "[]." >"$dir/advanced.config"
    echo "[rabbitmq_stomp,rabbitmq_web_stomp]." >"$dir/enabled_plugins"
    {
        echo "listeners.tcp = none"
        echo "stomp.listeners.tcp.1 = 127.0.0.1:${ports[0]}"
        echo "web_stomp.tcp.ip = 127.0.0.1"
        echo "web_stomp.tcp.port = ${ports[1]}"
        echo "web_stomp.ws_path = /terminal-server/api/websocket/websocket"
        if [ -f "$dir/server.pem" ] && [ -f "$dir/server.key" ] && [ -f "$dir/ca.pem" ]; then
            echo "web_stomp.ssl.ip = 127.0.0.1"
            echo "web_stomp.ssl.port = ${ports[2]}"
            echo "web_stomp.ssl.cacertfile = $dir/ca.pem"
            echo "web_stomp.ssl.certfile = $dir/server.pem"
            echo "web_stomp.ssl.keyfile = $dir/server.key"
        fi
        echo "management.tcp.ip = 127.0.0.1"
        echo "log.console = false"
        echo "log.file.level = info"
    } >"$dir/rabbitmq.conf"

    # The server, started as root, runs as rabbitmq and writes here.
    chown -R rabbitmq:rabbitmq "$dir"

    node_env "$dir"
    setsid "$rabbitmq_server" >"$dir/log/console.log" 2>&1 </dev/null &
    echo $! >"$dir/wrapper.pid"

    # "wait" first waits for the pid file, then for the node to boot.
    if ! timeout "$((startup_seconds + 5))" "$rabbitmqctl" wait --timeout "$startup_seconds" \
        "$RABBITMQ_PID_FILE" >"$dir/log/await.log" 2>&1 \
        || ! "$rabbitmqctl" await_startup --timeout 5 >>"$dir/log/await.log" 2>&1; then
        echo "the broker did not start; see $dir/log" >&2
        tail -n 20 "$dir/log/console.log" >&2 || true
        stop "$dir"
        exit 1
    fi
    "$rabbitmqctl" add_vhost "$vhost" >/dev/null
    "$rabbitmqctl" set_permissions -p "$vhost" guest ".*" ".*" ".*" >/dev/null
    cat "$dir/ports"
}

stop() {
    local dir=$1
    [ -f "$dir/ports" ] || exit 0
    node_env "$dir"
    timeout 20 "$rabbitmqctl" shutdown >/dev/null 2>&1 || true
    "$epmd" -port "$epmd_port" -kill >/dev/null 2>&1 || true
    local pid
    for file in "$dir/rabbitmq.pid" "$dir/wrapper.pid"; do
        pid=$(cat "$file" 2>/dev/null || true)
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
        fi
    done
}

[ $# -ge 1 ] || usage
case $1 in
start)
    [ $# -eq 3 ] || usage
    start "$2" "$3"
    ;;
stop)
    [ $# -eq 2 ] || usage
    stop "$2"
    ;;
*) usage ;;
esac
