#!/usr/bin/env bash
# Round-trip latency of qorl-net-hw-udp-latency-test and
# qorl-net-hw-tcp-latency-test on the simulated card with both interfaces of
# each ULL stack on 127.0.0.0/8, side by side with a plain-socket loop over
# loopback (bench/latency_socket_loop.cpp: one pinned thread, the same
# Stopwatch and Statistics), at 64 and 1024 bytes: p50 and p99 of both and
# their ratio (the medians of three rounds are the rows udp-latency and
# tcp-latency of bench/data_path_compare.sh).
# Usage: bench/latency_compare.sh [BUILD_FOLDER] [PACKETS] [CPU]
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-udp-latency-test
#  qorl-net-hw-tcp-latency-test qorl-net-hw-config latency-socket-loop)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
packets=${2:-10000}
cpu=${3:-0}
source bench/data_path_lib.sh
bench_tools "$build"
bench_start latency-bench
bench_interfaces

printf "%-5s %6s %12s %12s %12s %12s %8s %8s\n" proto bytes card-p50 card-p99 socket-p50 \
    socket-p99 p50-x p99-x
for proto in udp tcp; do
    for bytes in 64 1024; do
        bench_latency_card "$proto" "$bytes" "$packets" "$cpu"
        read -r c50 c99 _ <<< "$latency"
        bench_latency_plain "$proto" "$bytes" "$packets" "$cpu"
        read -r s50 s99 _ <<< "$latency"
        printf "%-5s %6s %12s %12s %12s %12s %8.2f %8.2f\n" "$proto" "$bytes" "$c50" "$c99" \
            "$s50" "$s99" "$(awk "BEGIN {print $c50 / $s50}")" "$(awk "BEGIN {print $c99 / $s99}")"
    done
done
echo "packets $packets, counter at $(bench_ghz) GHz, pinned to CPU $cpu"
