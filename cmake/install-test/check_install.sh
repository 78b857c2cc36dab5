#!/usr/bin/env bash
# Installs the build into a temporary prefix and moves the tree elsewhere,
# then builds applications outside the source tree against it: a C program
# and a FIX acceptor with pkg-config alone, and the C program, a C++ program
# and the acceptor with find_package(qorl). They run on a fresh simulated
# card (those of CMake with no LD_LIBRARY_PATH), and so do installed
# programs, served by the installed card process: nothing in the tree may
# lead back to the build, the sources or the folder it was installed into.
#
# From the environment: QORL_BUILD_DIR, QORL_LIBDIR (the libdir below the prefix),
# CMAKE_GENERATOR, CC, CXX, PKG_CONFIG, QORL_COMPILER_LAUNCHER (may be empty) and
# QORL_APP_FLAGS (compiler and linker flags a program needs to load the
# build's libraries, such as its sanitizers; may be empty).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$QORL_BUILD_DIR" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
unset LD_LIBRARY_PATH QORL_SIM_BOARD
export QORL_SIM_STATE=$work/card

failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}
# expect WHAT EXPECTED ACTUAL
expect() {
    [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
}

# Libraries find the libraries they need beside them, their own folder their
# only run path; programs have only relative ones. Along them every library
# of the tree that a program or library loads is found, and nothing outside
# the tree.
for file in "$prefix"/bin/* "$prefix/$QORL_LIBDIR"/*.so* "$prefix/$QORL_LIBDIR"/qorl-hw-c/*; do
    [ "$(head -c 4 "$file")" = $'\x7fELF' ] || continue
    name=${file#"$prefix/"}
    paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    if [[ $file == *.so* ]]; then
        # shellcheck disable=SC2016 # the loader's own variable
        [ "$paths" = '$ORIGIN' ] || fail "the library $name has the run path '$paths'"
    fi
    for path in ${paths//:/ }; do
        # shellcheck disable=SC2016 # the loader's own variable
        [[ $path == '$ORIGIN'* ]] || fail "$name has the run path $path"
    done
    while read -r library arrow found _; do
        [ "$arrow" = "=>" ] || continue
        [[ $found == "$prefix"/* ]] || fail "$name loads $library from $found"
    done < <(ldd "$file" | grep -F libqorl-)
done

# What is installed names no folder of the build machine, nor the one it was
# installed into; the debug information aside. AddressSanitizer records the
# path of each source file and header that defines a global as the compiler
# found it, which GCC does not map: in such a build (never one to ship) those
# names alone are let through.
sources=$(cd -P "$here/../.." && pwd)
folders=("$sources" "$(cd -P "$QORL_BUILD_DIR" && pwd)" "$work/installed")
module_names='^$'
[[ $QORL_APP_FLAGS == *-fsanitize=*address* ]] &&
    module_names="^$(printf '%s' "$sources" | sed 's/[][\\.*^$]/\\&/g')/[^:]*\\.(c|cpp|cxx|h)\$"
while IFS= read -r -d '' file; do
    copy=$file
    if [[ "$(head -c 7 "$file")" == $'\x7fELF'* || "$(head -c 7 "$file")" == '!<arch>' ]]; then
        copy=$work/no-debug
        objcopy --remove-section='.debug*' "$file" "$copy"
    fi
    named=$(strings -a "$copy" | grep -vE "$module_names" || true)
    for folder in "${folders[@]}"; do
        grep -qF "$folder" <<<"$named" && fail "${file#"$prefix/"} names $folder"
    done
done < <(find "$prefix" -type f -print0)
rm -f "$work/no-debug"

# Applications built with pkg-config find the libraries of a tree outside the
# system's folders as the linker and the loader find any: along
# LD_LIBRARY_PATH. Those of CMake need none: CMake gives them a run path to
# the tree, and the libraries find one another beside them.
libraries=$prefix/$QORL_LIBDIR

# The C application, built as a Makefile would build it, with only the tree's
# pkg-config files to be found: it needs no development files of what the
# libraries link privately (libxml2, OpenSSL).
export PKG_CONFIG_PATH=$libraries/pkgconfig
"$PKG_CONFIG" --print-errors --exists qorl-log qorl-hw-c qorl-cores-c qorl-bindings qorl-fix ||
    fail "pkg-config cannot resolve the libraries"
expect "versions" "4.0.0 5.0.0 6.15.0 6.15.0 1.0.0" \
    "$("$PKG_CONFIG" --modversion qorl-log qorl-hw-c qorl-cores-c qorl-bindings qorl-fix |
        tr '\n' ' ' | sed 's/ $//')"
c_flags=$(PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH "$PKG_CONFIG" --print-errors --cflags --libs \
    qorl-cores-c) || fail "pkg-config needs more than the tree for qorl-cores-c"
# shellcheck disable=SC2086 # the flags are words
LD_LIBRARY_PATH=$libraries "$CC" $QORL_APP_FLAGS -std=c11 -Wall -Wextra -Werror \
    -o "$work/tcp-stacks" "$here/tcp_stacks.c" $c_flags &
c_build=$!
# The FIX acceptor: the C++ standard, the bindings and the libraries all come
# from qorl-fix.pc.
# shellcheck disable=SC2046,SC2086 # the flags are words
LD_LIBRARY_PATH=$libraries "$CXX" $QORL_APP_FLAGS -Wall -Wextra -Werror \
    -o "$work/acceptor" "$here/acceptor.cpp" $("$PKG_CONFIG" --cflags --libs qorl-fix) &
acceptor_build=$!

# The C application, the C++ application and the acceptor, CMake projects of
# their own; the first two with yaml-cpp out of reach, which only qorl::fix
# needs.
# cmake_project NAME [OPTION...]
cmake_project() {
    local name=$1
    shift
    cmake -S "$here/$name" -B "$work/$name" -G "$CMAKE_GENERATOR" "$@" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
        -DCMAKE_C_COMPILER_LAUNCHER="$QORL_COMPILER_LAUNCHER" \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$QORL_COMPILER_LAUNCHER" \
        -DCMAKE_C_FLAGS="$QORL_APP_FLAGS -Wall -Wextra -Werror" \
        -DCMAKE_CXX_FLAGS="$QORL_APP_FLAGS -Wall -Wextra -Werror" \
        -DCMAKE_EXE_LINKER_FLAGS="$QORL_APP_FLAGS" >"$work/$name.configure.log" 2>&1 ||
        { cat "$work/$name.configure.log"; fail "$name does not configure"; return; }
    cmake --build "$work/$name" -j 2 >"$work/$name.build.log" 2>&1 ||
        { cat "$work/$name.build.log"; fail "$name does not build"; }
}
cmake_project first-tcp-stack -DCMAKE_DISABLE_FIND_PACKAGE_yaml-cpp=ON
cmake_project fix-acceptor
wait "$c_build" || fail "the C application does not build"
wait "$acceptor_build" || fail "the FIX acceptor does not build"
((failed == 0)) || exit 1

# The programs of CMake load every library of the tree from the moved tree,
# with no LD_LIBRARY_PATH.
cmake_programs=("$work/first-tcp-stack/tcp-stacks" "$work/first-tcp-stack/first-tcp-stack"
    "$work/fix-acceptor/acceptor")
for program in "${cmake_programs[@]}"; do
    for library in libqorl-log.so.4 libqorl-hw-c.so.5 libqorl-cores-c.so.6; do
        found=$(env -u LD_LIBRARY_PATH ldd "$program" |
            awk -v name="$library" '$1 == name { print $3; exit }')
        expect "where ${program#"$work/"} loads $library from" "$libraries/$library" "$found"
    done
done

stacks="libqorl-cores-c 6.15.0
TCP stacks of hardware id 59: 2, the first at 0x30000
TCP stacks of hardware id 507: 1, the first at 0x10000"
expect "the C application" "$stacks" "$(LD_LIBRARY_PATH=$libraries "$work/tcp-stacks")"
expect "the C application built with CMake" "$stacks" \
    "$(env -u LD_LIBRARY_PATH "$work/first-tcp-stack/tcp-stacks")"
expect "the C++ application" "first TCP stack: hardware id 507 at 0x10000" \
    "$(env -u LD_LIBRARY_PATH "$work/first-tcp-stack/first-tcp-stack")"
# The FIX stack (the second STD stack) listens on an address of its own.
"$prefix/bin/qorl-net-hw-config" -t tcp_std -s 1 interface link set 0 address 02:00:00:00:00:09
"$prefix/bin/qorl-net-hw-config" -t tcp_std -s 1 interface ip set 0 address 10.0.0.9/24
expect "the FIX acceptor" "PEER on FIX session 0" \
    "$(LD_LIBRARY_PATH=$libraries "$work/acceptor")"
expect "the FIX acceptor built with CMake" "PEER on FIX session 0" \
    "$(env -u LD_LIBRARY_PATH "$work/fix-acceptor/acceptor")"

# An installed tool on a fresh card is served by the installed card process:
# it starts (its log appears in the state folder) and serves from the moved
# tree, and the tool does not log that it could not start it. The card
# process lives while a program has the card open: an installed acceptor
# holds it while the process is looked for, with no process started for each
# of the machine's.
fresh=$work/fresh-card
QORL_SIM_STATE=$fresh "$prefix/bin/qorl-net-hw-config" -t tcp_std -s 1 interface link set 0 \
    address 02:00:00:00:00:09
QORL_SIM_STATE=$fresh "$prefix/bin/qorl-net-hw-config" -t tcp_std -s 1 interface ip set 0 \
    address 10.0.0.9/24
QORL_SIM_STATE=$fresh "$prefix/bin/qorl-fix-example-acceptor" --comp-id ACCEPTOR \
    --peer PEER:9000 --seconds 300 >"$work/holder.out" 2>&1 &
holder=$!
for ((tenths = 0; tenths < 1200; tenths++)); do
    grep -q '^ready:' "$work/holder.out" || ! kill -0 "$holder" 2>/dev/null && break
    sleep 0.1
done
grep -q '^ready:' "$work/holder.out" ||
    fail "the installed acceptor did not listen: $(cat "$work/holder.out")"
expect "qorl-tcp-emi-control" "Auto selected TCP stack 0
TCP session 3 window size set to 1000" \
    "$(QORL_SIM_STATE=$fresh QORL_LOG_LEVEL=1 "$prefix/bin/qorl-tcp-emi-control" -a 0 \
        --session 3 --window-size 1000 2>"$work/emi-control.err")"
expect "qorl-tcp-emi-control's standard error" "" "$(cat "$work/emi-control.err")"
[ -e "$fresh/card.log" ] || fail "no card process started on a fresh card"
served=0
for process in /proc/[0-9]*; do
    [ "$process/exe" -ef "$prefix/$QORL_LIBDIR/qorl-hw-c/qorl-sim-card" ] &&
        tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -qxF "QORL_SIM_STATE=$fresh" &&
        served=1
done
kill "$holder" 2>/dev/null
wait "$holder" || true
((served)) || fail "no installed card process serves the fresh card"

# Installed programs, from the moved tree; the launcher finds the board tool
# along the search path.
expect "qorl-net-hw-config" "0: <UNCONFIGURED>" \
    "$("$prefix/bin/qorl-net-hw-config" interface ip show 0 | head -n 1)"
expect "qorl-bsp board show" "Accelerator" \
    "$(PATH="$prefix/bin:$PATH" "$prefix/bin/qorl-bsp" board show | head -n 1)"
expect "qorl-fix-model-conf --help" "Usage: qorl-fix-model-conf [-a <accelerator>] [-h] <command> <file>" \
    "$("$prefix/bin/qorl-fix-model-conf" --help | head -n 1)"
# The accelerator tool reads the descriptions installed beside it, with no
# word about a missing default folder: its cores are named as with the
# shipped descriptions given.
tree=$("$prefix/bin/qorl-bsp-accelerator" show core-tree -r 2>"$work/core-tree.err")
expect "qorl-bsp-accelerator show core-tree's standard error" "" "$(cat "$work/core-tree.err")"
grep -q "hw_top" <<<"$tree" || fail "qorl-bsp-accelerator show core-tree names no hw_top"
expect "qorl-bsp-accelerator show core-tree" \
    "$("$prefix/bin/qorl-bsp-accelerator" show core-tree -r -d "$here/../../qorl-bsp/descriptions")" \
    "$tree"
# The board descriptions for QORL_SIM_BOARD are installed with the card's
# library: the board-types card has its accelerator of each board type (a
# line of its name each, among its details and log lines).
boards=$prefix/share/qorl-hw-c/boards
expect "the installed board descriptions" "board-types.json default.json" \
    "$(cd "$boards" && echo *)"
expect "qorl-bsp board list on the installed board-types card" \
    "u50 u55c u200 xupp3r xupvv8 arista" \
    "$(QORL_SIM_BOARD=$boards/board-types.json QORL_SIM_STATE=$work/board-types \
        "$prefix/bin/qorl-bsp-board" list 2>/dev/null | grep -x '[a-z0-9]*' | tr '\n' ' ' |
        sed 's/ $//')"
exit "$failed"
