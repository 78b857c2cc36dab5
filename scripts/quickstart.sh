#!/usr/bin/env bash
# Installs what is missing, builds into build/, and runs a configuration
# session of qorl-net-hw-config on the default simulated card.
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
