#!/bin/sh
# Builds the job reader's libFuzzer target with clang and runs it for a bounded number of inputs.
# Usage: fuzz/run.sh BUILD_DIR RUNS
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [RUNS]" >&2
    exit 2
fi
BUILD_DIR=$1
RUNS=${2:-20000}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")

CXX=${FUZZ_CXX:-}
if [ -z "$CXX" ]; then
    for candidate in clang++-14 clang++; do
        if command -v "$candidate" >/dev/null 2>&1; then
            CXX=$candidate
            break
        fi
    done
fi
if [ -z "$CXX" ]; then
    echo "fuzz/run.sh: clang++ is needed to build the libFuzzer target (Debian package clang-14)" >&2
    exit 1
fi

mkdir -p "$BUILD_DIR"
BIN=$BUILD_DIR/fuzz_job_reader
# The platform's libcurl starter belongs to the modules that speak to servers, not to the reader.
SOURCES="$HERE/fuzz_job_reader.cpp $(ls "$ROOT"/src/data/*.cpp "$ROOT"/src/platform/*.cpp | grep -v '/UCurl\.cpp$')"

# Rebuild when the target is missing or older than a source or header of the reader.
stale=0
if [ ! -x "$BIN" ]; then
    stale=1
else
    for f in $SOURCES "$ROOT"/src/data/*.h "$ROOT"/src/platform/*.h; do
        if [ "$f" -nt "$BIN" ]; then stale=1; fi
    done
fi
if [ "$stale" -eq 1 ]; then
    echo "fuzz/run.sh: building $BIN with $CXX"
    # shellcheck disable=SC2086
    "$CXX" -std=c++20 -O1 -g -Wall -Wextra -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -I"$ROOT/src" $SOURCES $(pkg-config --cflags --libs glib-2.0) -o "$BIN.tmp"
    mv "$BIN.tmp" "$BIN"
fi

# A working copy of the seeds: libFuzzer adds what it finds to its first corpus folder.
CORPUS=$BUILD_DIR/corpus
rm -rf "$CORPUS"
mkdir -p "$CORPUS"
for seed in "$ROOT"/examples/*.job "$HERE"/corpus/*; do
    if [ -f "$seed" ]; then cp "$seed" "$CORPUS/"; fi
done

exec "$BIN" -runs="$RUNS" -max_len=8192 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$CORPUS"
