#!/usr/bin/env bash
# Builds with AddressSanitizer and runs the whole test suite, with GCC into
# build-test/ or with clang 14 into build-clang/: the tree must build and pass
# with either compiler.
#
#   scripts/test.sh [gcc | clang]   (gcc by default)
#
# UndefinedBehaviorSanitizer (the default of a QORL_SANITIZE build) is left
# out here: it doubles the cost of starting each of the thousands of programs
# the tests run, and the suite must stay quick on a two-core machine. Line
# tables alone (-g1) are enough for the sanitizer's reports. Warnings are
# errors here, so that none comes back unseen.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-gcc} in
gcc)
    build=build-test
    compilers=()
    ;;
clang)
    build=build-clang
    compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
    ;;
*)
    echo "usage: scripts/test.sh [gcc | clang]" >&2
    exit 2
    ;;
esac

scripts/install-dependencies.sh
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DQORL_SANITIZE=ON \
    -DQORL_SANITIZERS=address -DQORL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
# The lost-data tests again with strict mode off, as a program runs the card:
# the engines then reach their sessions' fields by their own path. So do the
# register tests: the reads of plain cores then take no lock.
QORL_TEST_SIM_STRICT=0 ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 \
    -R 'udp_own_|nothing_lost|end_to_end|udp_processes|^loopback\.|tcp_loopback|card_process|^registers\.'
