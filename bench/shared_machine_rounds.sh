#!/usr/bin/env bash
# Rounds of one transfer on a card of its own, each timed, as a user runs
# them on a shared machine (with bench/machine_load.sh around it, say):
#   udp     10 MiB from the ULL UDP stack to the STD UDP stack of the card,
#           a receiving and a sending qorl-net-hw-tester, --verify all;
#   tcp     10 MiB from the ULL TCP stack to the STD TCP stack, the same way;
#   python  10 MiB from the ULL TCP stack to a Python receiver already
#           listening on the loopback network.
# Every process runs on CPUS (taskset; QORL_SIM_CARD_CPUS for the card
# process), in a session of the script's own. With --card-session other, the
# card process is started from another session than the testers' (a program
# of its own, a tester server that waits, in a session made with setsid,
# until the first round's programs have the card; the card process lives on
# in that session while the rounds use it, and must not end before them).
# Prints a line a round, "ROW round K: SECONDS s, status S", then the
# slowest round; a round whose testers did not end within TIMEOUT seconds
# (60) is killed and counts as failed. Ends with status 0 when every round
# passed, 1 otherwise.
# Usage: bench/shared_machine_rounds.sh [--rounds N] [--cpus CPUS]
#            [--card-session same|other] BUILD_FOLDER ROW
set -uo pipefail
# A session of its own, as a user's new terminal is: the scheduler's group of
# the shell that runs the script (busy elsewhere, say) is not the rounds'.
if [[ -z ${QORL_ROUNDS_SESSION:-} ]]; then
    QORL_ROUNDS_SESSION=1 exec setsid -w "$0" "$@"
fi
usage="usage: bench/shared_machine_rounds.sh [--rounds N] [--cpus CPUS] [--card-session same|other] BUILD_FOLDER udp|tcp|python"
rounds=20
cpus=0,1
session=same
while [[ ${1:-} == --* ]]; do
    case $1 in
    --rounds) rounds=${2:-} ;;
    --cpus) cpus=${2:-} ;;
    --card-session) session=${2:-} ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2 || { echo "$usage" >&2; exit 2; }
done
[[ $rounds =~ ^[1-9][0-9]*$ && $cpus =~ ^[0-9,-]+$ && $session =~ ^(same|other)$ ]] ||
    { echo "$usage" >&2; exit 2; }
[[ $# -eq 2 && $2 =~ ^(udp|tcp|python)$ ]] || { echo "$usage" >&2; exit 2; }
build=$(cd "$1" 2>/dev/null && pwd) || { echo "no build folder $1" >&2; exit 2; }
row=$2
config=$build/qorl-cores/tools/qorl-net-hw-config/qorl-net-hw-config
tester=$build/qorl-cores/tools/qorl-net-hw-tester/qorl-net-hw-tester
timeout=${TIMEOUT:-60}
size=10MiB
bytes=10485760

work=$(mktemp -d "${TMPDIR:-/tmp}/qorl-rounds.XXXXXX")
export QORL_SIM_STATE=$work/card QORL_SIM_CARD_CPUS=$cpus
mkdir -m 700 "$QORL_SIM_STATE"
holder=
cleanup() {
    [[ -n $holder ]] && kill -- -"$holder" 2>/dev/null
    wait 2>/dev/null
    "$build/platform/hw/tools/qorl-sim/qorl-sim" reset >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

pinned() { taskset -c "$cpus" "$@"; }
set_up() {
    local kind=$1 interface=$2 address=$3 mac=$4
    pinned "$config" -t "$kind" interface link set "$interface" address "00:0a:35:00:09:$mac" &&
        pinned "$config" -t "$kind" interface ip set "$interface" address "$address" &&
        if [[ $kind != *std ]]; then pinned "$config" -t "$kind" interface configure "$interface"; fi
}

set_up tcp_std 0 127.0.92.1/8 04 || exit 1
case $row in
udp)
    set_up udp_ull 0 127.0.91.2/8 01 && set_up udp_std 0 127.0.91.1/8 02 || exit 1
    ;;
tcp)
    set_up tcp_ull 2 127.0.92.2/8 03 || exit 1
    ;;
python)
    set_up tcp_ull 2 127.0.93.2/8 05 || exit 1
    ;;
esac

# The card process serving this card, once one does.
card_process() {
    local pid
    for pid in $(pgrep -x qorl-sim-card); do
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" |
            grep -qx "QORL_SIM_STATE=$QORL_SIM_STATE" && { echo "$pid"; return; }
    done
}
if [[ $session == other ]]; then
    # A lone server that waits for ever, in a session of its own: the card
    # process it starts is that session's.
    echo "--type server --endpoint 9999 --size 1KiB" >"$work/holder"
    setsid taskset -c "$cpus" "$tester" -p tcp -s 1 -M rx -c "$work/holder" \
        >"$work/holder.out" 2>&1 </dev/null &
    holder=$!
    for _ in $(seq 100); do grep -q Started "$work/holder.out" && break; sleep 0.1; done
    card=$(card_process)
    [[ -n $card ]] || { echo "the card process did not start:" >&2; cat "$work/holder.out" >&2; exit 1; }
    echo "card process $card in session $(ps -o sid= -p "$card" | tr -d ' '), the testers' $(ps -o sid= -p $$ | tr -d ' ')"
fi

# The holder goes once the first round's programs have the card: the card
# process, its session's alone, serves theirs from then on.
stop_holder() {
    [[ -n $holder ]] || return 0
    kill -- -"$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=
}

port_file=$work/port
python_receiver() {
    # Accepts one connection per round, reads to its end, says the count.
    pinned python3 -c '
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(8)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
while True:
    connection, _ = server.accept()
    total = 0
    try:
        while True:
            chunk = connection.recv(1 << 20)
            if not chunk:
                break
            total += len(chunk)
    except OSError as error:  # a reset fails this round alone
        total = "reset after %d bytes: %s" % (total, error)
    connection.close()
    print(total, flush=True)
' "$port_file" >"$work/python.out" 2>&1 &
}
if [[ $row == python ]]; then
    python_receiver
    for _ in $(seq 100); do [[ -s $port_file ]] && break; sleep 0.1; done
fi

failed=0
slowest=0
for ((round = 1; round <= rounds; ++round)); do
    port=$((20000 + round))
    start=$(date +%s.%N)
    status=0
    case $row in
    udp | tcp)
        if [[ $row == udp ]]; then
            protocol=udp address=127.0.91.1 server_stack=1 client_stack=0 interface=
        else
            protocol=tcp address=127.0.92.1 server_stack=1 client_stack=0 interface="--interface-id 2"
        fi
        echo "--type server --endpoint $port --size $size --verify all --shutdown-policy receive_complete" \
            >"$work/rx"
        echo "--type client --endpoint $address:$port --size $size $interface" >"$work/tx"
        pinned timeout "$timeout" "$tester" -p "$protocol" -s "$server_stack" -M rx -c "$work/rx" \
            >"$work/rx.out" 2>&1 &
        receiver=$!
        for _ in $(seq 600); do grep -q Started "$work/rx.out" && break; sleep 0.05; done
        stop_holder
        pinned timeout "$timeout" "$tester" -p "$protocol" -s "$client_stack" -M tx -c "$work/tx" \
            >"$work/tx.out" 2>&1 || status=$?
        wait "$receiver" || status=$?
        ;;
    python)
        stop_holder
        echo "--type client --endpoint 127.0.0.1:$(cat "$port_file") --size $size --interface-id 2" \
            >"$work/tx"
        before=$(wc -l <"$work/python.out")
        pinned timeout "$timeout" "$tester" -p tcp -s 0 -M tx -c "$work/tx" >"$work/tx.out" 2>&1 ||
            status=$?
        for _ in $(seq 100); do (($(wc -l <"$work/python.out") > before)) && break; sleep 0.05; done
        got=$(tail -n +$((before + 1)) "$work/python.out" | head -1)
        [[ $got == "$bytes" ]] || status=${status/#0/1}
        ;;
    esac
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
    printf '%s round %d: %.2f s, status %d\n' "$row" "$round" "$took" "$status"
    if ((status != 0)); then
        failed=1
        sed 's/^/    /' "$work"/*.out | grep -iv '^    *$' | tail -5
    fi
    slowest=$(awk -v a="$took" -v b="$slowest" 'BEGIN { print (a > b ? a : b) }')
done
if [[ -n ${card:-} && $(card_process) != "$card" ]]; then
    echo "the card process of the other session ended before the last round" >&2
    failed=1
fi
printf '%s slowest: %.2f s over %d rounds\n' "$row" "$slowest" "$rounds"
exit $failed
