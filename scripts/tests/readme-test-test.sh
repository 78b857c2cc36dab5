#!/usr/bin/env bash
# The README test as a README's writer meets it: what a console block shows
# is what its commands must print (readme-fixtures/: one that passes, and
# one fault a file, each failing on its line); and the top README's wait for
# the FIX acceptor ends within its bound, failing, when the acceptor cannot
# start, as on a card whose FIX stack has no address.
#
#   scripts/tests/readme-test-test.sh BUILD_FOLDER
set -uo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
fixtures=scripts/tests/readme-fixtures
passed=0
failed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/qorl-readme-checks.XXXXXX")
trap 'rm -rf "$work"' EXIT

verdict() {
    if [ "$1" = ok ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $2" >&2
    fi
}

# FIXTURE passes, or fails with a line holding TEXT on standard error.
check_fixture() {
    local fixture=$fixtures/$1 text=${2:-}
    "$top/scripts/readme-test.sh" "$build" "$fixture" >"$work/out" 2>"$work/err"
    local status=$?
    if [ -z "$text" ]; then
        [ "$status" -eq 0 ] && verdict ok || verdict no "$fixture: status $status, expected 0: $(cat "$work/err")"
    elif [ "$status" -ne 1 ]; then
        verdict no "$fixture: status $status, expected 1"
    elif ! grep -qF -- "$text" "$work/err"; then
        verdict no "$fixture: no \"$text\" in: $(cat "$work/err")"
    else
        verdict ok
    fi
}

check_fixture shown.md
check_fixture other-line.md "readme-test: $fixtures/other-line.md:2: printed what the README does not show"
check_fixture unshown-line.md "readme-test: $fixtures/unshown-line.md:2: printed what the README does not show"
check_fixture missing-line.md "readme-test: $fixtures/missing-line.md:2: printed what the README does not show"
check_fixture order.md "readme-test: $fixtures/order.md:2: printed what the README does not show"
check_fixture background-output.md \
    "readme-test: $fixtures/background-output.md:2: a program started in the background shows no output"

# The top README's own start and wait for the acceptor, on a fresh card
# whose FIX stack has no address: the acceptor says why and ends, and the
# wait gives up with status 124.
start=$(sed -n 's/^\$ \(qorl-fix-example-acceptor .*&\)$/\1/p' "$top/README.md" | head -n 1)
wait_line=$(sed -n "s/^\\$ \\(timeout .*until grep -q ready acceptor.log.*\\)$/\\1/p" "$top/README.md" |
    head -n 1)
if [ -z "$start" ] || [ -z "$wait_line" ]; then
    verdict no "README.md: no acceptor start and bounded wait for its ready line"
else
    (
        cd "$work" || exit 1
        export QORL_SIM_STATE=$work/card
        export PATH=$build/qorl-fix/tools/qorl-fix-example-acceptor:$PATH
        eval "$start" 2>"$work/acceptor.err"
        eval "$wait_line"
        echo "$?" >"$work/wait.status"
        wait
    )
    status=$(cat "$work/wait.status" 2>/dev/null)
    if [ "$status" != 124 ]; then
        verdict no "README.md's wait ended with status ${status:-none}, expected 124"
    elif ! grep -qF "Cannot listen on port 9878 for peer PEER1: No route to host; interface 0 of the FIX stack has no address or no link: configure it first" "$work/acceptor.err"; then
        verdict no "the acceptor did not say why: $(cat "$work/acceptor.err")"
    else
        verdict ok
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
