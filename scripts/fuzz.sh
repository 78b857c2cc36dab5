#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for SECONDS (default 60), starting from its seed corpus in
# fuzz/corpus/NAME and its dictionary fuzz/NAME.dict when there is one.
# Prints per target the runs, the coverage reached (libFuzzer's cov and ft)
# and the corpus size, and for a finding its reproducer; fails when any
# target found one. The corpus a run grows is kept in build-fuzz/corpus/NAME
# and taken up again by the next run.
#
# usage: scripts/fuzz.sh [SECONDS] [NAME...]
# QORL_FUZZ_JOBS: targets run at a time (default 1); QORL_FUZZ_BUILD_JOBS: build
# jobs (default: one a processor).
# A reproducer runs again with: build-fuzz/fuzz/fuzz-NAME FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
jobs=${QORL_FUZZ_JOBS:-1}

scripts/install-dependencies.sh
clang=$(command -v clang-14 || command -v clang)
clangxx=$(command -v clang++-14 || command -v clang++)
# Only the libraries and sources the targets need: no tests, benchmarks or
# programs.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="$clangxx" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
    -DQORL_SANITIZE=ON -DQORL_SANITIZERS=address,undefined -DQORL_FUZZ=ON \
    -DQORL_BUILD_TESTS=OFF -DQORL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "${QORL_FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz-targets

if (($#)); then
    names=("$@")
else
    names=()
    for source in fuzz/*.cpp; do
        names+=("$(basename "$source" .cpp)")
    done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
results=build-fuzz/results
findings=build-fuzz/findings
mkdir -p "$results" "$findings"

run() {
    local name=$1
    local corpus=build-fuzz/corpus/$name
    local log=$results/$name.log
    local options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
                   -artifact_prefix="$findings/$name-")
    [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
    mkdir -p "$corpus"
    local status=0
    # Files the loaders read go to a folder of the run's own.
    local scratch
    scratch=$(mktemp -d)
    TMPDIR=$scratch "build-fuzz/fuzz/fuzz-$name" "${options[@]}" "$corpus" "fuzz/corpus/$name" \
        >"$log" 2>&1 || status=$?
    rm -rf "$scratch"
    local runs coverage size
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
    size=$(find "$corpus" -type f | wc -l)
    if ((status == 0)); then
        printf '%-24s runs %-10s %-22s corpus %s\n' "$name" "${runs:-?}" "${coverage:-}" "$size" \
            >"$results/$name.summary"
        return 0
    fi
    local reproducer
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)/\1/p' "$log" | tail -n 1)
    {
        printf '%-24s FINDING (status %d) after %s runs, %s\n' "$name" "$status" "${runs:-?}" \
            "${coverage:-}"
        grep -E 'check failed|ERROR: |SUMMARY: |runtime error' "$log" | head -n 5 | sed 's/^/    /'
        printf '    reproducer: %s\n    log: %s\n' "${reproducer:-none}" "$log"
    } >"$results/$name.summary"
}

failed=0
pids=()
for name in "${names[@]}"; do
    rm -f "$results/$name.summary"
    run "$name" &
    pids+=($!)
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done
for name in "${names[@]}"; do
    cat "$results/$name.summary" 2>/dev/null || { echo "$name: no result"; failed=1; }
    grep -q FINDING "$results/$name.summary" 2>/dev/null && failed=1
done
exit "$failed"
