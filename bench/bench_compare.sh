#!/bin/bash
# Side-by-side benchmark of two builds of billprint on the same machine in one run: a mass run of
# N copies of one example job to --pdf-dir and to one --pdf (documents per second, CPU per
# document, bytes per document), then single runs of the job against the pango/cairo floor
# program (bench/floor_pangocairo.cpp: the same text through pango and cairo's PDF surface).
# The builds take turns, ROUNDS times each, so that a change in the machine's load hits both.
# Measures; never fails on a figure. Figures go to bench/README.md.
#
#   bench/bench_compare.sh OLD_BUILD NEW_BUILD [N]      default N: 1000; 0: single runs only
# Environment: WORKERS (default 2, or several: "2 3 4", each build run with each), ROUNDS
# (default 2), JOB (the example job file), RUNS (single runs per program, default 40), CPUS (run
# every program on these processors only, with taskset: "10,11"), TMPDIR (where the jobs and
# PDFs go, default /tmp: a folder on the file system to measure), SINGLE=0 (mass runs only),
# MIXED=1 (the mass runs take the nine examples in turn instead of copies of JOB: every kind of
# document, as a day's run mixes them).
set -euo pipefail

OLD=$(cd "$1" && pwd)/billprint
NEW=$(cd "$2" && pwd)/billprint
FLOOR=$(cd "$2" && pwd)/bench/floor_pangocairo
N=${3:-1000}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOB=${JOB:-$ROOT/examples/1-fund-account-statement.job}
WORKERS=${WORKERS:-2}
ROUNDS=${ROUNDS:-2}
RUNS=${RUNS:-40}
SINGLE=${SINGLE:-1}
PIN=()
[ -n "${CPUS:-}" ] && PIN=(taskset -c "$CPUS")
for b in "$OLD" "$NEW" "$FLOOR" /usr/bin/time; do
    [ -x "$b" ] || { echo "bench_compare: $b is missing" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/billprint-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

EXAMPLES=("$ROOT"/examples/*.job)
fill() {  # fill DIR N: N copies of the job (MIXED=1: of the examples in turn)
    mkdir -p "$1"
    local i
    for ((i = 0; i < $2; i++)); do
        if [ "${MIXED:-0}" = 1 ]; then
            cp "${EXAMPLES[i % ${#EXAMPLES[@]}]}" "$(printf '%s/job-%06d.job' "$1" "$i")"
        else
            cp "$JOB" "$(printf '%s/stmt-%06d.job' "$1" "$i")"
        fi
    done
}

what=$(basename "$JOB")
[ "${MIXED:-0}" = 1 ] && what="the nine examples in turn"
echo "billprint side by side: $what, $N jobs, workers $WORKERS, $("${PIN[@]}" nproc) processors," \
     "in $(df --output=fstype "$WORK" | tail -1) $WORK, load $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$N" -gt 0 ] && printf '%-6s %-8s %7s %6s %8s %10s %12s %12s\n' build output workers round "wall s" "docs/s" "CPU ms/doc" "bytes/doc"
for ((round = 1; round <= ROUNDS && N > 0; round++)); do
    for output in pdf-dir pdf; do
        for workers in $WORKERS; do
        for build in old new; do
            bin=$OLD
            [ $build = new ] && bin=$NEW
            rm -rf "$WORK/jobs" "$WORK/out"
            fill "$WORK/jobs" "$N"
            mkdir -p "$WORK/out"
            sync
            if [ $output = pdf-dir ]; then target=(--pdf-dir "$WORK/out"); else target=(--pdf "$WORK/out/all.pdf"); fi
            /usr/bin/time -f '%e %U %S' -o "$WORK/time" "${PIN[@]}" \
                "$bin" --batch "$WORK/jobs" x x "${target[@]}" --workers "$workers" 2>"$WORK/err" \
                || { echo "bench_compare: the batch failed:" >&2; cat "$WORK/err" >&2; exit 1; }
            read -r wall user sys <"$WORK/time"
            bytes=$(find "$WORK/out" -type f -name '*.pdf' -printf '%s\n' | awk '{ s += $1 } END { print s }')
            awk -v b="$build" -v o="$output" -v k="$workers" -v r="$round" -v n="$N" -v w="$wall" -v u="$user" -v s="$sys" -v y="$bytes" 'BEGIN {
                printf "%-6s %-8s %7d %6d %8.2f %10.1f %12.2f %12.0f\n", b, o, k, r, w, n / w, (u + s) * 1000 / n, y / n }'
        done
        done
    done
done
[ "$SINGLE" = 0 ] && exit 0

# Single runs: the job to a PDF, against the floor program printing the same text. Each program
# runs RUNS times (hyperfine, the job copied before each run and not timed); the table gives the
# mean and least wall time, the CPU time (user + system) of a run, and both against the floor's.
# The PDFs go to the disk as a host's would, and a second time to a memory file system: there
# billprint's durable write (the file and its folder flushed before it reports success, which the
# floor program does not do) costs nothing, and what is left is the work alone.
cp "$JOB" "$WORK/one.job"
"$NEW" "$WORK/one.job" x x --pdf "$WORK/one.pdf" >/dev/null
pdftotext "$WORK/one.pdf" "$WORK/text.txt"
if ! command -v hyperfine >/dev/null; then
    echo "bench_compare: hyperfine is missing; single runs skipped" >&2
    exit 0
fi
SHM=$(mktemp -d /dev/shm/billprint-compare.XXXXXX)
trap 'rm -rf "$WORK" "$SHM"' EXIT
for place in disk memory; do
    out=$WORK
    [ $place = memory ] && out=$SHM
    hyperfine -N -w 3 -r "$RUNS" --export-json "$WORK/single-$place.json" \
        --prepare "cp $JOB $WORK/run.job" -n old "$OLD $WORK/run.job x x --pdf $out/old.pdf" \
        --prepare "cp $JOB $WORK/run.job" -n new "$NEW $WORK/run.job x x --pdf $out/new.pdf" \
        --prepare "true" -n floor "$FLOOR $WORK/text.txt $out/floor.pdf" >/dev/null
    /usr/bin/python3 - "$WORK/single-$place.json" "$place" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
floor = results["floor"]
fcpu = floor["user"] + floor["system"]
print(f"single runs, PDF on {sys.argv[2]}:")
print(f"{'program':8} {'mean ms':>8} {'min ms':>8} {'CPU ms':>8} {'wall/floor':>11} {'CPU/floor':>10}")
for name in ("old", "new", "floor"):
    r = results[name]
    cpu = r["user"] + r["system"]
    print(f"{name:8} {r['mean'] * 1000:8.1f} {r['min'] * 1000:8.1f} {cpu * 1000:8.1f} "
          f"{r['mean'] / floor['mean']:11.2f} {cpu / fcpu:10.2f}")
PY
done
echo "bytes: old $(stat -c%s "$WORK/old.pdf"), new $(stat -c%s "$WORK/new.pdf"), floor $(stat -c%s "$WORK/floor.pdf")"

# Peak memory of a single run (the largest resident set, /usr/bin/time's %M), the least of five:
# the job's example statement and certificate for both builds, the floor program for the first.
peak() {  # peak COMMAND...: the least peak of five runs, in MiB
    local i least=
    for ((i = 0; i < 5; i++)); do
        [ "$1" = floor ] || cp "$PEAKJOB" "$WORK/peak.job"
        if [ "$1" = floor ]; then shift; /usr/bin/time -f %M -o "$WORK/peak" "$@" >/dev/null 2>&1
        else /usr/bin/time -f %M -o "$WORK/peak" "$@" >/dev/null 2>&1; fi
        read -r kb <"$WORK/peak"
        [ -z "$least" ] || [ "$kb" -lt "$least" ] && least=$kb
    done
    awk -v k="$least" 'BEGIN { printf "%.1f", k / 1024 }'
}
echo "peak resident set of a single run (MiB, least of 5):"
for PEAKJOB in "$JOB" "$ROOT/examples/2-fund-balance-certificate.job"; do
    printf '  %-40s old %6s  new %6s\n' "$(basename "$PEAKJOB")" \
        "$(peak "$OLD" "$WORK/peak.job" x x --pdf "$WORK/peak.pdf")" "$(peak "$NEW" "$WORK/peak.job" x x --pdf "$WORK/peak.pdf")"
done
printf '  %-40s %s\n' "floor_pangocairo (the job's text)" "$(peak floor "$FLOOR" "$WORK/text.txt" "$WORK/floor.pdf")"
