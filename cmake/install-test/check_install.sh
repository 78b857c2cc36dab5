#!/usr/bin/env bash
# Installs the build into a temporary prefix and moves the tree elsewhere,
# then builds three applications outside the source tree against it: a C
# program and a FIX acceptor with pkg-config alone, and a C++ program with
# find_package(qorl). They run on a fresh simulated card, and so do installed
# programs, served by the installed card process: nothing in the tree may
# lead back to the build or to the folder it was installed into.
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

# Every run path of the installed programs and libraries is relative, and
# leads to the tree's libraries they need.
for file in "$prefix"/bin/* "$prefix/$QORL_LIBDIR"/*.so* "$prefix/$QORL_LIBDIR"/qorl-hw-c/*; do
    [ "$(head -c 4 "$file")" = $'\x7fELF' ] || continue
    dynamic=$(readelf -d "$file")
    paths=$(sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' <<<"$dynamic")
    for path in ${paths//:/ }; do
        # shellcheck disable=SC2016 # the loader's own variable
        [[ $path == '$ORIGIN'* ]] || fail "${file#"$prefix/"} has the run path $path"
    done
    while read -r library; do
        found=0
        for path in ${paths//:/ }; do
            # shellcheck disable=SC2016 # the loader's own variable
            [ -e "${path/'$ORIGIN'/$(dirname "$file")}/$library" ] && found=1
        done
        ((found)) || fail "${file#"$prefix/"} does not find $library along its run path"
    done < <(sed -n 's/.*(NEEDED).*\[\(libqorl-.*\)\]$/\1/p' <<<"$dynamic")
done

# The C application, built as a Makefile would build it, with the run path an
# application outside the system's folders gives itself.
export PKG_CONFIG_PATH=$prefix/$QORL_LIBDIR/pkgconfig
"$PKG_CONFIG" --print-errors --exists qorl-log qorl-hw-c qorl-cores-c qorl-bindings qorl-fix ||
    fail "pkg-config cannot resolve the libraries"
expect "versions" "4.0.0 5.0.0 6.15.0 6.15.0 1.0.0" \
    "$("$PKG_CONFIG" --modversion qorl-log qorl-hw-c qorl-cores-c qorl-bindings qorl-fix |
        tr '\n' ' ' | sed 's/ $//')"
# shellcheck disable=SC2046,SC2086 # the flags are words
"$CC" $QORL_APP_FLAGS -std=c11 -Wall -Wextra -Werror -o "$work/tcp-stacks" "$here/tcp_stacks.c" \
    $("$PKG_CONFIG" --cflags --libs qorl-cores-c) \
    -Wl,-rpath,"$("$PKG_CONFIG" --variable=libdir qorl-cores-c)" &
c_build=$!
# The FIX acceptor: the C++ standard, the bindings and the libraries all come
# from qorl-fix.pc.
# shellcheck disable=SC2046,SC2086 # the flags are words
"$CXX" $QORL_APP_FLAGS -Wall -Wextra -Werror -o "$work/acceptor" "$here/acceptor.cpp" \
    $("$PKG_CONFIG" --cflags --libs qorl-fix) \
    -Wl,-rpath,"$("$PKG_CONFIG" --variable=libdir qorl-fix)" &
acceptor_build=$!

# The C++ application, a CMake project of its own.
cmake -S "$here/first-tcp-stack" -B "$work/first-tcp-stack" -G "$CMAKE_GENERATOR" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$QORL_COMPILER_LAUNCHER" \
    -DCMAKE_CXX_FLAGS="$QORL_APP_FLAGS -Wall -Wextra -Werror" \
    -DCMAKE_EXE_LINKER_FLAGS="$QORL_APP_FLAGS" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "the C++ application does not configure"; }
cmake --build "$work/first-tcp-stack" -j 2 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; fail "the C++ application does not build"; }
wait "$c_build" || fail "the C application does not build"
wait "$acceptor_build" || fail "the FIX acceptor does not build"
((failed == 0)) || exit 1

expect "the C application" "libqorl-cores-c 6.15.0
TCP stacks of hardware id 59: 2, the first at 0x30000
TCP stacks of hardware id 507: 1, the first at 0x10000" "$("$work/tcp-stacks")"
expect "the C++ application" "first TCP stack: hardware id 507 at 0x10000" \
    "$("$work/first-tcp-stack/first-tcp-stack")"
# The FIX stack (the second STD stack) listens on an address of its own.
"$prefix/bin/qorl-net-hw-config" -t tcp_std -s 1 interface link set 0 address 02:00:00:00:00:09
"$prefix/bin/qorl-net-hw-config" -t tcp_std -s 1 interface ip set 0 address 10.0.0.9/24
expect "the FIX acceptor" "PEER on FIX session 0" "$("$work/acceptor")"

# An installed tool on a fresh card is served by the installed card process:
# it starts (its log appears in the state folder) and serves from the moved
# tree, and the tool does not log that it could not start it.
fresh=$work/fresh-card
expect "qorl-tcp-emi-control" "Auto selected TCP stack 0
TCP session 3 window size set to 1000" \
    "$(QORL_SIM_STATE=$fresh QORL_LOG_LEVEL=1 "$prefix/bin/qorl-tcp-emi-control" -a 0 \
        --session 3 --window-size 1000 2>"$work/emi-control.err")"
expect "qorl-tcp-emi-control's standard error" "" "$(cat "$work/emi-control.err")"
[ -e "$fresh/card.log" ] || fail "no card process started on a fresh card"
# It lives a second after the last program: looked for with no process
# started for each of the machine's.
served=0
for process in /proc/[0-9]*; do
    [ "$process/exe" -ef "$prefix/$QORL_LIBDIR/qorl-hw-c/qorl-sim-card" ] &&
        tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -qxF "QORL_SIM_STATE=$fresh" &&
        served=1
done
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
exit "$failed"
