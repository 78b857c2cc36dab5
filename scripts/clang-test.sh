#!/usr/bin/env bash
# Builds with clang 14 into build-clang/, as scripts/test.sh builds with GCC
# (Debug, -g1, AddressSanitizer, warnings as errors), and runs the whole test
# suite there: the tree must build and pass with either compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
jobs=$(nproc)
cmake -S . -B build-clang -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DQORL_SANITIZE=ON -DQORL_SANITIZERS=address -DQORL_WERROR=ON >/dev/null
cmake --build build-clang -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
ctest --test-dir build-clang -j "$jobs" --output-on-failure --timeout 300
