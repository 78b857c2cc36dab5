#!/usr/bin/env bash
# The simulated card's data path beside plain kernel sockets on the same
# loopback, in one run: each row runs the card's tool, then the plain-socket
# equivalent of the same bytes and message size, alternating, ROUNDS rounds,
# and prints the medians and their ratio against the row's goal.
#   1-3  qorl-net-hw-tester TCP (1 session of 8992-byte messages, 1 of 1460,
#        4 sessions on 4 streams) to a plain receiver, against plain senders
#        writing a message a call (MB/s at the receiver); a row is refused,
#        with no ratio, when a receiver did not get every byte of every
#        session, each session ended by its FIN;
#   4    qorl-net-hw-tester UDP, 1 session, to a plain receiver, against a
#        plain sender of datagrams of the size the receiver saw from the
#        tester (its payload: the tester sends 2000-byte datagrams whatever
#        --max-datagram-size asks); datagrams the receiver's socket buffer
#        cannot hold are dropped by the kernel, for both senders alike, and
#        are reported as lost;
#   5-6  the UDP and TCP latency tests' medians against the plain loop's;
#   7    the FIX acceptor's poll through the card against the QuickFIX loop
#        (messages/s, fix-acceptor-bench);
#   8    a register read with one process, and 8 processes against one
#        (hw-sim-scaling-bench).
# Usage: bench/data_path_compare.sh BUILD_FOLDER [ROW...]
# Environment: BYTES a throughput run (256 MiB: a shorter run is mostly the
# sessions opening and the card process starting), ROUNDS (3), PACKETS a latency
# run (10000), PAYLOAD of a latency packet (64), CPU the latency tests are
# pinned to (the last), TOOL_TIMEOUT seconds a tool (60).
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-tester qorl-net-hw-config
#  qorl-net-hw-udp-latency-test qorl-net-hw-tcp-latency-test tester-socket-peer
#  latency-socket-loop fix-acceptor-bench hw-sim-scaling-bench)
# Ends with status 0 when every row ran and none was refused, whether it met
# its goal or not.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source bench/data_path_lib.sh
build=${1:?usage: bench/data_path_compare.sh BUILD_FOLDER [ROW...]}
shift
rows=("$@")
((${#rows[@]})) || rows=(1 2 3 4 5 6 7 8)
for row in "${rows[@]}"; do
    [[ $row =~ ^[1-8]$ ]] || { echo "no row $row (1 to 8)" >&2; exit 2; }
done
bytes=${BYTES:-268435456}
rounds=${ROUNDS:-3}
packets=${PACKETS:-10000}
payload=${PAYLOAD:-64}
cpu=${CPU:-$(($(nproc) - 1))}
unlimited=100000000000 # bytes a second: the tester's default is 128 MB/s
bench_tools "$build"
fix_bench=$build/qorl-fix/bench/fix-acceptor-bench
scaling=$build/bench/hw-sim-scaling-bench

bench_start data-path
started=$SECONDS
read -r load1 load5 load15 _ < /proc/loadavg
echo "data path, simulated card against plain kernel sockets on 127.0.0.1: load $load1 $load5" \
    "$load15 (1, 5, 15 min), $(nproc) CPUs, $bytes bytes a throughput run, $rounds rounds," \
    "medians"

# The card of every row but 7 and 8 (their benchmarks make cards of their own).
card_ready=
ready_card() {
    [[ -n $card_ready ]] && return 0
    bench_board_tcp_streams 4 && bench_interfaces && card_ready=1
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

# tcp_row SESSIONS MESSAGE: the tester's sessions against as many plain
# senders writing MESSAGE bytes a call. Returns 2, the shortfall on standard
# error, when a receiver did not get every byte: a rate of bytes lost is no
# rate.
tcp_row() {
    local sessions=$1 message=$2 size=$((bytes / $1)) card=() plain=() r
    ready_card || return 1
    for ((r = 0; r < rounds; r++)); do
        bench_receiver_start receive "$sessions" || return 1
        bench_tester_tcp "$sessions" "$size" "$unlimited" "$message" || { bench_receiver_stop; return 1; }
        bench_receiver_result || return 1
        bench_receiver_whole "$sessions" "$size" ||
            { echo "round $((r + 1)), the card's receiver: $shortfall" >&2; return 2; }
        card+=("$(bench_rate "$received")")
        bench_receiver_start receive "$sessions" || return 1
        bench_run "$work/sender" "$peer" send "$port" "$sessions" "$size" "$message" ||
            { bench_receiver_stop; return 1; }
        bench_receiver_result || return 1
        bench_receiver_whole "$sessions" "$size" ||
            { echo "round $((r + 1)), the plain sender's receiver: $shortfall" >&2; return 2; }
        plain+=("$(bench_rate "$received")")
    done
    local c p
    c=$(bench_median "${card[@]}")
    p=$(bench_median "${plain[@]}")
    printf 'card %.0f MB/s, plain %.0f MB/s, ratio %s (goal >= 0.8)\n' "$c" "$p" "$(ratio "$c" "$p")"
}

# udp_row: one session of the tester; the plain sender sends datagrams of the
# size the receiver saw from the tester (the largest: the last one may be
# shorter).
udp_row() {
    local card=() plain=() card_lost=() plain_lost=() r size=
    ready_card || return 1
    lost() { awk -v got="$1" -v all="$bytes" 'BEGIN { printf "%.1f", (all - got) * 100 / all }'; }
    for ((r = 0; r < rounds; r++)); do
        bench_receiver_start receive-udp "$bytes" || return 1
        bench_tester udp "--type client --endpoint 127.0.0.1:$port --size ${bytes}B --tx-bandwidth ${unlimited}B --interface-id 0" ||
            { bench_receiver_stop; return 1; }
        bench_receiver_result || return 1
        read -r _ got _ _ _ largest _ <<< "$received"
        ((got > 0)) || { echo "no datagram of the tester arrived" >&2; return 1; }
        [[ -z $size || $size == "$largest" ]] ||
            { echo "the tester's datagrams were of $size bytes, then of $largest" >&2; return 1; }
        size=$largest
        card+=("$(bench_rate "$received")")
        card_lost+=("$(lost "$got")")
        bench_receiver_start receive-udp "$bytes" || return 1
        bench_run "$work/sender" "$peer" send-udp "$port" "$bytes" "$size" ||
            { bench_receiver_stop; return 1; }
        bench_receiver_result || return 1
        read -r _ got _ <<< "$received"
        plain+=("$(bench_rate "$received")")
        plain_lost+=("$(lost "$got")")
    done
    local c p
    c=$(bench_median "${card[@]}")
    p=$(bench_median "${plain[@]}")
    # 28 bytes of IPv4 and UDP headers make the packet on the wire.
    printf 'card %.0f MB/s (%s %% lost), plain %.0f MB/s (%s %% lost), %s-byte datagrams (%s bytes on the wire), ratio %s (goal >= 0.8); the datagrams lost, of either sender, are those the kernel of the receiver dropped, its socket buffer full\n' \
        "$c" "$(bench_median "${card_lost[@]}")" "$p" "$(bench_median "${plain_lost[@]}")" "$size" \
        "$((size + 28))" "$(ratio "$c" "$p")"
}

# latency_row udp|tcp GOAL: the latency test's median against the plain loop's.
latency_row() {
    local card=() plain=() r
    ready_card || return 1
    for ((r = 0; r < rounds; r++)); do
        bench_latency_card "$1" "$payload" "$packets" "$cpu" || return 1
        card+=("${latency% *}")
        bench_latency_plain "$1" "$payload" "$packets" "$cpu" || return 1
        plain+=("${latency% *}")
    done
    local c p
    c=$(bench_median "${card[@]}")
    p=$(bench_median "${plain[@]}")
    printf 'card %.0f ns, plain %.0f ns, ratio %s (goal <= %sx)\n' "$c" "$p" "$(ratio "$c" "$p")" "$2"
}

# fix_row: messages a second through the acceptor's poll on the card against
# the QuickFIX loop.
fix_row() {
    local card=() plain=() r
    [[ -x $fix_bench ]] || { echo "$fix_bench is not built (it needs QuickFIX)" >&2; return 1; }
    # items_per_second of one benchmark of fix-acceptor-bench.
    items() {
        # On a card of its own, of the default board.
        (unset QORL_SIM_BOARD && bench_run "$work/fix-bench" "$fix_bench" \
            --benchmark_filter="^$1\$" --benchmark_format=csv) || return 1
        awk -F, '$1 == "name" {for (i = 1; i <= NF; i++) if ($i == "items_per_second") c = i}
            $1 ~ /BM_/ && c {print $c; found = 1} END {exit !found}' "$work/fix-bench" ||
            { echo "fix-acceptor-bench printed no rate for $1" >&2; return 1; }
    }
    for ((r = 0; r < rounds; r++)); do
        card+=("$(items BM_acceptor_poll)") || return 1
        plain+=("$(items BM_quickfix_loop)") || return 1
    done
    local c p
    c=$(bench_median "${card[@]}")
    p=$(bench_median "${plain[@]}")
    printf 'card %.0f messages/s, QuickFIX loop %.0f messages/s, ratio %s (goal >= 1.0x)\n' \
        "$c" "$p" "$(ratio "$c" "$p")"
}

# register_row: ns a read with one process, and reads of 8 processes against
# one beside what 8 processes of plain arithmetic reach against one.
register_row() {
    local one=() eight=() machine=() out=$work/scaling r
    [[ -x $scaling ]] || { echo "$scaling is not built" >&2; return 1; }
    for ((r = 0; r < rounds; r++)); do
        bench_run "$out" "$scaling" --processes 8 --rounds 1 --seconds 0.5 || return 1
        one+=("$(awk '$1 == "1" {printf "%.1f", 1000 / $2}' "$out")")
        eight+=("$(awk '$1 == "8" {print $4}' "$out")")
        machine+=("$(awk '$1 == "8" {print $5}' "$out")")
        [[ -n ${one[-1]} && -n ${eight[-1]} ]] || { echo "hw-sim-scaling-bench printed no rows" >&2; return 1; }
    done
    printf '1 process %s ns a read (goal <= 65 ns); 8 processes against 1: plain arithmetic %sx, ratio %s (goal >= 7.5x)\n' \
        "$(bench_median "${one[@]}")" "$(bench_median "${machine[@]}")" "$(bench_median "${eight[@]}")"
}

failed=0
refused=0
for row in "${rows[@]}"; do
    case $row in
        1) label="tester TCP 1 session 8992 B" command=(tcp_row 1 8992) ;;
        2) label="tester TCP 1 session 1460 B" command=(tcp_row 1 1460) ;;
        3) label="tester TCP 4 sessions on 4 streams 8992 B" command=(tcp_row 4 8992) ;;
        4) label="tester UDP 1 session" command=(udp_row) ;;
        5) label="UDP latency $payload B median" command=(latency_row udp 1.3) ;;
        6) label="TCP latency $payload B median" command=(latency_row tcp 1.5) ;;
        7) label="FIX acceptor end to end" command=(fix_row) ;;
        8) label="register read" command=(register_row) ;;
    esac
    status=0
    "${command[@]}" > "$work/line" 2> "$work/why" || status=$?
    case $status in
        0) echo "$label: $(cat "$work/line")" ;;
        2)
            echo "$label: refused, not every byte arrived: $(tail -n 1 "$work/why")"
            refused=$((refused + 1))
            ;;
        *)
            echo "$label: failed: $(tail -n 1 "$work/why")"
            failed=$((failed + 1))
            ;;
    esac
done
read -r load1 load5 load15 _ < /proc/loadavg
echo "$((${#rows[@]} - failed - refused)) of ${#rows[@]} rows ran in $((SECONDS - started)) s" \
    "($refused refused); load now $load1 $load5 $load15"
((failed == 0 && refused == 0))
