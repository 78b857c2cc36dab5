#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing (clang 14
# and its compiler-rt for the fuzz targets of scripts/fuzz.sh, valgrind for
# the instruction counts of bench/instruction_counts.sh).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libboost-program-options-dev libboost-regex-dev
          rapidjson-dev libxml2-dev libyaml-cpp-dev libssl-dev libgtest-dev libgmock-dev
          libbenchmark-dev openjdk-17-jdk-headless libquickfix-dev
          clang-14 libclang-rt-14-dev valgrind)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    sudo_command=()
    [ "$(id -u)" -eq 0 ] || sudo_command=(sudo)
    "${sudo_command[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_command[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
