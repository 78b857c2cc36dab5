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
#               here-documents); the lines after a command, up to the next one,
#               are what it prints, standard output and error together, and
#               must be what it prints: a line "..." stands for any lines (none
#               too), "..." within a line for any text; no line, for nothing.
#               A command started in the background ("&") shows nothing: what
#               it prints goes to the log as it comes
#   anything else (text, yaml, json, java, cmake) is not run; a block without a
#   word that holds a "$ " line is refused, as it looks like a session.
# A command whose comment ends "status N" must end with status N.
# An HTML comment on the line before a fence:
#   <!-- readme-test: skip REASON -->  the block is not run (the build itself, an install)
#   <!-- readme-test: save FILE -->    the block is written to FILE, as the text says to
#   <!-- readme-test: any order -->    each command's lines may come in another order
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
# What a console command printed (file $1) against the lines shown (text $2),
# in their order or, with $3 "any", in any order.
__compare() {
    printf '%s' "$2" >"$1.shown"
    if ! awk -v order="$3" '
        # A line against a shown line whose "..." stand for any text.
        function fits(line, shown,    n, pieces, k, at, found, last) {
            n = split(shown, pieces, /\.\.\./)
            if (n == 1) return line == shown
            if (substr(line, 1, length(pieces[1])) != pieces[1]) return 0
            at = length(pieces[1]) + 1
            for (k = 2; k < n; k++) {
                found = index(substr(line, at), pieces[k])
                if (!found) return 0
                at += found - 1 + length(pieces[k])
            }
            last = length(line) - length(pieces[n]) + 1
            return last >= at && substr(line, last) == pieces[n]
        }
        function from(i, j,    key, result) {
            key = i SUBSEP j
            if (key in memo) return memo[key]
            if (i > shown_count) result = j > printed_count
            else if (shown[i] == "...") result = from(i + 1, j) || (j <= printed_count && from(i, j + 1))
            else result = j <= printed_count && fits(printed[j], shown[i]) && from(i + 1, j + 1)
            memo[key] = result
            return result
        }
        function any_order(    i, j, elided, used) {
            for (i = 1; i <= shown_count; i++) {
                if (shown[i] == "...") { elided = 1; continue }
                for (j = 1; j <= printed_count; j++)
                    if (!(j in used) && fits(printed[j], shown[i])) break
                if (j > printed_count) return 0
                used[j] = 1
            }
            return elided || length(used) == printed_count
        }
        FILENAME == ARGV[1] { shown[++shown_count] = $0; next }
        { printed[++printed_count] = $0 }
        END { exit !(order == "any" ? any_order() : from(1, 1)) }' "$1.shown" "$1"; then
        {
            echo "readme-test: $4: printed what the README does not show; it shows:"
            cat "$1.shown"
            echo "readme-test: (end of what it shows)"
        } >&2
        exit 1
    fi
}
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
        # A console command, once whole with the lines it prints: shown, run,
        # its status and what it printed checked.
        function flush_command() {
            if (command == "") return
            # A program left running prints when it will: its lines go to the
            # log as they come, and none can be shown for it.
            if (command ~ /&[ \t]*(#.*)?$/ && command !~ /\n/) {
                if (printed != "") {
                    printf "readme-test: %s:%d: a program started in the background shows no output\n", readme, command_line > "/dev/stderr"
                    failed = 1
                }
                printf "__where=%s\nprintf \"+ %%s\\n\" %s\n%s\n__check $? %s \"$__where\"\n",
                    quote(readme ":" command_line), quote(command), command,
                    (want == "" ? 0 : want)
                command = ""
                printed = ""
                return
            }
            ++commands
            printf "__where=%s\nprintf \"+ %%s\\n\" %s\n{ %s\n} >\"$__readme_outputs/%d\" 2>&1\n",
                quote(readme ":" command_line), quote(command), command, commands
            printf "__rc=$?\ncat \"$__readme_outputs/%d\"\n__check $__rc %s \"$__where\"\n",
                commands, (want == "" ? 0 : want)
            printf "__compare \"$__readme_outputs/%d\" %s %s \"$__where\"\n",
                commands, quote(printed), order
            command = ""
            printed = ""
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
            } else if (marker != "" && marker != "any order") {
                printf "readme-test: %s:%d: unknown marker \"%s\"\n", readme, NR, marker > "/dev/stderr"
                failed = 1
            }
            order = "ordered"
            if (marker == "any order") {
                order = "any"
                if (action != "console") {
                    printf "readme-test: %s:%d: \"any order\" marks a console block\n", readme, NR > "/dev/stderr"
                    failed = 1
                }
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
            } else if (command != "") printed = printed $0 "\n"
            else {
                printf "readme-test: %s:%d: a line of output before any command\n", readme, NR > "/dev/stderr"
                failed = 1
            }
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
        # What each console command printed, to be compared with the README.
        export __readme_outputs=$work/$name.outputs
        mkdir "$__readme_outputs"
        export PATH=$compilers:$PATH
        mkdir "$HOME"
        # timeout ends every program the blocks started should one hang.
        timeout -k 10 "${QORL_README_TIMEOUT:-300}" bash "$script" </dev/null
    ) || status=1
done
exit $status
