#!/bin/bash
# Mass-run benchmark: copies of one example job run by `billprint --batch ... --pdf-dir`, against
# a loop of single runs. Measures; never fails on a figure. Figures go to bench/README.md.
#
#   bench/bench_batch.sh [BUILD_DIR] [SIZES...]      default: build 1000 2000 4000
#
# For each size N it runs the batch to --pdf-dir (one PDF per job) and to --pdf (one combined
# PDF) and reports the documents per second (wall clock), CPU time per document (parent and
# workers) and the peak resident memory of the largest process (the parent or any worker:
# /usr/bin/time reports the maximum over the processes it waited for). The single-run loop runs
# 200 jobs one process each, as a host does today, and is scaled to N.
# Environment: WORKERS (default: the number of processors), JOB (the example job file),
# SINGLE_RUNS (default 200; 0 skips the loop).
set -euo pipefail

BUILD=${1:-build}
shift || true
SIZES=${*:-1000 2000 4000}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "$BUILD" && pwd)/billprint
JOB=${JOB:-$ROOT/examples/1-fund-account-statement.job}
WORKERS=${WORKERS:-$(nproc)}
SINGLE_RUNS=${SINGLE_RUNS:-200}
[ -x "$BIN" ] || { echo "bench_batch: $BIN is missing (cmake --build $BUILD --target billprint)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench_batch: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/billprint-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

fill() {  # fill DIR N: N copies of the job
    mkdir -p "$1"
    local i
    for ((i = 0; i < $2; i++)); do cp "$JOB" "$(printf '%s/stmt-%06d.job' "$1" "$i")"; done
}

echo "billprint mass run: $(basename "$JOB"), $WORKERS workers, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %8s %10s %10s %12s %14s\n' output jobs "wall s" "docs/s" "CPU ms/doc" "peak RSS MB"
for n in $SIZES; do
    for output in pdf-dir pdf; do
        rm -rf "$WORK/jobs" "$WORK/out"
        fill "$WORK/jobs" "$n"
        mkdir -p "$WORK/out"
        sync
        if [ $output = pdf-dir ]; then target=(--pdf-dir "$WORK/out"); else target=(--pdf "$WORK/out/all.pdf"); fi
        /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" \
            "$BIN" --batch "$WORK/jobs" x x "${target[@]}" --workers "$WORKERS" 2>"$WORK/err" \
            || { echo "bench_batch: the batch failed:" >&2; cat "$WORK/err" >&2; exit 1; }
        read -r wall user sys rss <"$WORK/time"
        left=$(find "$WORK/jobs" -maxdepth 1 -type f | wc -l)
        [ "$left" = 0 ] || echo "bench_batch: $left jobs left" >&2
        awk -v o="$output" -v n="$n" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" 'BEGIN {
            printf "%-9s %8d %10.2f %10.1f %12.2f %14.1f\n", o, n, w, n / w, (u + s) * 1000 / n, r / 1024 }'
    done
done

if [ "$SINGLE_RUNS" -gt 0 ]; then
    rm -rf "$WORK/single"
    fill "$WORK/single" "$SINGLE_RUNS"
    start=$(date +%s.%N)
    for f in "$WORK"/single/*.job; do
        "$BIN" "$f" x x --pdf "$f.pdf" --no-gui 2>>"$WORK/err" || { echo "bench_batch: a single run failed" >&2; exit 1; }
    done
    end=$(date +%s.%N)
    awk -v n="$SINGLE_RUNS" -v a="$start" -v b="$end" 'BEGIN {
        printf "single runs: %d jobs in %.2f s: %.1f docs/s, %.1f ms/doc\n", n, b - a, n / (b - a), (b - a) * 1000 / n }'
fi
