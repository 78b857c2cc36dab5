#!/usr/bin/env bash
# Runs the command blocks of the READMEs as a new user would: in order, in one
# shell a README, from the top of a copy of the repository whose build/ is the
# given build folder, on a fresh simulated card (QORL_SIM_STATE), and fails on
# the first command that does not end as the README says.
#
#   scripts/readme-test.sh [BUILD_FOLDER] [README...]
#
# build/ and every README.md of the tree by default (the build folders left
# out); a README is named by its path from the top.
#
# What runs, by the fence's word:
#   ```sh       the block as it stands, as a script: any command that fails fails the test
#   ```console  the lines that begin "$ " (with their lines ending "\" and their
#               here-documents); the other lines are what they print, not checked
#   anything else (text, yaml, json, java, cmake) is not run; a block without a
#   word that holds a "$ " line is refused, as it looks like a session.
# A command whose comment ends "status N" must end with status N.
# An HTML comment on the line before a fence:
#   <!-- readme-test: skip REASON -->  the block is not run (the build itself, an install)
#   <!-- readme-test: save FILE -->    the block is written to FILE, as the text says to
# A line of an sh block whose comment ends "(as root)" runs only as root.
# QORL_README_PRINT=1 prints what would run instead of running it.
# A block that starts a program in the background ends it; one still running
# when the README is done fails the test.
# HOME is a fresh folder a README, so that what a block installs there (an
# installed tree, say) starts anew. cc and c++ are the build's own compilers
# with its sanitizers, as a program that loads a sanitizer build's libraries
# must be built so; a plain build's are the same compilers as they are.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
shift || true
if [ "$#" -eq 0 ]; then
    readmes=()
    while IFS= read -r readme; do
        readmes+=("${readme#"$top"/}")
    done < <(find "$top" \( -path "$top/build" -o -path "$top/build-*" -o -name .git \) -prune \
        -o -name README.md -type f -print | LC_ALL=C sort)
    set -- "${readmes[@]}"
fi
case $build in /*) ;; *) build=$top/$build ;; esac
[ -d "$build" ] || { echo "readme-test: no build folder $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qorl-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The build's compilers, and its sanitizers, as cc and c++.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null; }
compilers=$work/compilers
mkdir "$compilers"
sanitizers=
[ "$(cache_value QORL_SANITIZE)" != ON ] || sanitizers=-fsanitize=$(cache_value QORL_SANITIZERS)
for name in cc:CMAKE_C_COMPILER c++:CMAKE_CXX_COMPILER; do
    compiler=$(cache_value "${name#*:}")
    [ -n "$compiler" ] || compiler=${name%%:*}
    printf '#!/bin/sh\nexec %q %s "$@"\n' "$(command -v "$compiler")" "$sanitizers" \
        >"$compilers/${name%%:*}"
    chmod +x "$compilers/${name%%:*}"
done

# The generated script of one README: a prelude, then the blocks in order.
generate() {
    local readme=$1
    cat <<'END'
__where=start
__mode=console
__check() {
    if [ "$1" != "$2" ]; then
        echo "readme-test: $3: status $1, expected $2" >&2
        exit 1
    fi
}
trap '__rc=$?; [ "$__mode" != sh ] || echo "readme-test: $__where: \"$BASH_COMMAND\" ended with status $__rc" >&2' ERR
END
    awk -v readme="$readme" -v root="$([ "$(id -u)" -eq 0 ] && echo 1)" '
        function quote(text) { gsub(/\047/, "\047\\\047\047", text); return "\047" text "\047" }
        function expected(line) {
            if (match(line, /#.*status [0-9]+$/)) {
                sub(/.*status /, "", line)
                return line
            }
            return ""
        }
        function heredoc_word(line,    word) {
            if (!match(line, /<<-?[ ]*\047?[A-Za-z_][A-Za-z_0-9]*\047?/)) return ""
            word = substr(line, RSTART, RLENGTH)
            sub(/^<<-?[ ]*\047?/, "", word)
            sub(/\047$/, "", word)
            return word
        }
        # A console command, once whole: shown, run, its status checked.
        function flush_command() {
            if (command == "") return
            printf "__where=%s\nprintf \"+ %%s\\n\" %s\n%s\n__check $? %s \"$__where\"\n",
                quote(readme ":" command_line), quote(command), command,
                (want == "" ? 0 : want)
            command = ""
        }
        /^<!-- readme-test: .* -->$/ && !inside {
            marker = $0
            sub(/^<!-- readme-test: /, "", marker)
            sub(/ -->$/, "", marker)
            next
        }
        /^```/ && !inside {
            inside = 1
            kind = substr($0, 4)
            sub(/[ ]+$/, "", kind)
            start = NR
            action = kind
            if (marker ~ /^skip( |$)/) action = "skip"
            else if (marker ~ /^save /) {
                action = "save"
                file = marker
                sub(/^save /, "", file)
                printf "cat > %s <<\047__readme_end__\047\n", quote(file)
            } else if (marker != "") {
                printf "readme-test: %s:%d: unknown marker \"%s\"\n", readme, NR, marker > "/dev/stderr"
                failed = 1
            }
            marker = ""
            if (action == "sh")
                printf "__where=%s\n__mode=sh\nprintf \"+ %%s\\n\" %s\nset -e\n",
                    quote(readme ":" NR), quote(readme ":" NR ": sh block")
            command = ""; heredoc = ""; continued = 0
            next
        }
        /^```[ ]*$/ && inside {
            inside = 0
            if (action == "console") flush_command()
            else if (action == "sh") print "set +e\n__mode=console"
            else if (action == "save") print "__readme_end__"
            next
        }
        !inside { marker = ""; next }
        action == "save" { print; next }
        action == "sh" {
            if (heredoc == "" && /#.*\(as root\)$/ && !root) {
                printf "printf \"+ %%s\\n\" %s\n", quote(readme ":" NR ": not root, not run: " $0)
                next
            }
            # A line whose comment says its status: run on its own, then checked.
            if (heredoc == "" && (want = expected($0)) != "") {
                printf "set +e\n__mode=console\n__where=%s\n%s\n__check $? %s \"$__where\"\n__mode=sh\nset -e\n",
                    quote(readme ":" NR), $0, want
                next
            }
            if (heredoc != "") { if ($0 == heredoc) heredoc = "" }
            else heredoc = heredoc_word($0)
            print
            next
        }
        action == "console" {
            if (heredoc != "" || continued) {
                command = command "\n" $0
                if (heredoc != "") { if ($0 == heredoc) heredoc = "" }
                else {
                    continued = /\\$/
                    if ((w = expected($0)) != "") want = w
                    if (heredoc == "") heredoc = heredoc_word($0)
                }
                next
            }
            if (/^\$ /) {
                flush_command()
                command = substr($0, 3)
                command_line = NR
                want = expected(command)
                continued = /\\$/
                heredoc = heredoc_word(command)
            } else flush_command()
            next
        }
        action == "" && /^\$ / && !warned[start]++ {
            printf "readme-test: %s:%d: a block without a word holds a session: mark it ```console (run) or ```text\n",
                readme, start > "/dev/stderr"
            failed = 1
        }
        END {
            if (inside) {
                printf "readme-test: %s:%d: the block never ends\n", readme, start > "/dev/stderr"
                failed = 1
            }
            exit failed
        }' "$top/$readme"
    cat <<'END'
__where="the end"
if [ -n "$(jobs -pr)" ]; then
    echo "readme-test: a block left a program running in the background:" >&2
    jobs -l >&2
    kill $(jobs -pr) 2>/dev/null
    exit 1
fi
END
}

status=0
for readme in "$@"; do
    [ -f "$top/$readme" ] || { echo "readme-test: no $readme" >&2; exit 1; }
    name=${readme//\//_}
    script=$work/$name.sh
    generate "$readme" >"$script"
    if [ -n "${QORL_README_PRINT:-}" ]; then
        cat "$script"
        continue
    fi
    # The repository as a user has it, with the build where the README says
    # it is; what the commands write stays in the copy.
    copy=$work/$name.top
    mkdir "$copy"
    for entry in "$top"/* "$top"/.clang-format; do
        case ${entry##*/} in build | build-* | compile_commands.json) continue ;; esac
        [ -e "$entry" ] && ln -s "$entry" "$copy/"
    done
    ln -s "$build" "$copy/build"
    echo "== $readme"
    (
        cd "$copy"
        # Nothing of the caller's card or settings, as on a fresh account.
        unset QORL_SIM_BOARD QORL_SIM_TRACE QORL_SIM_API_FAULTS QORL_LOG_LEVEL \
            QORL_BSP_HELP QORL_BSP_JSON QORL_BSP_COLOR QORL_BSP_ACCELERATOR
        unset CC CXX CFLAGS CXXFLAGS LDFLAGS PKG_CONFIG_PATH LD_LIBRARY_PATH
        export QORL_SIM_STATE=$work/$name.card QORL_SIM_STRICT=1 HOME=$work/$name.home
        export PATH=$compilers:$PATH
        mkdir "$HOME"
        # timeout ends every program the blocks started should one hang.
        timeout -k 10 "${QORL_README_TIMEOUT:-300}" bash "$script" </dev/null
    ) || status=1
done
exit $status
