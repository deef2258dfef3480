#!/bin/bash
# The manual page made from `billprint --help`: man renders it without a warning, it has the
# sections a reader looks for (a --help whose headings help2man does not recognise would lose
# them), and every option of --help is in it.
# Usage: manual-page.sh PAGE PROGRAM
set -uo pipefail
page=$1 program=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns: $warnings"

text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "MASS RUNS AND THE HOT FOLDER" "BATCH OPTIONS" "EXIT STATUS" \
    "JOB FILE" ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$section" <<<"$text" || fail "no section $section"
done
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" || fail "the page does not mention $option"
done
for variable in $("$program" --help | grep -o 'BILLPRINT_[A-Z_]*' | sort -u); do
    grep -q -- "$variable" <<<"$text" || fail "the page does not mention $variable"
done
# Each option has one entry (the tag of a .TP paragraph).
twice=$(awk 'prev == ".TP" { print } { prev = $0 }' "$page" | grep -oE '^\\fB\\-\\-[a-z\\-]*' | sort | uniq -d)
[ -z "$twice" ] || fail "options with more than one entry: $twice"
[ "$failures" = 0 ] && echo "manual page: all checks passed"
exit $((failures > 0))
