#!/bin/bash
# What signing costs: the CPU per signature with an ECDSA P-256 and an RSA-2048 key (bench_sign,
# in one process as a worker signs), then a mass run of N certificates (a signed code) to
# --pdf-dir unsigned, signed with the ECDSA key and signed with the RSA key, taking turns ROUNDS
# times: documents per second and each signed run's share of the unsigned rate. The keys are
# made here by openssl under a CA of their own. Measures; never fails on a figure. Figures go to bench/README.md.
#
#   bench/bench_sign.sh BUILD [N]           default N: 1000
# Environment: WORKERS (default 2), ROUNDS (default 3), CPUS (taskset list, default: none), TMPDIR
# (where the jobs and PDFs go, default /tmp).
set -euo pipefail

BUILD=$(cd "$1" && pwd)
N=${2:-1000}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOB=$ROOT/examples/2-fund-balance-certificate.job
WORKERS=${WORKERS:-2}
ROUNDS=${ROUNDS:-3}
PIN=()
[ -n "${CPUS:-}" ] && PIN=(taskset -c "$CPUS")
for b in "$BUILD/billprint" "$BUILD/bench/bench_sign" /usr/bin/time; do
    [ -x "$b" ] || { echo "bench_sign: $b is missing" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/billprint-sign-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
PASS=bench-pass-4kR
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Bench CA' \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign 2>/dev/null
for kind in ec rsa; do
    if [ $kind = ec ]; then args=(-newkey ec -pkeyopt ec_paramgen_curve:P-256); else args=(-newkey rsa:2048); fi
    openssl req -new "${args[@]}" -nodes -keyout $kind.key -out $kind.csr -subj "/CN=Bench $kind" 2>/dev/null
    openssl x509 -req -in $kind.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out $kind.pem \
        -extfile <(echo 'keyUsage=critical,digitalSignature,nonRepudiation') 2>/dev/null
    openssl pkcs12 -export -inkey $kind.key -in $kind.pem -certfile ca.pem -out $kind.p12 -passout pass:$PASS
done
printf '%s' "$PASS" > password && chmod 600 password rsa.p12 ec.p12

cp "$JOB" one.job
"$BUILD/billprint" one.job x x --pdf one.pdf >/dev/null
echo "signing one certificate PDF, load $(cut -d' ' -f1-3 /proc/loadavg):"
for kind in ec rsa; do "${PIN[@]}" "$BUILD/bench/bench_sign" one.pdf $kind.p12 "$PASS" 500; done

cp "$ROOT/examples/company-profile.conf" unsigned.conf
for kind in ec rsa; do
    cp unsigned.conf $kind.conf
    printf 'signing_key=%s\nsigning_key_password_file=%s\n' "$WORK/$kind.p12" "$WORK/password" >> $kind.conf
done
echo "mass run: $N certificates to --pdf-dir, $WORKERS workers, $(nproc) processors${CPUS:+, on processors $CPUS}"
printf '%-9s %6s %8s %10s %12s\n' profile round "wall s" "docs/s" "CPU ms/doc"
declare -A rate
for ((round = 1; round <= ROUNDS; round++)); do
    for profile in unsigned ec rsa; do
        rm -rf jobs out && mkdir -p jobs out
        for ((i = 0; i < N; i++)); do cp "$JOB" "$(printf 'jobs/cert-%06d.job' "$i")"; done
        sync
        BILLPRINT_PROFILE=$WORK/$profile.conf /usr/bin/time -f '%e %U %S' -o time \
            "${PIN[@]}" "$BUILD/billprint" --batch jobs x x --pdf-dir out --workers "$WORKERS" 2>err \
            || { echo "bench_sign: the batch failed:" >&2; cat err >&2; exit 1; }
        if [ $profile != unsigned ] && ! grep -q '/ETSI.CAdES.detached' "$(ls out/*.pdf | head -1)"; then
            echo "bench_sign: the signed run's files carry no signature" >&2; exit 1
        fi
        read -r wall user sys <time
        rate[$profile,$round]=$(awk -v n="$N" -v w="$wall" 'BEGIN { printf "%.1f", n / w }')
        awk -v p="$profile" -v r="$round" -v n="$N" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
            printf "%-9s %6d %8.2f %10.1f %12.2f\n", p, r, w, n / w, (u + s) * 1000 / n }'
    done
    awk -v e="${rate[ec,$round]}" -v s="${rate[rsa,$round]}" -v u="${rate[unsigned,$round]}" -v r="$round" \
        'BEGIN { printf "round %d: ECDSA at %.0f %%, RSA at %.0f %% of the unsigned rate\n", r, 100 * e / u, 100 * s / u }'
done
