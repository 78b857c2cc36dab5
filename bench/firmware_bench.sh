#!/usr/bin/env bash
# qorl-bsp-firmware on the default simulated card: flash (which erases,
# writes and reads back every sector) and then check a 64 MiB image in the
# primary partition, each as its own run of the tool; prints both times and
# whether flashing with verification stays under the 30 s goal.
# Usage: bench/firmware_bench.sh [BUILD_FOLDER]
# (a Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
#  && cmake --build build-rel --target qorl-bsp-firmware)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
tool=$build/qorl-bsp/tools/bin/qorl-bsp-firmware
size=${BYTES:-67108864}

work=$(mktemp -d /tmp/qorl-firmware-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QORL_SIM_STATE=$work/card
unset QORL_SIM_BOARD QORL_SIM_TRACE QORL_SIM_STRICT
head -c "$size" /dev/urandom > "$work/image.bin"

seconds() {
    local start end
    start=$(date +%s.%N)
    "$tool" "$@" > /dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
flash=$(seconds flash --no-reload "$work/image.bin")
check=$(seconds check "$work/image.bin")
printf 'flash %d bytes: %.2f s\ncheck %d bytes: %.2f s\n' "$size" "$flash" "$size" "$check"
if awk -v t="$flash" 'BEGIN { exit !(t < 30) }'; then
    echo "flash with verification under 30 s: yes"
else
    echo "flash with verification under 30 s: no"
fi
