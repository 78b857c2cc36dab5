#!/usr/bin/env bash
# Instructions the simulated card's data path costs, counted by callgrind
# (valgrind), which the machine's load moves far less than it moves times:
#   - in the card process (qorl-sim-card, started by hand under callgrind on
#     a card of the run's own, which a holder keeps open meanwhile): a UDP and
#     a TCP round trip of 64 bytes, the latency test's packets between
#     interfaces 0 and 1 of the ULL stack on 127.0.0.0/8 (each crossing a
#     kernel socket of the card process), and a pass of its serving loop with
#     nothing to do;
#   - in the program: a register read of a plain core (qorl_hw_read) and a
#     64-byte send on a stream the card process serves
#     (qorl_hw_c2a_stream_send_io_vec), from the calls and inclusive costs of
#     those functions (instruction-counts calls).
# Each protocol takes three runs of the card process: PACKETS round trips,
# 3 x PACKETS, and 3 x PACKETS with the latency test stopped for STIR
# seconds between two of them (once it has spent a quarter of a second of
# processor time), while instruction-counts stir keeps the card's serving
# thread of that stack passing through its loop (a ring of its group moves)
# with the test's sessions open and nothing to do. Differences between the
# runs leave out what every run pays once (the card process's start and end,
# the sessions' opening and closing):
#   round trip  the card process's instructions, all its threads, a round
#               trip more; passes, those of its loop (card_server::round) a
#               round trip more;
#   idle pass   the instructions a pass more in the stopped run than in the
#               other of 3 x PACKETS: a pass with nothing to do;
#   work        a round trip less its passes beyond the one that took its
#               message (card_ticks::drain_group), at the idle pass's cost: how
#               many passes find nothing between two packets depends on the
#               speed of the test against the card process's under callgrind.
# Usage: bench/instruction_counts.sh BUILD_FOLDER
# Environment: PACKETS (3000), STIR seconds (2), READS and SENDS of the
# program's run (10000 each), TOOL_TIMEOUT seconds a run (300). Everything
# runs on the CPUs this shell may use: the latency test pinned to the last
# of them, the card process on the others (QORL_SIM_CARD_CPUS).
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-net-hw-config
#  qorl-net-hw-udp-latency-test qorl-net-hw-tcp-latency-test instruction-counts
#  qorl-sim-card; valgrind installed)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/data_path_lib.sh
source bench/data_path_lib.sh

build=${1:?usage: bench/instruction_counts.sh BUILD_FOLDER}
packets=${PACKETS:-3000}
stir_seconds=${STIR:-2}
reads=${READS:-10000}
sends=${SENDS:-10000}
export TOOL_TIMEOUT=${TOOL_TIMEOUT:-300}
bench_tools "$build"
counts=$build/bench/instruction-counts
card_program=$build/platform/hw/qorl-hw-c/qorl-sim-card
for program in "$counts" "$card_program" "$config" "$latency_tools/qorl-net-hw-udp-latency-test" \
    "$latency_tools/qorl-net-hw-tcp-latency-test"; do
    [[ -x $program ]] || { echo "no $program: build it first (see the top of $0)" >&2; exit 2; }
done
command -v valgrind > /dev/null || { echo "valgrind is not installed" >&2; exit 2; }

# The CPUs this shell may use, one a line.
mapfile -t allowed < <(awk '$1 == "Cpus_allowed_list:" {print $2}' /proc/self/status | tr ',' '\n' |
    awk -F- '{for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c}')
# The latency test spins on the last; the card process keeps to the others,
# so that the test does not wait for its processor behind the card's.
cpu=${allowed[-1]}
if ((${#allowed[@]} > 1)); then
    cpus=$(IFS=,; echo "${allowed[*]:0:${#allowed[@]}-1}")
else
    cpus=$cpu
fi
export QORL_SIM_CARD_CPUS=$cpus

# callgrind_figures FILE QUERY...: "TOTAL" and then, for each QUERY,
# "CALLS INCLUSIVE" of the calls to a function, on one line. A QUERY is the
# function's full name as callgrind writes it, its calls from anywhere, or
# NAME@CALLER, its calls from CALLER only.
callgrind_figures() {
    python3 - "$@" <<'PYTHON'
import sys
names = {}
def name_of(text):
    # "(id) name" the first time, "(id)" after.
    number, _, rest = text.partition(")")
    if rest.startswith(" "):
        names[number] = rest[1:]
    return names.get(number, text)
calls = {}
total = None
caller_calls = {}
positions = 1
function = callee = None
pending = None
for line in open(sys.argv[1], errors="replace"):
    if line[:1].isdigit() or line[:1] in "+-*":
        if pending is not None:
            fields = line.split()
            cost = int(fields[positions]) if len(fields) > positions else 0
            for entry in calls.setdefault(callee, [0, 0]), caller_calls.setdefault((callee, function), [0, 0]):
                entry[0] += pending
                entry[1] += cost
            pending = None
    elif line.startswith("fn="):
        function = name_of(line[3:].rstrip("\n"))
    elif line.startswith("cfn="):
        callee = name_of(line[4:].rstrip("\n"))
    elif line.startswith("calls="):
        pending = int(line[6:].split()[0])
    elif line.startswith("positions:"):
        positions = len(line.split()) - 1
    elif line.startswith("totals:") or line.startswith("summary:"):
        total = int(line.split()[1])
if total is None:
    sys.exit("no totals in " + sys.argv[1])
figures = [str(total)]
for query in sys.argv[2:]:
    callee, at, caller = query.partition("@")
    found = caller_calls.get((callee, caller)) if at else calls.get(callee)
    figures += [str(n) for n in found or [0, 0]]
print(" ".join(figures))
PYTHON
}

round_function='qorl::sim::card_server::round(qorl::sim::card_server::worker&, unsigned long&)'
take_function='qorl::sim::card_ticks::drain_group(unsigned int, bool)'

# wait_bounded PID: waits for this shell's child PID for at most
# $tool_timeout seconds, then ends it; its status.
wait_bounded() {
    local waited=0
    while kill -0 "$1" 2> /dev/null && ((waited < tool_timeout * 10)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill "$1" 2> /dev/null && echo "process $1 did not end within $tool_timeout s" >&2
    wait "$1"
}

# cpu_ticks PID: the process's CPU time so far, in clock ticks.
cpu_ticks() {
    local line fields
    read -r line < "/proc/$1/stat" || return 1
    read -ra fields <<< "${line##*) }"
    echo $((fields[11] + fields[12]))
}

# card_run NAME udp|tcp PACKETS STIR: a card process under callgrind while
# the latency test makes PACKETS round trips, stopped for STIR seconds (0:
# not stopped) while its stack's serving thread is stirred; "TOTAL PASSES
# PASSES_COST TAKES TAKES_COST" of the card process in $figures.
card_run() {
    local name=$1 protocol=$2 count=$3 stir=$4 holder launcher test child stream stirred
    stream=$([[ $protocol == tcp ]] && echo TCP0_CHAN0_DATA || echo UDP0_CHAN0_DATA)
    stirred=${stream/CHAN0/CHAN1}
    "$counts" hold > "$work/holder" 2>&1 &
    holder=$!
    while ! grep -qs holding "$work/holder"; do
        kill -0 "$holder" 2> /dev/null || { echo "holder: $(cat "$work/holder")" >&2; return 1; }
        sleep 0.02
    done
    # The program ends once the card process it forked serves.
    valgrind --tool=callgrind --log-file="$work/$name.log.%p" \
        --callgrind-out-file="$work/$name.out.%p" "$card_program" &
    launcher=$!
    wait_bounded "$launcher" || { echo "the card process did not start under callgrind" >&2; return 1; }
    port=$((port + 1))
    "$latency_tools/qorl-net-hw-$protocol-latency-test" -P 64 -n "$count" -f "$(bench_ghz)" \
        -c "$cpu" -r "$stream" -t "$stream" -p "$port" > "$work/$name.latency" 2>&1 &
    test=$!
    if ((stir > 0)); then
        # Its packets under way (it spins from its first packet on), stopped
        # wherever it is: a packet on its way is answered all the same, and
        # the run makes as many round trips as the other of that count.
        while kill -0 "$test" 2> /dev/null && (($(cpu_ticks "$test" || echo 0) < $(getconf CLK_TCK) / 4)); do
            sleep 0.05
        done
        kill -STOP "$test" 2> /dev/null ||
            { echo "the $protocol latency test ended before it was stopped: PACKETS is too few" >&2; return 1; }
        "$counts" stir "$stir" "$stirred" > "$work/$name.stir" 2>&1 ||
            { echo "stir: $(cat "$work/$name.stir")" >&2; kill -CONT "$test"; return 1; }
        kill -CONT "$test"
    fi
    wait_bounded "$test" || { echo "qorl-net-hw-$protocol-latency-test: $(tail -n 1 "$work/$name.latency")" >&2; return 1; }
    awk '$2 == "50" {found = 1} END {exit !found}' "$work/$name.latency" ||
        { echo "qorl-net-hw-$protocol-latency-test printed no median:" >&2; cat "$work/$name.latency" >&2; return 1; }
    [[ -z $(bench_card_cpu) ]] ||
        { echo "a card process not under callgrind served the $protocol run" >&2; return 1; }
    kill "$holder"
    wait "$holder" 2> /dev/null || true
    # The card process ends a second after its last program, and writes its
    # counts as it ends. Its log, of its own process id, came as it forked.
    for child in "$work/$name".log.*; do
        [[ $child != "$work/$name.log.$launcher" ]] && break
    done
    child=${child##*.}
    local waited=0
    while kill -0 "$child" 2> /dev/null && ((waited < tool_timeout * 10)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$child" 2> /dev/null || [[ ! -s $work/$name.out.$child ]]; then
        echo "the card process of the $protocol run did not end and write its counts" >&2
        return 1
    fi
    figures=$(callgrind_figures "$work/$name.out.$child" "$round_function" "$take_function")
}

# The card's stacks: interfaces 0 and 1 of each ULL stack on 127.0.0.0/8.
bench_start instruction-counts
bench_interfaces

echo "instructions counted by callgrind ($(valgrind --version)), Release build $build;" \
    "$packets and $((3 * packets)) round trips of 64 bytes, a stop of $stir_seconds s;" \
    "the card process on the CPUs $cpus, the latency tests on CPU $cpu"
for protocol in udp tcp; do
    card_run "$protocol-1" "$protocol" "$packets" 0 && read -r t1 p1 _ d1 _ <<< "$figures" &&
        card_run "$protocol-3" "$protocol" "$((3 * packets))" 0 && read -r t3 p3 _ d3 _ <<< "$figures" &&
        card_run "$protocol-stop" "$protocol" "$((3 * packets))" "$stir_seconds" &&
        read -r ts ps _ ds _ <<< "$figures" || exit 1
    awk -v name="${protocol^^}" -v t1="$t1" -v p1="$p1" -v d1="$d1" -v t3="$t3" -v p3="$p3" \
        -v d3="$d3" -v ts="$ts" -v ps="$ps" -v ds="$ds" -v n="$packets" 'BEGIN {
        trips = 2 * n
        if (d3 - d1 != trips) { printf "%s: %d messages taken for %d round trips\n", name, d3 - d1, trips; exit 1 }
        if (ds != d3) { printf "%s: %d messages taken in the stopped run, %d in the other\n", name, ds, d3; exit 1 }
        if (ps <= p3) { printf "%s: no pass more in the stopped run\n", name; exit 1 }
        idle = (ts - t3) / (ps - p3)
        trip = (t3 - t1) / trips
        passes = (p3 - p1) / trips
        printf "%s round trip 64 B: %.0f instructions in the card process, %.2f passes of its loop;" \
            " %.0f less its passes beyond the first (%.0f a pass with nothing to do, %d passes)\n",
            name, trip, passes, trip - (passes - 1) * idle, idle, ps - p3
    }' || exit 1
done

valgrind --tool=callgrind --log-file="$work/calls.log" --callgrind-out-file="$work/calls.out" \
    "$counts" calls "$reads" "$sends" > "$work/calls" 2>&1 ||
    { echo "instruction-counts calls: $(tail -n 1 "$work/calls")" >&2; exit 1; }
# The reads, and the sends of sends(): not those of first_sends(), which
# start the card process and fill the ring before it serves.
read -r _ read_calls read_cost send_calls send_cost <<< "$(callgrind_figures "$work/calls.out" \
    "qorl_hw_read@(anonymous namespace)::reads(qorl_hw_core*, unsigned long)" \
    "qorl_hw_c2a_stream_send_io_vec@(anonymous namespace)::sends(qorl_hw_c2a_stream*, unsigned long)")"
full=$(sed -n 's/.* sends, \([0-9]*\) found the ring full$/\1/p' "$work/calls")
awk -v reads="$reads" -v read_calls="$read_calls" -v read_cost="$read_cost" -v sends="$sends" \
    -v send_calls="$send_calls" -v send_cost="$send_cost" -v full="$full" 'BEGIN {
    if (read_calls != reads || send_calls != sends + full) {
        printf "callgrind counted %d reads and %d sends, of %d and %d\n", read_calls, send_calls, reads, sends + full
        exit 1
    }
    printf "register read of a plain core (qorl_hw_read), no card process: %.0f instructions (%d reads)\n",
        read_cost / reads, reads
    printf "send of 64 bytes on a stream the card process serves (qorl_hw_c2a_stream_send_io_vec):" \
        " %.0f instructions (%d sends, %d more that found the ring full)\n", send_cost / send_calls, sends, full
}'
