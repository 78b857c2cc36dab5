#!/usr/bin/env bash
# Builds with AddressSanitizer into build-test/ and runs the whole test suite.
# UndefinedBehaviorSanitizer (the default of a QORL_SANITIZE build) is left
# out here: it doubles the cost of starting each of the thousands of programs
# the tests run, and the suite must stay quick on a two-core machine. Line
# tables alone (-g1) are enough for the sanitizer's reports. Warnings are
# errors here, so that none comes back unseen.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DQORL_SANITIZE=ON -DQORL_SANITIZERS=address \
    -DQORL_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
ctest --test-dir build-test -j "$jobs" --output-on-failure --timeout 300
