#!/usr/bin/env bash
# A shared machine, made on demand: a busy process of another session on the
# CPUs under test and other users' cards at work on other CPUs, around a
# command or until stopped. Each other card has a state folder of its own and runs bursts of
# traffic between its own stacks (UDP through the kernel's loopback, TCP on
# the card), with idle gaps of random length between them, so that its card
# process sleeps and wakes at random as a colleague's would.
# Usage: bench/machine_load.sh [--busy CPUS] [--cards N] [--card-cpus CPUS]
#            [--seconds S] BUILD_FOLDER [COMMAND...]
#   --busy CPUS: one busy process kept to those CPUs (a list such as 0,1);
#        "none" for none; 0,1 by default.
#   --cards N: how many other cards (16).
#   --card-cpus CPUS: the CPUs of the other cards and their programs (every
#        CPU but the busy ones by default; the busy ones when they are all).
#   --seconds S: the load stops by itself after S seconds (3600).
# With a COMMAND, the load starts, the command runs, and the load stops when
# it ends: the script then ends with the command's status. Without one, the
# load runs until the script is stopped (SIGINT, SIGTERM) or S seconds pass.
# BUILD_FOLDER holds the built qorl-net-hw-config and qorl-net-hw-tester.
set -uo pipefail
usage="usage: bench/machine_load.sh [--busy CPUS] [--cards N] [--card-cpus CPUS] [--seconds S] BUILD_FOLDER [COMMAND...]"
busy=0,1
cards=16
card_cpus=
seconds=3600
while [[ ${1:-} == --* ]]; do
    case $1 in
    --busy) busy=${2:-} ;;
    --cards) cards=${2:-} ;;
    --card-cpus) card_cpus=${2:-} ;;
    --seconds) seconds=${2:-} ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2 || { echo "$usage" >&2; exit 2; }
done
[[ $cards =~ ^[0-9]+$ && $seconds =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
[[ $busy == none || $busy =~ ^[0-9,-]+$ ]] || { echo "$usage (CPUS: a list such as 0,1)" >&2; exit 2; }
[[ -n ${1:-} ]] || { echo "$usage" >&2; exit 2; }
build=$(cd "$1" 2>/dev/null && pwd) || { echo "no build folder $1" >&2; exit 2; }
shift
config=$build/qorl-cores/tools/qorl-net-hw-config/qorl-net-hw-config
tester=$build/qorl-cores/tools/qorl-net-hw-tester/qorl-net-hw-tester
for tool in "$config" "$tester"; do
    [[ -x $tool ]] || { echo "no $tool: build it first" >&2; exit 2; }
done

# expand LIST: the CPUs of a list such as 0-3,6, one a line.
expand() {
    local item
    for item in ${1//,/ }; do
        if [[ $item == *-* ]]; then seq "${item%-*}" "${item#*-}"; else echo "$item"; fi
    done
}
if [[ -z $card_cpus ]]; then
    mine=$(taskset -pc $$ | sed 's/.*: //')
    others=$(comm -23 <(expand "$mine" | sort) <(if [[ $busy != none ]]; then expand "$busy"; fi | sort) |
        sort -n | paste -sd,)
    card_cpus=${others:-$mine}
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qorl-load.XXXXXX")
pids=()
stop() {
    trap - EXIT INT TERM
    ((${#pids[@]})) && kill -- "${pids[@]}" 2>/dev/null
    # Each card's bursts run in a process group of their own.
    for group in "$work"/group.*; do
        [[ -e $group ]] && kill -- -"$(cat "$group")" 2>/dev/null
    done
    wait 2>/dev/null
    for folder in "$work"/card.*; do
        [[ -d $folder ]] && QORL_SIM_STATE=$folder "$build/platform/hw/tools/qorl-sim/qorl-sim" reset >/dev/null 2>&1
    done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ $busy != none ]]; then
    setsid taskset -c "$busy" timeout "$seconds" sh -c 'while :; do :; done' &
    pids+=($!)
fi

# card INDEX: one other card's life, bursts and idle gaps, until the time is up.
card() {
    local index=$1 folder=$work/card.$1 end=$((SECONDS + seconds))
    mkdir -m 700 "$folder"
    export QORL_SIM_STATE=$folder QORL_SIM_CARD_CPUS=$card_cpus
    local a=$((index / 250)) b=$((index % 250 + 1))
    local udp_ull=127.$((100 + a)).$b.2 udp_std=127.$((100 + a)).$b.1
    set_up() {
        local kind=$1 interface=$2 address=$3 mac=$4
        "$config" -t "$kind" interface link set "$interface" address "00:0a:35:77:$(printf %02x "$index"):$mac" &&
            "$config" -t "$kind" interface ip set "$interface" address "$address" &&
            if [[ $kind != *std ]]; then "$config" -t "$kind" interface configure "$interface"; fi
    }
    set_up udp_ull 0 "$udp_ull/8" 01 && set_up udp_std 0 "$udp_std/8" 02 &&
        set_up tcp_ull 0 10.77.0.1/24 03 && set_up tcp_ull 1 10.77.0.2/24 04 || return
    local sessions=$folder/sessions
    while ((SECONDS < end)); do
        sleep "0.$((RANDOM % 1000))"
        local size=$((RANDOM % 4 + 1))MiB
        if ((RANDOM % 2)); then
            printf -- '--type server --endpoint 9000 --size %s --verify all --shutdown-policy receive_complete\n' \
                "$size" >"$sessions.rx"
            printf -- '--type client --endpoint %s:9000 --size %s\n' "$udp_std" "$size" >"$sessions.tx"
            timeout 60 "$tester" -p udp -s 1 -M rx -c "$sessions.rx" >/dev/null 2>&1 &
            local receiver=$!
            sleep 0.2
            timeout 60 "$tester" -p udp -s 0 -M tx -c "$sessions.tx" >/dev/null 2>&1
            wait "$receiver"
        else
            printf -- '--type server --endpoint 9000 --size %s --verify all --interface-id 0\n--type client --endpoint 10.77.0.1:9000 --size %s --verify all --interface-id 1\n' \
                "$size" "$size" >"$sessions.tcp"
            timeout 60 "$tester" -c "$sessions.tcp" >/dev/null 2>&1
        fi
    done
}

export -f card
export work seconds card_cpus config tester
for ((index = 0; index < cards; ++index)); do
    setsid taskset -c "$card_cpus" bash -c 'echo $$ >"$work/group.$1"; card "$1"' card "$index" &
    pids+=($!)
done

if (($#)); then
    "$@"
    exit $?
fi
sleep "$seconds" &
pids+=($!)
wait $!
