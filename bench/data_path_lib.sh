# Pieces of the data-path benchmarks, sourced by data_path_compare.sh,
# tester_throughput.sh and latency_compare.sh (from the source tree's root):
# the built tools, a card of the run's own, the plain kernel-socket peers on
# 127.0.0.1 beside the card's tools. A function that fails says why on
# standard error and returns 1; results are variables of the caller's.
# shellcheck shell=bash disable=SC2034

# bench_tools BUILD_FOLDER: where the tools are.
bench_tools() {
    tester=$1/qorl-cores/tools/qorl-net-hw-tester/qorl-net-hw-tester
    config=$1/qorl-cores/tools/qorl-net-hw-config/qorl-net-hw-config
    latency_tools=$1/qorl-cores/tools/qorl-net-hw-latency-test
    peer=$1/bench/tester-socket-peer
    loop=$1/bench/latency-socket-loop
    # A tool that takes longer than this is stopped (seconds).
    tool_timeout=${TOOL_TIMEOUT:-60}
}

# bench_run OUTPUT COMMAND...: runs a tool for at most $tool_timeout seconds,
# its output in the file OUTPUT, the CPU seconds it took (user and system, of
# its threads and of the children it waited for) in $run_cpu; says what went
# wrong when it fails.
bench_run() {
    local output=$1 status=0
    shift
    # In a subshell of its own, whose note of a killed tool is dropped; the
    # tool is the subshell's only child, so the children's times are its.
    (
        timeout -k 5 "$tool_timeout" "$@" > "$output" 2>&1
        status=$?
        times > "$output.times"
        exit "$status"
    ) 2> /dev/null || status=$?
    # The second line, "0m1.250s 0m0.310s" (the decimal point is the locale's).
    run_cpu=$(awk 'function seconds(t, p) { split(t, p, /[^0-9]+/); return p[1] * 60 + p[2] + p[3] / 1000 }
        NR == 2 { printf "%.3f\n", seconds($1) + seconds($2) }' "$output.times" 2> /dev/null) ||
        run_cpu=
    case $status in
        0) return 0 ;;
        124 | 137) echo "${1##*/} did not end within $tool_timeout s" >&2 ;;
        *) echo "${1##*/} failed (status $status): $(tail -n 1 "$output")" >&2 ;;
    esac
    return 1
}

# bench_start NAME: a work folder with a fresh card in it, removed at the end
# together with whatever the run left running.
bench_start() {
    work=$(mktemp -d "/tmp/qorl-$1-XXXXXX")
    export QORL_SIM_STATE=$work/card
    unset QORL_SIM_TRACE QORL_SIM_STRICT QORL_SIM_BOARD
    trap bench_stop EXIT
    trap 'exit 130' INT TERM
    port=$((20000 + RANDOM % 20000))
}

# A process already gone, or another user's environment that grep cannot
# read, is no failure: under set -e it would end the script here with the
# folder left behind.
bench_stop() {
    local pid environ processes=(/proc/[0-9]*/environ)
    for pid in $(jobs -p); do
        kill "$pid" 2>/dev/null || true
    done
    # Processes that outlived the tool that started them on this run's card
    # (a card process of its own, say) carry its state folder. The list is
    # taken before grep starts, as grep's own environment holds it too.
    grep -lzxF "QORL_SIM_STATE=$QORL_SIM_STATE" "${processes[@]}" 2>/dev/null |
        while read -r environ; do
            pid=${environ#/proc/}
            pid=${pid%/environ}
            [[ $pid == "$$" ]] || kill "$pid" 2>/dev/null || true
        done || true
    wait 2>/dev/null || true
    rm -rf "$work"
}

# bench_card_cpu: "PID START TICKS CPUS" of each card process serving this
# run's state folder (a qorl-sim-card with the folder in its environment):
# its start time and its CPU time, user and system of all its threads, in
# clock ticks since boot, and the CPUs it may run on.
bench_card_cpu() {
    local pid line fields cpus
    for pid in $(pgrep -x qorl-sim-card); do
        grep -qzxF "QORL_SIM_STATE=$QORL_SIM_STATE" "/proc/$pid/environ" 2> /dev/null || continue
        { read -r line < "/proc/$pid/stat" && cpus=$(grep -F Cpus_allowed_list "/proc/$pid/status"); } \
            2> /dev/null || continue
        # The fields after the program's name, which may hold spaces: utime,
        # stime and starttime are the 14th, 15th and 22nd of the line.
        read -ra fields <<< "${line##*) }"
        echo "$pid ${fields[19]} $((fields[11] + fields[12])) ${cpus##*[[:space:]]}"
    done
}

# bench_card_seconds BEFORE AFTER: the card processes' CPU seconds from one
# bench_card_cpu sample to the next in $card_seconds (a process that started
# in between counts whole), and the CPUs of those of AFTER in $card_cpus;
# returns 1 when no card process was in AFTER (a program then does the card's
# work itself, in its own time).
bench_card_seconds() {
    local -A before=()
    local pid start ticks cpus sum=0 seen=
    while read -r pid start ticks _; do
        [[ -n $pid ]] && before[$pid.$start]=$ticks
    done <<< "$1"
    card_cpus=
    while read -r pid start ticks cpus; do
        [[ -n $pid ]] || continue
        sum=$((sum + ticks - ${before[$pid.$start]:-0}))
        seen=1
        card_cpus=$cpus
    done <<< "$2"
    [[ -n $seen ]] || return 1
    card_seconds=$(awk -v ticks="$sum" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", ticks / hz }')
}

# bench_board_tcp_streams COUNT: the default board with COUNT DATA streams on
# the ULL TCP stack (it has 2), for the card of this run. The card hands a
# stack's sessions to its streams in the board's order: the new ones follow
# TCP0_CHAN1_DATA, as copies of it.
bench_board_tcp_streams() {
    python3 - platform/hw/boards/default.json "$1" "${TX_BUFFER:-}" > "$work/board.json" <<'PYTHON' || return 1
import json, sys
board = json.load(open(sys.argv[1]))
streams = []
for stream in board["accelerators"][0]["streams"]:
    streams.append(stream)
    if stream["name"] == "TCP0_CHAN1_DATA":
        streams += [dict(stream, name=f"TCP0_CHAN{k}_DATA") for k in range(2, int(sys.argv[2]))]
board["accelerators"][0]["streams"] = streams
if sys.argv[3]:
    # A transmit buffer other than the core's reset value, for a figure
    # beside the default board's.
    for core in board["accelerators"][0]["mmios"][0]["root"]["children"]:
        if core.get("id") == "tcp_ull":
            for child in core["children"]:
                if child["hwid"] == 506:
                    child.setdefault("params", {})["tx_buffer"] = int(sys.argv[3])
json.dump(board, sys.stdout, indent=1)
PYTHON
    export QORL_SIM_BOARD=$work/board.json
}

# bench_interfaces: interfaces 0 and 1 of the ULL TCP stack on 127.0.1.1 and
# .2, of the ULL UDP stack on 127.0.2.1 and .2, so that every byte the card
# moves crosses a kernel socket.
bench_interfaces() {
    local kind id net
    for kind in tcp_ull udp_ull; do
        net=$([[ $kind == tcp_ull ]] && echo 1 || echo 2)
        for id in 0 1; do
            "$config" -t "$kind" interface link set "$id" address "00:0a:35:00:0$net:0$id" &&
                "$config" -t "$kind" interface ip set "$id" address "127.0.$net.$((id + 1))/8" &&
                "$config" -t "$kind" interface configure "$id" > /dev/null || return 1
        done
    done
}

# bench_receiver_start MODE ARGS...: a plain receiver (tester-socket-peer MODE
# PORT ARGS) on a port of its own ($port), listening; its process $receiver.
bench_receiver_start() {
    local mode=$1
    shift
    for _ in 1 2 3 4 5; do
        port=$((port + 1))
        timeout -k 5 "$tool_timeout" "$peer" "$mode" "$port" "$@" > "$work/receiver" 2>&1 &
        receiver=$!
        while kill -0 "$receiver" 2>/dev/null && ! grep -q listening "$work/receiver"; do
            sleep 0.02
        done
        grep -q listening "$work/receiver" && return 0
        # The port is another program's, say: the next one.
        wait "$receiver" || true
    done
    echo "tester-socket-peer $mode: $(tail -n 1 "$work/receiver")" >&2
    return 1
}

# bench_receiver_result: the receiver's closing line in $received, once it
# has ended (not in a subshell: the receiver is this shell's child).
bench_receiver_result() {
    local status=0
    wait "$receiver" || status=$?
    if ((status == 124 || status == 137)); then
        echo "tester-socket-peer did not end within $tool_timeout s" >&2
        return 1
    elif ((status != 0)); then
        echo "tester-socket-peer failed (status $status): $(tail -n 1 "$work/receiver")" >&2
        return 1
    fi
    received=$(grep '^bytes ' "$work/receiver")
}

# bench_receiver_whole COUNT SIZE: whether the receiver's closing line
# ($received) shows COUNT connections of SIZE bytes each, every one ended by
# its FIN; else the shortfall in $shortfall.
bench_receiver_whole() {
    shortfall=$(awk -v count="$1" -v size="$2" '{
        for (i = 1; i <= NF; i++) {
            if ($i == "sessions") first = i + 1
            if ($i == "resets") { last = i - 1; resets = $(i + 1) }
        }
        if (!first || !last) { print "no per-session counts in: " $0; exit }
        got = last - first + 1
        if (got != count) { printf "%d of %d connections counted", got, count; sep = ", " }
        for (i = first; i <= last; i++) {
            if ($i != size) { printf "%sconnection %d got %d of %d bytes", sep, i - first + 1, $i, size; sep = ", " }
        }
        if (resets > 0) printf "%s%d reset rather than closed", sep, resets
    }' <<< "$received")
    [[ -z $shortfall ]]
}

# bench_receiver_stop: ends a receiver whose sender failed.
bench_receiver_stop() {
    kill "$receiver" 2>/dev/null
    wait "$receiver" 2>/dev/null
    return 0
}

# bench_rate LINE: the rate (MB/s) of a receiver's closing line.
bench_rate() {
    sed -n 's/.* rate \([0-9.]*\) MB\/s.*/\1/p' <<< "$1"
}

# bench_tester PROTOCOL LINE...: a sending run of the tester, one session a
# line; its output in $work/tester.
bench_tester() {
    local protocol=$1
    shift
    printf '%s\n' "$@" > "$work/sessions"
    bench_run "$work/tester" "$tester" -p "$protocol" -M tx -c "$work/sessions"
}

# bench_tester_tcp COUNT SIZE BANDWIDTH MESSAGE: COUNT TCP clients of the
# tester on interface 0 sending SIZE bytes each, in messages of MESSAGE
# bytes (their MSS), at BANDWIDTH bytes a second, to 127.0.0.1:$port.
bench_tester_tcp() {
    local lines=() i
    for ((i = 0; i < $1; i++)); do
        lines+=("--type client --endpoint 127.0.0.1:$port --size $2B --tx-bandwidth $3B --mss $4B --interface-id 0")
    done
    bench_tester tcp "${lines[@]}"
}

# bench_ghz: the time-stamp counter's rate in GHz, from the kernel's view of
# the CPU (GHZ overrides it).
bench_ghz() {
    echo "${GHZ:-$(awk '/^cpu MHz/ {printf "%.3f", $4 / 1000; exit}' /proc/cpuinfo)}"
}

# bench_latency_card udp|tcp PAYLOAD PACKETS CPU: "P50 P99 P99.9" (ns) of
# the card's latency test between interfaces 0 and 1 of the ULL stack, in
# $latency (not in a subshell: each run takes a port of its own).
bench_latency_card() {
    local stream
    stream=$([[ $1 == tcp ]] && echo TCP0_CHAN0_DATA || echo UDP0_CHAN0_DATA)
    port=$((port + 1))
    bench_run "$work/latency" "$latency_tools/qorl-net-hw-$1-latency-test" -P "$2" -n "$3" \
        -f "$(bench_ghz)" -c "$4" -r "$stream" -t "$stream" -p "$port" || return 1
    latency=$(awk '$2 == "50" {p50 = $4} $2 == "99" {p99 = $4} $2 == "99.9" {p999 = $4}
        END {if (p50 == "" || p999 == "") exit 1; printf "%s %s %s\n", p50, p99, p999}' "$work/latency") ||
        { echo "qorl-net-hw-$1-latency-test printed no median" >&2; return 1; }
}

# bench_latency_plain udp|tcp PAYLOAD PACKETS CPU: "P50 P99 P99.9" (ns) of
# the plain-socket loop of the same packets, in $latency.
bench_latency_plain() {
    bench_run "$work/latency" "$loop" "$1" "$2" "$3" "$(bench_ghz)" "$4" || return 1
    latency=$(awk '$1 == "p50" && $5 == "p99.9" {print $2, $4, $6; found = 1} END {exit !found}' \
        "$work/latency") || { echo "latency-socket-loop printed no p50, p99 and p99.9" >&2; return 1; }
}

# bench_median VALUE...
bench_median() {
    printf '%s\n' "$@" | sort -g |
        awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
