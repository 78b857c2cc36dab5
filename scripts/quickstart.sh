#!/usr/bin/env bash
# Installs what is missing, builds into build/, runs a configuration session
# of qorl-net-hw-config on the default simulated card, then a short traffic
# run of qorl-net-hw-tester: a TCP client and server in one run, each sending
# and checking every byte it receives.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

# A card of its own, fresh each run, so the session reads the same every time.
export QORL_SIM_STATE="$PWD/build/quickstart-card"
rm -rf "$QORL_SIM_STATE"
tool=build/qorl-cores/tools/qorl-net-hw-config/qorl-net-hw-config

run() {
    echo "\$ qorl-net-hw-config $*"
    "$tool" "$@"
}

run interface ip show
run interface link set 0 address 00:0a:35:00:00:01
run interface ip set 0 address 192.168.1.10/24
run interface ip set 0 gateway 192.168.1.1
run interface configure 0
run interface ip show 0
run interface link show 0
run arp table add 192.168.1.20 00:0a:35:00:00:02
run arp show
run icmp show

# Interface 1 of the same stack for the client; the server listens on 0.
run interface link set 1 address 00:0a:35:00:00:03
run interface ip set 1 address 192.168.1.11/24
run interface configure 1
sessions="$QORL_SIM_STATE/sessions.txt"
cat > "$sessions" <<'END'
--type server --endpoint 5000 --size 4MiB --verify all --interface-id 0
--type client --endpoint 192.168.1.10:5000 --size 4MiB --verify all --interface-id 1
END
echo "\$ cat sessions.txt"
cat "$sessions"
echo "\$ qorl-net-hw-tester -c sessions.txt"
build/qorl-cores/tools/qorl-net-hw-tester/qorl-net-hw-tester -c "$sessions"
# Round trips from interface 1 to 0 of the same stack (the simulated card's
# latencies, not the card's).
echo "\$ qorl-net-hw-tcp-latency-test -P 64 -n 1000 -f 2.5 -c 0 -r TCP0_CHAN0_DATA -t TCP0_CHAN0_DATA -p 5001"
build/qorl-cores/tools/qorl-net-hw-latency-test/qorl-net-hw-tcp-latency-test -P 64 -n 1000 \
    -f 2.5 -c 0 -r TCP0_CHAN0_DATA -t TCP0_CHAN0_DATA -p 5001

# The model of qorl-fix/README.md, a copy refused for its three-character
# msgtype, and the first one loaded into the card's FIX engine core.
fix_tool=build/qorl-fix/tools/qorl-fix-model-conf/qorl-fix-model-conf
sim_tool=build/platform/hw/tools/qorl-sim/qorl-sim
model="$QORL_SIM_STATE/model.yaml"
refused="$QORL_SIM_STATE/refused.yaml"
awk '/^## FIX models/ { section = 1 } section && /^```yaml/ { inside = 1; next }
     inside && /^```/ { exit } inside' qorl-fix/README.md >"$model"
sed 's/msgtype: D$/msgtype: DDD/' "$model" >"$refused"

fix() {
    echo "\$ qorl-fix-model-conf $*" | sed "s|$QORL_SIM_STATE/||g"
    "$fix_tool" "$@" 2>&1
}

fix check "$model"
fix check "$refused" || true
fix -a 0 load "$model"
echo "\$ qorl-sim control fix0 fix-dump"
"$sim_tool" control fix0 fix-dump |
    grep -E "^(name|comp_id|tag (11|54|38) |group (453|448|452) |template 'D' |common (43|49) |currency [01] |months |month 0 |session 0 )"

# A FIX session end to end: the FIX stack's interface on the host's loopback
# network, the example acceptor, and the raw client's Logon, TestRequest and
# Logout over a real connection.
net() {
    echo "\$ qorl-net-hw-config $*"
    "$tool" "$@"
}
net -t tcp_std -s 1 interface link set 0 address 02:00:00:00:00:09
net -t tcp_std -s 1 interface ip set 0 address 127.0.0.1/8
fix_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "\$ qorl-fix-example-acceptor --comp-id ACCEPTOR --peer PEER1:$fix_port --seconds 10 &"
build/qorl-fix/tools/qorl-fix-example-acceptor/qorl-fix-example-acceptor --comp-id ACCEPTOR \
    --peer "PEER1:$fix_port" --seconds 10 &
acceptor=$!
sleep 2
echo "\$ qorl-fix-raw-client $fix_port 'send:35=A|...|108=30|141=Y' expect 'send:35=1|...|112=HELLO' expect 'send:35=5|...' expect closed"
build/qorl-fix/tests/wire-peers/qorl-fix-raw-client "$fix_port" \
    'send:35=A|49=PEER1|56=ACCEPTOR|34=1|52=now|98=0|108=30|141=Y' expect \
    'send:35=1|49=PEER1|56=ACCEPTOR|34=2|52=now|112=HELLO' expect \
    'send:35=5|49=PEER1|56=ACCEPTOR|34=3|52=now' expect closed
kill "$acceptor"
wait "$acceptor" || true

# The hardware test tools: a USER section of the flash written and read back
# in another process, and the status of the transceiver cages.
tools="$PWD/build/qorl-cores/tools"
(
    cd "$QORL_SIM_STATE"
    head -c 4096 /dev/urandom >user.bin
    echo "\$ qorl-flash-tester -a 0 -w --section USER -s 4096 -f user.bin"
    "$tools/qorl-flash-tester/qorl-flash-tester" -a 0 -w --section USER -s 4096 -f user.bin
    echo "\$ qorl-flash-tester -a 0 -r --section USER -s 4096 -f back.bin"
    "$tools/qorl-flash-tester/qorl-flash-tester" -a 0 -r --section USER -s 4096 -f back.bin
    echo "\$ cmp user.bin back.bin && echo same"
    cmp user.bin back.bin && echo same
    echo "\$ qorl-transceiver-tester -a 0 --show"
    "$tools/qorl-transceiver-tester/qorl-transceiver-tester" -a 0 --show
)

# The accelerator's firmware through the launcher, which finds the
# board-support programs along the search path.
echo "\$ qorl-bsp accelerator show"
PATH="$PWD/build/qorl-bsp/tools/bin:$PATH" build/qorl-bsp/tools/bin/qorl-bsp accelerator show

# The board: its information, boot images, flash, sensors and transceivers.
echo "\$ qorl-bsp board show all"
PATH="$PWD/build/qorl-bsp/tools/bin:$PATH" build/qorl-bsp/tools/bin/qorl-bsp board show all

# The memory tests: the memories' state, then the testers' suite on both.
echo "\$ qorl-bsp memory show"
PATH="$PWD/build/qorl-bsp/tools/bin:$PATH" build/qorl-bsp/tools/bin/qorl-bsp memory show
echo "\$ qorl-bsp memory test"
PATH="$PWD/build/qorl-bsp/tools/bin:$PATH" build/qorl-bsp/tools/bin/qorl-bsp memory test
