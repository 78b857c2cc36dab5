#!/usr/bin/env bash
# The first round trip of a 64-byte message after an idle gap, through the
# simulated card beside a plain kernel-socket loop and beside the floor of a
# futex wake, every process on the same CPUs. Each row is one run of a
# program that sleeps for the gap before each sample, the gaps in turn
# (bench/idle_gaps.h):
#   card-udp, card-tcp  the latency test's sessions of the ULL stack's
#       interfaces 0 and 1 on 127.0.0.0/8 (bench/idle_latency.cpp card);
#   plain-udp, plain-tcp  latency-socket-loop's loop on 127.0.0.1 (one
#       thread, busy polling: bench/idle_latency.cpp socket);
#   floor  a message in shared memory and a FUTEX_WAKE each way between two
#       processes (bench/futex_wake_floor.cpp), the card's sleep and wake
#       with nothing else;
#   floor-poll  the same with the initiator spinning on the answer, as a
#       latency test polls its a2c stream: one wake a round trip, as
#       through the card;
#   floor-socket  floor-poll with the message passed through a loopback UDP
#       pair by the responder (--socket): a wake and the plain loop's
#       system calls, what a card that added nothing else would take;
#   floor-watcher  floor-socket with a thread of the responder in ppoll on
#       its receiving socket (--watcher), as the card's watcher of the
#       kernel sockets;
#   floor-spin  floor-poll with the responder spinning 200 µs after each
#       answer and yielding between its looks (--spin 200 --yield), as the
#       card's serving threads do on two processors or fewer.
# Prints the load (/proc/loadavg) before each row, a table of p50 / p90 (µs)
# a gap and row, and the CPUs the card process ran on.
# Usage: bench/idle_latency.sh [--cpus LIST] BUILD_FOLDER [ROW...]
#   --cpus LIST: every process, the card process too (QORL_SIM_CARD_CPUS),
#   on those CPUs (a list such as 10,11), the timed thread of each row on
#   the last of them; by default the last two CPUs this shell may use.
# Environment: SAMPLES a gap (30), GAPS in µs ("0 1000 10000 100000
# 500000": 0 is the round trip right after the one before), PAYLOAD (64).
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target idle-latency futex-wake-floor
#  qorl-net-hw-config qorl-sim-card)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source bench/data_path_lib.sh
usage="usage: bench/idle_latency.sh [--cpus LIST] BUILD_FOLDER [ROW...]"
cpus=
if [[ ${1:-} == --cpus ]]; then
    cpus=${2:-}
    [[ $cpus =~ ^[0-9][0-9,-]*$ ]] || { echo "$usage (LIST: CPUs such as 10,11)" >&2; exit 2; }
    shift 2
fi
[[ -n ${1:-} ]] || { echo "$usage" >&2; exit 2; }
build=$1
shift
all_rows=(card-udp card-tcp plain-udp plain-tcp floor floor-poll floor-socket floor-watcher floor-spin)
rows=("$@")
((${#rows[@]})) || rows=("${all_rows[@]}")
for row in "${rows[@]}"; do
    [[ " ${all_rows[*]} " == *" $row "* ]] || { echo "no row $row (${all_rows[*]})" >&2; exit 2; }
done
samples=${SAMPLES:-30}
read -ra gaps <<< "${GAPS:-0 1000 10000 100000 500000}"
payload=${PAYLOAD:-64}
bench_tools "$build"
idle=$build/bench/idle-latency
floor=$build/bench/futex-wake-floor
for program in "$idle" "$floor" "$config"; do
    [[ -x $program ]] || { echo "no $program: build it first" >&2; exit 2; }
done

if [[ -z $cpus ]]; then
    cpus=$(taskset -pc $$ | sed 's/.*: //')
    cpus=$(for item in ${cpus//,/ }; do
        if [[ $item == *-* ]]; then seq "${item%-*}" "${item#*-}"; else echo "$item"; fi
    done | tail -n 2 | paste -sd,)
fi
taskset -pc "$cpus" $$ > /dev/null || { echo "taskset cannot pin to the CPUs $cpus" >&2; exit 2; }
export QORL_SIM_CARD_CPUS=$cpus
cpu=$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')
ghz=$(bench_ghz)
# A row's whole run: each gap's samples, and the untimed first round trip.
tool_timeout=$(awk -v s="$samples" -v g="${gaps[*]}" 'BEGIN {
    n = split(g, a, " "); t = 0; for (i = 1; i <= n; i++) t += a[i] / 1e6 + 0.01; print int(s * t + 60) }')

bench_start idle-latency
echo "first round trip of $payload B after an idle gap: $samples samples a gap, every process" \
    "on the CPUs $cpus (the timed thread on CPU $cpu), the counter at $ghz GHz"

declare -A p50=() p90=()
card_cpus= interfaces=
for row in "${rows[@]}"; do
    echo "$row: load $(cut -d' ' -f1-3 /proc/loadavg)"
    case $row in
        card-*)
            if [[ -z $interfaces ]]; then
                bench_interfaces || { echo "$row: the interfaces could not be set up" >&2; exit 1; }
                interfaces=1
            fi
            port=$((port + 1))
            command=("$idle" card "${row#card-}" "$payload" "$samples" "$ghz" "$cpu" "$port" "${gaps[@]}")
            ;;
        plain-*) command=("$idle" socket "${row#plain-}" "$payload" "$samples" "$ghz" "$cpu" "${gaps[@]}") ;;
        floor) command=("$floor" "$samples" "$ghz" "$cpu" "${gaps[@]}") ;;
        floor-poll) command=("$floor" --poll "$samples" "$ghz" "$cpu" "${gaps[@]}") ;;
        floor-socket) command=("$floor" --poll --socket "$samples" "$ghz" "$cpu" "${gaps[@]}") ;;
        floor-watcher) command=("$floor" --poll --watcher "$samples" "$ghz" "$cpu" "${gaps[@]}") ;;
        floor-spin) command=("$floor" --poll --spin 200 --yield "$samples" "$ghz" "$cpu" "${gaps[@]}") ;;
    esac
    if [[ $row == card-* ]]; then
        # The card process of the run, read while the row runs.
        bench_run "$work/$row" "${command[@]}" &
        runner=$!
        for _ in $(seq 100); do
            sleep 0.1
            seen=$(bench_card_cpu)
            [[ -n $seen ]] && { card_cpus=$(awk '{print $4}' <<< "$seen" | sort -u | paste -sd' '); break; }
        done
        wait "$runner" || { echo "$row failed: $(tail -n 1 "$work/$row")"; continue; }
    else
        bench_run "$work/$row" "${command[@]}" || { echo "$row failed"; continue; }
    fi
    while read -r _ gap _ _ _ _ _ median _ ninety _; do
        p50[$row.$gap]=$median p90[$row.$gap]=$ninety
    done < <(grep '^gap ' "$work/$row")
    grep '^wakes ' "$work/$row" | sed "s/^/$row: futex /; s/wakes \([0-9]*\) \([0-9]*\)/wakes, responder \1, initiator \2/"
done
echo "after: load $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -n $card_cpus ]] && echo "the card process ran on the CPUs $card_cpus"

printf '%-8s' "gap (µs)"
printf ' %15s' "${rows[@]}"
printf '\n'
for gap in "${gaps[@]}"; do
    printf '%-8s' "$gap"
    for row in "${rows[@]}"; do
        if [[ -n ${p50[$row.$gap]:-} ]]; then
            printf ' %15s' "$(awk -v a="${p50[$row.$gap]}" -v b="${p90[$row.$gap]}" \
                'BEGIN { printf "%.1f / %.1f", a / 1000, b / 1000 }')"
        else
            printf ' %15s' -
        fi
    done
    printf '\n'
done
echo "p50 / p90 in µs of each row's samples"
