# shellcheck shell=bash
# Sourced by every example of the guides (tests/docs/check_docs.py examples) as its first,
# hidden command, in the folder that cram gives the example: a home of its own inside it,
# that home as the working folder, and the helpers that the examples' commands and setup
# lines use. Background helpers log into the example's folder (beside the home, so that
# `ls ~` shows none of it), and all of them are stopped when the example ends.
# No `set -euo pipefail`: this runs inside the example's shell and must not change how
# its commands behave.

example_dir=$PWD
export HOME=$example_dir/home
mkdir -p "$HOME"
cd "$HOME" || return 1

# await_ready PID LOG WHAT CHECK...: waits up to 10 s for a background helper until
# CHECK succeeds; when it does not, or the helper ends first, says WHAT and prints the log.
await_ready() {
    local pid=$1 log=$2 what=$3 _
    shift 3
    for _ in $(seq 200); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$what; its output:"
    cat "$log"
    return 1
}

# `trevik4-sim ARGS &` of a guide: the simulator in the background, reading nothing, its
# output in sim-N.log; returns once its port link (--port N, default 1, or --link PATH)
# exists, silently.
start_sim() {
    local link=$HOME/.trevik4/ports/com1 previous='' arg log
    for arg in "$@"; do
        case $previous in
        --port) link=$HOME/.trevik4/ports/com$arg ;;
        --link) link=$arg ;;
        esac
        case $arg in
        --port=*) link=$HOME/.trevik4/ports/com${arg#--port=} ;;
        --link=*) link=${arg#--link=} ;;
        esac
        previous=$arg
    done
    sims_started=$((${sims_started:-0} + 1))
    log=$example_dir/sim-$sims_started.log
    trevik4-sim "$@" </dev/null >"$log" 2>&1 &
    await_ready $! "$log" "trevik4-sim made no link ${link/#"$HOME"/\~}" test -L "$link"
}

tcp_accepts() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A TCP port of 127.0.0.1 that nothing listens on, from a random start.
free_tcp_port() {
    local port=$((20000 + RANDOM % 30000))
    while tcp_accepts "$port"; do
        port=$((port + 1))
    done
    echo "$port"
}

# serve_port TCPPORT N raw|rfc2217|tls|rfc2217+tls [KEY CERT]: ser2net on
# 127.0.0.1:TCPPORT in front of COM N's simulator (~/.trevik4/ports/comN), raw (tcp://)
# or telnet with the COM port option (rfc2217://), either inside TLS with the server's
# KEY and CERT files, as the tests start it (tests/sim/ser2net_server.h).
serve_port() {
    local tcp_port=$1 device accepter config log ssl
    config=$example_dir/ser2net-$tcp_port.yaml
    log=$example_dir/ser2net-$tcp_port.log
    device=$(readlink "$HOME/.trevik4/ports/com$2") || { echo "serve_port: no COM$2"; return 1; }
    ssl="ssl(key=$(realpath "${4:-}" 2>/dev/null),cert=$(realpath "${5:-}" 2>/dev/null)),"
    case $3 in
    raw) accepter=tcp,127.0.0.1,$tcp_port ;;
    rfc2217) accepter="telnet(rfc2217),tcp,127.0.0.1,$tcp_port" ;;
    tls) accepter="${ssl}tcp,127.0.0.1,$tcp_port" ;;
    rfc2217+tls) accepter="telnet(rfc2217),${ssl}tcp,127.0.0.1,$tcp_port" ;;
    *) echo "serve_port: raw, rfc2217, tls or rfc2217+tls, not '$3'"; return 2 ;;
    esac
    printf '%s\n' '%YAML 1.1' '---' 'connection: &bus' "  accepter: $accepter" \
        "  connector: serialdev,$device,19200n81,local" '  options:' '    kickolduser: true' \
        '    chardelay: false' >"$config"
    PATH=$PATH:/usr/sbin ser2net -n -u -c "$config" -P "$example_dir/ser2net-$tcp_port.pid" \
        </dev/null >"$log" 2>&1 &
    await_ready $! "$log" "ser2net does not listen on $tcp_port" tcp_accepts "$tcp_port" || return 1
    # The probe connection opened and closed the device; let ser2net settle.
    sleep 0.1
}

# Stops every background job of the example (simulators, ser2net, whatever a guide
# started with &) and waits for them. The example's last hidden command, and the shell's
# EXIT trap for an example that ends early; the trap goes first, so that the command
# substitution below does not run it again.
end_example() {
    trap - EXIT
    local pids
    pids=$(jobs -p)
    # shellcheck disable=SC2086 # one PID a word
    [ -z "$pids" ] || kill $pids 2>/dev/null
    wait 2>/dev/null
    return 0
}
trap end_example EXIT
