#!/usr/bin/env bash
# The simulated card's data path beside plain kernel sockets on the same
# loopback, in one run: each row runs the card's tool, then the plain-socket
# equivalent of the same bytes and message size, alternating, ROUNDS rounds,
# and prints the medians and their ratio against the row's goal. The rows, in
# the order they run by default:
#   tcp-8992, tcp-1460, tcp-4-streams, tcp-8-streams  qorl-net-hw-tester TCP
#        (1 session of 8992-byte messages, 1 of 1460, 4 sessions on 4
#        streams, 8 sessions on 8 streams) to a plain receiver, against as
#        many plain senders writing a message a call (MB/s at the receiver;
#        the receiver is the same for both, a thread a connection reading
#        with blocking reads of 1 MiB); a row is refused, with no ratio, when
#        a receiver did not get every byte of every session, each session
#        ended by its FIN;
#   udp  qorl-net-hw-tester UDP, 1 session, to a plain receiver, against a
#        plain sender of datagrams of the size the receiver saw from the
#        tester (its payload: the tester sends 2000-byte datagrams whatever
#        --max-datagram-size asks); datagrams the receiver's socket buffer
#        cannot hold are dropped by the kernel, for both senders alike, and
#        are reported as lost;
#   udp-latency, tcp-latency  the UDP and TCP latency tests' p50, p99 and
#        p99.9 against the plain loop's (each the median of the rounds'), the
#        goal on the p50s' ratio;
#   fix  the FIX acceptor's poll through the card against the QuickFIX loop
#        (messages/s, fix-acceptor-bench);
#   register-read  a register read with one process, and 8 processes against
#        one (hw-sim-scaling-bench).
# The TCP and UDP throughput rows also print the CPU seconds (user and system,
# every thread) a GB sent took: of the card process (qorl-sim-card serving the
# run's card; "-" when none served a round, its work then done in the
# tester's time), of the tester and of the plain sender. The load
# (/proc/loadavg) is printed before the first row and after the last.
# Usage: bench/data_path_compare.sh [--cpus COUNT [--beside-cards N]] BUILD_FOLDER [ROW...]
#   --cpus COUNT: every process of every row, card process and plain peers
#   alike, runs on the same COUNT CPUs (the last ones this shell may use;
#   taskset, and QORL_SIM_CARD_CPUS for the card process), as on a machine
#   of COUNT cores: --cpus 2 for a 2-core machine.
#   --beside-cards N: as on a shared machine, a busy process of another
#   session on those CPUs and N other cards at work on the others, through
#   the whole run (bench/machine_load.sh).
# Environment: BYTES a throughput run (256 MiB: a shorter run is mostly the
# sessions opening and the card process starting), ROUNDS (3), PACKETS a latency
# run (10000), PAYLOAD of a latency packet (64), CPU the latency tests are
# pinned to (the last this shell may use, or of the pinned ones with --cpus,
# which must hold it),
# TOOL_TIMEOUT seconds a tool (60), TX_BUFFER bytes of a ULL TCP session's
# transmit buffer, its credit (the default board's 1048576 when unset).
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-tester qorl-net-hw-config
#  qorl-net-hw-udp-latency-test qorl-net-hw-tcp-latency-test tester-socket-peer
#  latency-socket-loop fix-acceptor-bench hw-sim-scaling-bench qorl-sim-card)
# Ends with status 0 when every row ran and none was refused, whether it met
# its goal or not; 2 on a wrong command line.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
source bench/data_path_lib.sh
usage="usage: bench/data_path_compare.sh [--cpus COUNT [--beside-cards N]] BUILD_FOLDER [ROW...]"
count=
beside=
while [[ ${1:-} == --cpus || ${1:-} == --beside-cards ]]; do
    if [[ $1 == --cpus ]]; then
        count=${2:-}
        [[ $count =~ ^[1-9][0-9]*$ ]] || { echo "$usage (COUNT: how many CPUs)" >&2; exit 2; }
    else
        beside=${2:-}
        [[ $beside =~ ^[0-9]+$ ]] || { echo "$usage (N: how many other cards)" >&2; exit 2; }
    fi
    shift 2
done
[[ -z $beside || -n $count ]] || { echo "$usage (--beside-cards goes with --cpus)" >&2; exit 2; }
[[ -n ${1:-} ]] || { echo "$usage" >&2; exit 2; }
build=$1
shift
all_rows=(tcp-8992 tcp-1460 tcp-4-streams tcp-8-streams udp udp-latency tcp-latency fix register-read)
rows=("$@")
((${#rows[@]})) || rows=("${all_rows[@]}")
for row in "${rows[@]}"; do
    [[ " ${all_rows[*]} " == *" $row "* ]] || { echo "no row $row (${all_rows[*]})" >&2; exit 2; }
done
bytes=${BYTES:-268435456}
rounds=${ROUNDS:-3}
packets=${PACKETS:-10000}
payload=${PAYLOAD:-64}
unlimited=100000000000 # bytes a second: the tester's default is 128 MB/s
bench_tools "$build"
fix_bench=$build/qorl-fix/bench/fix-acceptor-bench
scaling=$build/bench/hw-sim-scaling-bench

# cpu_list LIST: the CPUs of a list such as 0-3,6, one a line.
cpu_list() {
    local item c items=()
    IFS=, read -ra items <<< "$1"
    for item in "${items[@]}"; do
        for ((c = ${item%-*}; c <= ${item#*-}; c++)); do
            echo "$c"
        done
    done
}

cpus=$(nproc)
mapfile -t allowed < <(cpu_list "$(awk '$1 == "Cpus_allowed_list:" {print $2}' "/proc/$$/status")")
if [[ -n $count ]]; then
    ((count <= ${#allowed[@]})) || { echo "--cpus $count: only ${#allowed[@]} CPUs to run on" >&2; exit 2; }
    pinned_cpus=("${allowed[@]: -count}")
    pinned=$(IFS=,; echo "${pinned_cpus[*]}")
    cpu=${CPU:-${pinned_cpus[-1]}}
    [[ " ${pinned_cpus[*]} " == *" $cpu "* ]] ||
        { echo "CPU $cpu, of the latency tests, is not one of the CPUs $pinned" >&2; exit 2; }
    # This shell's children, and theirs, inherit it; the card process, which
    # sets its own, takes the same from QORL_SIM_CARD_CPUS.
    taskset -pc "$pinned" $$ > /dev/null || { echo "taskset cannot pin to the CPUs $pinned" >&2; exit 2; }
    export QORL_SIM_CARD_CPUS=$pinned
    where="every process on the CPUs $pinned (--cpus $count)"
    # The goals of a 2-core machine; the other rows have none of their own.
    if ((count == 2)); then
        goal_one=">= 0.6" goal_four="-" goal_eight="-" goal_udp=">= 0.5"
    fi
else
    unset QORL_SIM_CARD_CPUS
    # The last CPU this shell may use, which is not the count less one when
    # it runs under taskset.
    cpu=${CPU:-${allowed[-1]}}
    [[ " ${allowed[*]} " == *" $cpu "* ]] ||
        { echo "CPU $cpu, of the latency tests, is not one this shell may use" >&2; exit 2; }
    where="on any CPU"
fi

bench_start data-path
if [[ -n $beside ]]; then
    # Stopped with the other jobs at the end (bench_stop).
    others=$(comm -23 <(printf '%s\n' "${allowed[@]}" | sort) <(printf '%s\n' "${pinned_cpus[@]}" | sort) |
        sort -n | paste -sd,)
    [[ -n $others ]] || { echo "--beside-cards: no CPU left for the other cards" >&2; exit 2; }
    bench/machine_load.sh --busy "$pinned" --cards "$beside" --card-cpus "$others" --seconds 7200 \
        "$build" > "$work/load" 2>&1 &
    where+=", beside a busy process of another session there and $beside other cards at work on the CPUs $others"
    sleep 5 # the other cards at work before the first row
fi
started=$SECONDS
read -r load1 load5 load15 _ < /proc/loadavg
echo "data path, simulated card against plain kernel sockets on 127.0.0.1: load $load1 $load5" \
    "$load15 (1, 5, 15 min), $cpus CPUs, $where, $bytes bytes a throughput run, $rounds" \
    "rounds, medians, latency tests on CPU $cpu"

# The card of every row but fix and register-read (their benchmarks make cards
# of their own).
card_ready=
ready_card() {
    [[ -n $card_ready ]] && return 0
    bench_board_tcp_streams 8 && bench_interfaces && card_ready=1
}

# The CPU lists the card process of the throughput rows had.
declare -A card_cpus_seen=()

# The card process's CPU time from the sample $card_before to now, into the
# caller's card_cpu.
card_cpu_since_before() {
    bench_card_seconds "$card_before" "$(bench_card_cpu)" || return 0
    card_cpu+=("$card_seconds")
    card_cpus_seen[$card_cpus]=1
}

# cpu_columns BYTES: the medians of the caller's card_cpu, tester_cpu and
# plain_cpu (seconds a round of BYTES), per GB; "-" for one short of a round.
cpu_columns() {
    printf 'CPU s/GB card %s / tester %s / plain %s' "$(per_gb "$1" "${card_cpu[@]}")" \
        "$(per_gb "$1" "${tester_cpu[@]}")" "$(per_gb "$1" "${plain_cpu[@]}")"
}

# per_gb BYTES SECONDS...: the median of a round's seconds for a GB.
per_gb() {
    local moved=$1
    shift
    (($# == rounds)) || { echo -; return; }
    awk -v s="$(bench_median "$@")" -v b="$moved" 'BEGIN { printf "%.2f", s * 1e9 / b }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

# tcp_row SESSIONS MESSAGE GOAL: the tester's sessions against as many plain
# senders writing MESSAGE bytes a call. Returns 2, the shortfall on standard
# error, when a receiver did not get every byte: a rate of bytes lost is no
# rate.
tcp_row() {
    local sessions=$1 message=$2 goal=$3 size=$((bytes / $1)) card=() plain=() r card_before
    local card_cpu=() tester_cpu=() plain_cpu=()
    ready_card || return 1
    for ((r = 0; r < rounds; r++)); do
        bench_receiver_start receive "$sessions" || return 1
        card_before=$(bench_card_cpu)
        bench_tester_tcp "$sessions" "$size" "$unlimited" "$message" || { bench_receiver_stop; return 1; }
        # Before the card process ends, a second after the tester.
        card_cpu_since_before
        [[ -n $run_cpu ]] && tester_cpu+=("$run_cpu")
        bench_receiver_result || return 1
        bench_receiver_whole "$sessions" "$size" ||
            { echo "round $((r + 1)), the card's receiver: $shortfall" >&2; return 2; }
        card+=("$(bench_rate "$received")")
        bench_receiver_start receive "$sessions" || return 1
        bench_run "$work/sender" "$peer" send "$port" "$sessions" "$size" "$message" ||
            { bench_receiver_stop; return 1; }
        [[ -n $run_cpu ]] && plain_cpu+=("$run_cpu")
        bench_receiver_result || return 1
        bench_receiver_whole "$sessions" "$size" ||
            { echo "round $((r + 1)), the plain sender's receiver: $shortfall" >&2; return 2; }
        plain+=("$(bench_rate "$received")")
    done
    local c p
    c=$(bench_median "${card[@]}")
    p=$(bench_median "${plain[@]}")
    printf 'card %.0f MB/s, plain %.0f MB/s, ratio %s (goal %s); %s\n' "$c" "$p" \
        "$(ratio "$c" "$p")" "$goal" "$(cpu_columns $((sessions * size)))"
}

# udp_row: one session of the tester; the plain sender sends datagrams of the
# size the receiver saw from the tester (the largest: the last one may be
# shorter).
udp_row() {
    local card=() plain=() card_lost=() plain_lost=() r card_before size=
    local card_cpu=() tester_cpu=() plain_cpu=()
    ready_card || return 1
    lost() { awk -v got="$1" -v all="$bytes" 'BEGIN { printf "%.1f", (all - got) * 100 / all }'; }
    for ((r = 0; r < rounds; r++)); do
        bench_receiver_start receive-udp "$bytes" || return 1
        card_before=$(bench_card_cpu)
        bench_tester udp "--type client --endpoint 127.0.0.1:$port --size ${bytes}B --tx-bandwidth ${unlimited}B --interface-id 0" ||
            { bench_receiver_stop; return 1; }
        card_cpu_since_before
        [[ -n $run_cpu ]] && tester_cpu+=("$run_cpu")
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
        [[ -n $run_cpu ]] && plain_cpu+=("$run_cpu")
        bench_receiver_result || return 1
        read -r _ got _ <<< "$received"
        plain+=("$(bench_rate "$received")")
        plain_lost+=("$(lost "$got")")
    done
    local c p
    c=$(bench_median "${card[@]}")
    p=$(bench_median "${plain[@]}")
    # 28 bytes of IPv4 and UDP headers make the packet on the wire; the CPU
    # is that of the bytes sent, lost or not.
    printf 'card %.0f MB/s (%s %% lost), plain %.0f MB/s (%s %% lost), %s-byte datagrams (%s bytes on the wire), ratio %s (goal %s); %s; the datagrams lost, of either sender, are those the kernel of the receiver dropped, its socket buffer full\n' \
        "$c" "$(bench_median "${card_lost[@]}")" "$p" "$(bench_median "${plain_lost[@]}")" "$size" \
        "$((size + 28))" "$(ratio "$c" "$p")" "$1" "$(cpu_columns "$bytes")"
}

# latency_row udp|tcp GOAL: the latency test's p50, p99 and p99.9 against the
# plain loop's, each the median of the rounds'; GOAL bounds the p50s' ratio.
latency_row() {
    local card50=() card99=() card999=() plain50=() plain99=() plain999=() r a b c
    ready_card || return 1
    for ((r = 0; r < rounds; r++)); do
        bench_latency_card "$1" "$payload" "$packets" "$cpu" || return 1
        read -r a b c <<< "$latency"
        card50+=("$a") card99+=("$b") card999+=("$c")
        bench_latency_plain "$1" "$payload" "$packets" "$cpu" || return 1
        read -r a b c <<< "$latency"
        plain50+=("$a") plain99+=("$b") plain999+=("$c")
    done
    local c50 c99 c999 p50 p99 p999
    c50=$(bench_median "${card50[@]}") c99=$(bench_median "${card99[@]}")
    c999=$(bench_median "${card999[@]}")
    p50=$(bench_median "${plain50[@]}") p99=$(bench_median "${plain99[@]}")
    p999=$(bench_median "${plain999[@]}")
    printf 'card p50 %.0f / p99 %.0f / p99.9 %.0f ns, plain p50 %.0f / p99 %.0f / p99.9 %.0f ns, ratio p50 %s (goal <= %sx) / p99 %s (goal <= 3x) / p99.9 %s\n' \
        "$c50" "$c99" "$c999" "$p50" "$p99" "$p999" "$(ratio "$c50" "$p50")" "$2" \
        "$(ratio "$c99" "$p99")" "$(ratio "$c999" "$p999")"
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
        tcp-8992) label="tester TCP 1 session 8992 B" command=(tcp_row 1 8992 "${goal_one:->= 0.9}") ;;
        tcp-1460) label="tester TCP 1 session 1460 B" command=(tcp_row 1 1460 "${goal_one:->= 0.9}") ;;
        tcp-4-streams) label="tester TCP 4 sessions on 4 streams 8992 B" command=(tcp_row 4 8992 "${goal_four:->= 0.8}") ;;
        tcp-8-streams) label="tester TCP 8 sessions on 8 streams 8992 B" command=(tcp_row 8 8992 "${goal_eight:->= 0.7}") ;;
        udp) label="tester UDP 1 session" command=(udp_row "${goal_udp:->= 0.8}") ;;
        udp-latency) label="UDP latency $payload B" command=(latency_row udp 1.3) ;;
        tcp-latency) label="TCP latency $payload B" command=(latency_row tcp 1.5) ;;
        fix) label="FIX acceptor end to end" command=(fix_row) ;;
        register-read) label="register read" command=(register_row) ;;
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
# The card process keeps to the pinned CPUs only when it knows
# QORL_SIM_CARD_CPUS (a card process of an older build does not).
for seen in "${!card_cpus_seen[@]}"; do
    echo "the card process ran on the CPUs $seen"
    if [[ -n $count && $(cpu_list "$seen") != $(printf '%s\n' "${pinned_cpus[@]}") ]]; then
        echo "  not on the CPUs $pinned: its figures are not those of $count CPUs"
    fi
done
read -r now1 now5 now15 _ < /proc/loadavg
echo "$((${#rows[@]} - failed - refused)) of ${#rows[@]} rows ran in $((SECONDS - started)) s" \
    "($refused refused); load before $load1 $load5 $load15, after $now1 $now5 $now15"
((failed == 0 && refused == 0))
