#!/usr/bin/env bash
# Throttle of qorl-net-hw-tester on the simulated card, through the card's
# loopback bridge to a plain kernel-socket receiver on 127.0.0.1: one session
# limited to 1, 10 and 100 MB/s for 5 s, the rate the receiver sees, and the
# largest 10 ms burst once the receiver has stalled for a second. (The
# throughput against plain sockets is bench/data_path_compare.sh's, rows
# tcp-8992, tcp-1460 and tcp-4-streams; `throughput` runs them.)
# Usage: bench/tester_throughput.sh [BUILD_FOLDER] [throttle|throughput|all]
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-tester qorl-net-hw-config
#  tester-socket-peer)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
what=${2:-throttle}
case $what in
    throttle) ;;
    throughput) exec bench/data_path_compare.sh "$build" tcp-8992 tcp-1460 tcp-4-streams ;;
    all) bench/data_path_compare.sh "$build" tcp-8992 tcp-1460 tcp-4-streams ;;
    *) echo "usage: bench/tester_throughput.sh [BUILD_FOLDER] [throttle|throughput|all]" >&2; exit 2 ;;
esac
source bench/data_path_lib.sh
bench_tools "$build"
bench_start tester-bench
bench_interfaces

echo "Throttle over 5 s (MB/s at the receiver; burst after a 1 s stall at 40 %)"
printf '%-10s %10s %8s %22s %18s\n' target achieved error "largest 10 ms burst" "10 ms at target"
for target in 1000000 10000000 100000000; do
    size=$((target * 5))
    bench_receiver_start receive 1
    bench_tester_tcp 1 "$size" "$target" "${MSS:-8992}"
    bench_receiver_result
    achieved=$(bench_rate "$received")
    bench_receiver_start receive 1 $((size * 2 / 5)) 1000
    bench_tester_tcp 1 "$size" "$target" "${MSS:-8992}"
    bench_receiver_result
    burst=$(sed -n 's/largest 10 ms burst after the stall \([0-9]*\) bytes/\1/p' "$work/receiver")
    printf '%-10s %10s %7s%% %22s %18s\n' "$((target / 1000000))" "$achieved" \
        "$(awk -v a="$achieved" -v t="$target" 'BEGIN { printf "%+.2f", (a * 1e6 - t) / t * 100 }')" \
        "$burst" "$((target / 100))"
done
