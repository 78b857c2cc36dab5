#!/usr/bin/env bash
# The simulated card's access, trace and scaling benchmarks of an earlier
# commit beside those of a later one (HEAD), run in turn in one go:
#
#   bench/hw_sim_compare.sh BASE_COMMIT [COMMIT [ROUNDS]]
#
# Both are built in Release in a temporary folder; the later commit's scaling
# benchmark is built against the older library too, as it uses only the
# public interface.
set -euo pipefail

base=${1:?usage: bench/hw_sim_compare.sh BASE_COMMIT [COMMIT [ROUNDS]]}
later=${2:-HEAD}
rounds=${3:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/qorl-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

git -C "$source_dir" archive "$base" | tar -x -C "$work" --one-top-level=base
git -C "$source_dir" archive "$later" | tar -x -C "$work" --one-top-level=compare
cp "$work/compare/bench/hw_sim_scaling_bench.cpp" "$work/base/bench/"
if ! grep -q hw-sim-scaling-bench "$work/base/bench/CMakeLists.txt"; then
    printf '%s\n' 'add_executable(hw-sim-scaling-bench hw_sim_scaling_bench.cpp)' \
        'target_link_libraries(hw-sim-scaling-bench PRIVATE qorl-hw-c)' \
        >>"$work/base/bench/CMakeLists.txt"
fi

build() {
    if ! { cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORL_BUILD_TESTS=OFF &&
        cmake --build "$2" -j2 --target hw-sim-bench hw-sim-scaling-bench; } >"$2.log" 2>&1; then
        tail -20 "$2.log" >&2
        echo "hw_sim_compare.sh: cannot build $1" >&2
        exit 1
    fi
}
build "$work/base" "$work/build-base"
build "$work/compare" "$work/build-compare"

access='register_read$|register_write$|register_read_modelled_core|empty_poll|register_write_traced'
for round in $(seq "$rounds"); do
    for side in base compare; do
        echo "== $side (round $round)"
        "$work/build-$side/bench/hw-sim-bench" --benchmark_min_time=0.3 \
            --benchmark_filter="$access" 2>/dev/null | grep -E '^(register|empty)'
        "$work/build-$side/bench/hw-sim-scaling-bench" --seconds 0.4 --rounds 2
    done
done
