#!/bin/bash
# The bash completion as a user meets it: every option of --help is offered, --batch and --status
# among them; a folder (and never a file) follows --batch, --status and --pdf-dir; a file follows
# --pdf, --results, --metrics and --config and starts a single run.
# Usage: completion.sh COMPLETION_SCRIPT PROGRAM WORK_DIR
set -uo pipefail
script=$(realpath "$1") program=$(realpath "$2") work=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

source /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed"; exit 1; }
source "$script"
# _parse_help runs the command by its name.
mkdir -p "$work/bin"
ln -sf "$program" "$work/bin/billprint"
PATH=$work/bin:$PATH

rm -rf "$work/here" && mkdir -p "$work/here/jobs" && touch "$work/here/a.job" && cd "$work/here" || exit 1

# The completions of the command line whose last word is being typed, one a line, sorted.
complete_words() {
    COMP_WORDS=(billprint "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    # compopt only works inside a real completion; here it has nothing to say.
    _billprint billprint "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sed 's|/$||' | sort -u
}
expect() {  # expect "WANTED (lines)" WORDS...
    local wanted=$1; shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$wanted" ] || fail "billprint $*<TAB>: got [$(tr '\n' ' ' <<<"$got")], wanted [$(tr '\n' ' ' <<<"$wanted")]"
}

offered=$(complete_words --)
[ -n "$offered" ] || fail "--<TAB> offers nothing"
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "^$option=\?$" <<<"$offered" || fail "--<TAB> does not offer $option"
done
expect "--batch" --ba
expect "--workers=" --batch jobs x x --wor
expect "jobs" --batch ""
expect "jobs" --status ""
expect "jobs" --batch jobs x x --pdf-dir ""
expect "jobs" --batch jobs x x --pdf-dir=""
expect "a.job
jobs" ""
expect "a.job
jobs" --batch jobs x x --metrics ""
expect "" a.job ""

[ "$failures" = 0 ] && echo "completion: all checks passed"
exit $((failures > 0))
