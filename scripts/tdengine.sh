# Real TDengine servers for the tests, started from an installation (HALVERN_TDENGINE): each in a
# temporary directory of its own, with a configuration of its own on a free port of the loopback
# interface, telemetry and crash reporting off. Every server started here is stopped by its PID
# and its directory removed when the script that sourced this file ends, however it ends: call
# td_init first (it installs the traps).

td_home=''
td_work=''
td_pids=()
td_ports=()
# Other processes of the stage to end (by their PID) before the servers stop.
td_children=()

# td_init INSTALLATION WORKDIR_PARENT: checks the installation and installs the clean-up traps.
td_init() {
    td_home=$1
    if [ ! -x "$td_home/bin/taosd" ]; then
        echo "no TDengine server at $td_home/bin/taosd" >&2
        return 1
    fi
    td_work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/halvern-tdengine.XXXXXX")
    trap td_cleanup EXIT
    # An interrupt ends the script through its EXIT trap, which stops the servers.
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
}

# The client library of the installation: driver/ as TDengine's packages lay it out, or lib/.
td_client_library() {
    local f
    for f in "$td_home/driver/libtaos.so" "$td_home/lib/libtaos.so"; do
        if [ -e "$f" ]; then
            echo "$f"
            return 0
        fi
    done
    echo "no libtaos.so in $td_home/driver or $td_home/lib" >&2
    return 1
}

# The loader's path for programs linked with it: the 3.3.6 line's libtaos.so loads
# libtaosnative.so at run time from the loader's search path, not from run paths.
td_library_path() {
    local p=$td_home/driver
    [ -d "$td_home/lib" ] && p=$p:$td_home/lib
    echo "$p${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
}

# td_free_port: a TCP port nothing uses (nor the next one), not given out before; it is recorded
# as given out, so call it in the shell itself, not in $(...).
td_port=''
td_free_port() {
    local p tries=0
    while ((tries++ < 200)); do
        p=$((20000 + RANDOM % 30000))
        local used
        used=$(ss -Htan "( sport = :$p or sport = :$((p + 1)) )" 2>/dev/null | head -n 1)
        if [ -z "$used" ] && [[ " ${td_ports[*]} " != *" $p "* ]]; then
            td_ports+=("$p")
            td_port=$p
            return 0
        fi
    done
    echo "no free port found" >&2
    return 1
}

# td_start NAME PORT FIRST_PORT: starts a server in $td_work/NAME listening on PORT of localhost,
# whose cluster's first endpoint is localhost:FIRST_PORT; waits until it listens there and
# checks that it listens on the loopback interface only.
td_start() {
    local name=$1 port=$2 first=$3 dir=$td_work/$1
    mkdir -p "$dir/data" "$dir/log" "$dir/tmp"
    # tmqMaxTopicNum: a server takes 20 topics by default, and the suites leave theirs behind
    # (each under names of its own). supportVnodes: the suites leave their databases behind too,
    # and a server takes 2 vnodes per core and 5 more by default ("Vnodes exhausted" once the
    # suites had made about 17 databases on 15 cores); 64 stays below what the dnode's memory
    # admits for vnodes of the default 256 MB buffer on a machine of 24 GiB ("No enough memory in
    # dnode" from the 85th on).
    cat >"$dir/taos.cfg" <<EOF
firstEp             localhost:$first
fqdn                localhost
serverPort          $port
dataDir             $dir/data
logDir              $dir/log
tempDir             $dir/tmp
telemetryReporting  0
crashReporting      0
monitor             0
audit               0
tmqMaxTopicNum      1000
supportVnodes       64
EOF
    # The server reads TAOS_* variables as settings: it gets none of the caller's.
    env -u TAOS_FIRST_EP -u TAOS_SERVER_PORT -u TAOS_LOG_DIR -u TAOS_FQDN \
        LD_LIBRARY_PATH="$(td_library_path)" "$td_home/bin/taosd" -c "$dir" \
        >"$dir/taosd.out" 2>&1 &
    local pid=$!
    td_pids+=("$pid")
    echo "$pid" >"$dir/pid"
    local waited=0
    until ss -Htln "( sport = :$port )" | grep -q .; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "taosd $name (port $port) ended at start:" >&2
            tail -n 20 "$dir/taosd.out" "$dir/log/taosdlog.0" 2>/dev/null >&2 || true
            return 1
        fi
        if ((waited++ > 300)); then
            echo "taosd $name did not listen on port $port within 30 s" >&2
            return 1
        fi
        sleep 0.1
    done
    td_check_loopback "$pid" "$name"
}

# td_check_loopback PID NAME: fails (and stops the server) when it listens beyond loopback.
td_check_loopback() {
    local pid=$1 name=$2 outside
    outside=$(ss -Htlnup 2>/dev/null | grep "pid=$pid," | awk '{print $5}' |
        grep -v -E '^(127\.[0-9.]+|\[::1\]|\[::ffff:127\.[0-9.]+\]):[0-9]+$' || true)
    if [ -n "$outside" ]; then
        echo "taosd $name listens beyond loopback ($outside): stopped" >&2
        kill -KILL "$pid" 2>/dev/null || true
        return 1
    fi
}

# td_pid_of NAME: the PID of the server started as NAME.
td_pid_of() { cat "$td_work/$1/pid"; }

# td_kill NAME: kills a server at once (SIGKILL), as a crash would.
td_kill() {
    local pid
    pid=$(td_pid_of "$1")
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# td_stop_all: asks every server started here to stop (SIGTERM), waits up to 30 s for them
# together, then kills what is left.
td_stop_all() {
    local pid alive waited=0
    for pid in "${td_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    while :; do
        alive=0
        for pid in "${td_pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        ((alive)) || break
        if ((waited++ > 300)); then
            for pid in "${td_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
            break
        fi
        sleep 0.1
    done
    for pid in "${td_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    td_pids=()
}

td_cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    local pid
    for pid in "${td_children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${td_children[@]}"; do wait "$pid" 2>/dev/null || true; done
    if ((${#td_pids[@]})); then
        echo "stopping the TDengine servers started for the tests (PIDs ${td_pids[*]})"
        td_stop_all
    fi
    if [ -n "$td_work" ] && [ -d "$td_work" ]; then
        rm -rf "$td_work"
    fi
    exit "$status"
}
