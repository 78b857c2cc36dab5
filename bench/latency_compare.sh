#!/usr/bin/env bash
# Round-trip latency of qorl-net-hw-udp-latency-test and
# qorl-net-hw-tcp-latency-test on the simulated card with both interfaces of
# each ULL stack on 127.0.0.0/8, side by side with a plain-socket loop over
# loopback (bench/latency_socket_loop.cpp: one pinned thread, the same
# Stopwatch and Statistics), at 64 and 1024 bytes: p50 and p99 of both and
# their ratio (goal: median within 1.5 times the plain sockets).
# Usage: bench/latency_compare.sh [BUILD_FOLDER] [PACKETS] [CPU]
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-udp-latency-test
#  qorl-net-hw-tcp-latency-test qorl-net-hw-config latency-socket-loop)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
packets=${2:-10000}
cpu=${3:-0}
config=$build/qorl-cores/tools/qorl-net-hw-config/qorl-net-hw-config
tools=$build/qorl-cores/tools/qorl-net-hw-latency-test
loop=$build/bench/latency-socket-loop
# The counter's rate in GHz, from the kernel's view of the CPU.
ghz=${GHZ:-$(awk '/^cpu MHz/ {printf "%.3f", $4 / 1000; exit}' /proc/cpuinfo)}

work=$(mktemp -d /tmp/qorl-latency-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QORL_SIM_STATE=$work/card
unset QORL_SIM_TRACE QORL_SIM_STRICT
for kind in tcp_ull udp_ull; do
    for id in 0 1; do
        "$config" -t "$kind" interface link set "$id" address "00:0a:35:00:0${#kind}:0$id"
        "$config" -t "$kind" interface ip set "$id" address "127.0.$([ "$kind" = tcp_ull ] && echo 1 || echo 2).$((id + 1))/8"
        "$config" -t "$kind" interface configure "$id"
    done
done

row() {  # the 50 and 99 rows of a latency test's box
    awk '$2 == "50" {p50 = $4} $2 == "99" {p99 = $4}
        END {printf "p50 %s p99 %s\n", p50, p99}'
}
port=$((20000 + RANDOM % 20000))
printf "%-5s %6s %12s %12s %12s %12s %8s %8s\n" proto bytes card-p50 card-p99 socket-p50 \
    socket-p99 p50-x p99-x
for proto in udp tcp; do
    stream=$([ "$proto" = tcp ] && echo TCP0_CHAN0_DATA || echo UDP0_CHAN0_DATA)
    for bytes in 64 1024; do
        port=$((port + 1))
        card=$("$tools/qorl-net-hw-$proto-latency-test" -P "$bytes" -n "$packets" -f "$ghz" \
            -c "$cpu" -r "$stream" -t "$stream" -p "$port" | row)
        plain=$("$loop" "$proto" "$bytes" "$packets" "$ghz" "$cpu")
        read -r _ c50 _ c99 <<< "$card"
        read -r _ s50 _ s99 <<< "$plain"
        printf "%-5s %6s %12s %12s %12s %12s %8.2f %8.2f\n" "$proto" "$bytes" "$c50" "$c99" \
            "$s50" "$s99" "$(awk "BEGIN {print $c50 / $s50}")" "$(awk "BEGIN {print $c99 / $s99}")"
    done
done
echo "packets $packets, counter at $ghz GHz, pinned to CPU $cpu"
