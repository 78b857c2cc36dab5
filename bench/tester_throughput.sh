#!/usr/bin/env bash
# Benchmarks of qorl-net-hw-tester on the simulated card, through the card's
# loopback bridge to a plain kernel-socket receiver on 127.0.0.1:
#   throughput: one and four TCP sessions sending BYTES in all, against a
#               plain kernel-socket sender moving the same bytes to the same
#               receiver; prints both rates and their ratio;
#   throttle:   one session limited to 1, 10 and 100 MB/s for 5 s: the rate
#               the receiver sees, and the largest 10 ms burst once the
#               receiver has stalled for a second.
# Usage: bench/tester_throughput.sh [BUILD_FOLDER] [throughput|throttle|all]
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-tester qorl-net-hw-config
#  tester-socket-peer)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
what=${2:-all}
bytes=${BYTES:-67108864}
tester=$build/qorl-cores/tools/qorl-net-hw-tester/qorl-net-hw-tester
config=$build/qorl-cores/tools/qorl-net-hw-config/qorl-net-hw-config
peer=$build/bench/tester-socket-peer

work=$(mktemp -d /tmp/qorl-tester-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QORL_SIM_STATE=$work/card
unset QORL_SIM_TRACE QORL_SIM_STRICT
"$config" -t tcp_ull interface link set 0 address 00:0a:35:00:00:01
"$config" -t tcp_ull interface ip set 0 address 127.0.0.2/8
"$config" -t tcp_ull interface configure 0
port=$((20000 + RANDOM % 20000))

# Starts the receiver of COUNT connections; the rest of the line are its
# stall arguments.
start_receiver() {
    port=$((port + 1))
    "$peer" receive "$port" "$@" > "$work/receiver" &
    receiver=$!
    until grep -q listening "$work/receiver" 2>/dev/null; do sleep 0.05; done
}
rate_of_receiver() {
    wait "$receiver"
    sed -n 's/.*rate \([0-9.]*\) MB\/s/\1/p' "$work/receiver"
}

# The tester's sessions: COUNT clients of SIZE bytes each at BANDWIDTH.
run_tester() {
    local count=$1 size=$2 bandwidth=$3
    : > "$work/sessions"
    for ((i = 0; i < count; i++)); do
        echo "--type client --endpoint 127.0.0.1:$port --size ${size}B --tx-bandwidth ${bandwidth}B --mss ${MSS:-8992}B" \
            "--interface-id 0" >> "$work/sessions"
    done
    "$tester" -M tx -c "$work/sessions" > "$work/tester" 2>&1 || { cat "$work/tester"; exit 1; }
}

if [[ $what == throughput || $what == all ]]; then
    echo "TCP throughput, $bytes bytes in all (MB/s at the receiver)"
    printf '%-10s %12s %12s %8s\n' sessions tester plain ratio
    for count in 1 4; do
        size=$((bytes / count))
        start_receiver "$count"
        run_tester "$count" "$size" 100000000000
        tester_rate=$(rate_of_receiver)
        start_receiver "$count"
        "$peer" send "$port" "$count" "$size"
        plain_rate=$(rate_of_receiver)
        printf '%-10s %12s %12s %8s\n' "$count" "$tester_rate" "$plain_rate" \
            "$(awk -v a="$tester_rate" -v b="$plain_rate" 'BEGIN { printf "%.3f", a / b }')"
    done
fi

if [[ $what == throttle || $what == all ]]; then
    echo "Throttle over 5 s (MB/s at the receiver; burst after a 1 s stall at 40 %)"
    printf '%-10s %10s %8s %22s %18s\n' target achieved error "largest 10 ms burst" "10 ms at target"
    for target in 1000000 10000000 100000000; do
        size=$((target * 5))
        start_receiver 1
        run_tester 1 "$size" "$target"
        achieved=$(rate_of_receiver)
        start_receiver 1 $((size * 2 / 5)) 1000
        run_tester 1 "$size" "$target"
        wait "$receiver"
        burst=$(sed -n 's/largest 10 ms burst after the stall \([0-9]*\) bytes/\1/p' "$work/receiver")
        printf '%-10s %10s %7s%% %22s %18s\n' "$((target / 1000000))" "$achieved" \
            "$(awk -v a="$achieved" -v t="$target" 'BEGIN { printf "%+.2f", (a * 1e6 - t) / t * 100 }')" \
            "$burst" "$((target / 100))"
    done
fi
