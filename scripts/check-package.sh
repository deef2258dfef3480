#!/bin/bash
# Tries the Debian packages as an administrator would: installs billprint alone and runs the
# installed program as a user would (from a folder outside the source tree, on a copy of an
# example job, without BILLPRINT_ASSETS): a PDF, a print run that reaches its CUPS module, a
# mail run that reaches its mail module (the program itself linked with neither libqpdf nor
# libcurl), a preview job that names the package it lacks, the hotline of /etc/billprint/company.conf in the
# notes (kept when the package is installed again), its manual page; then installs
# billprint-preview; then removes and purges both and checks that none of their files, nor the
# folders their scripts made, is left. Before installing, it checks what the packages ask for:
# the lists of scripts/install-deps.sh, no GTK anywhere below billprint, the hardening flags.
# Leaves the machine without the packages. As root (or with sudo).
# Usage: scripts/check-package.sh DIR   (DIR holds billprint_*.deb and billprint-preview_*.deb,
#                                        as scripts/build-packages.sh leaves them)
set -euo pipefail
dir=$(realpath "$1")
deb=$(ls -t "$dir"/billprint_*.deb | head -n 1)
preview_deb=$(ls -t "$dir"/billprint-preview_*.deb | head -n 1)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
fail() { echo "check-package: $*" >&2; exit 1; }
apt() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq "$@" >/dev/null; }
state() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true; }

for p in billprint billprint-preview; do
    [[ $(state $p) != ?i* ]] || fail "$p is installed already; remove it first (apt purge $p)"
done

# --- what the packages ask for
here=$(dirname "$(realpath "$0")")
depends() {  # the packages a .deb depends on, each alternative's first, without versions
    dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' | grep . | sort -u
}
headless=$(depends "$deb")
list=$("$here/install-deps.sh" --runtime --headless --list | sort -u)
[ "$headless" = "$list" ] || fail "billprint's Depends and install-deps.sh --runtime --headless differ:
$(diff <(echo "$headless") <(echo "$list"))"
both=$( (echo "$headless"; depends "$preview_deb" | grep -vx billprint) | sort -u)
list=$("$here/install-deps.sh" --runtime --list | sort -u)
[ "$both" = "$list" ] || fail "the packages' Depends and install-deps.sh --runtime differ:
$(diff <(echo "$both") <(echo "$list"))"
grep -qx billprint <<<"$(depends "$preview_deb")" || fail "billprint-preview does not depend on billprint"
grep -qw billprint-preview <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "billprint does not suggest billprint-preview"
# Nothing below billprint's dependencies is GTK or its icons.
# shellcheck disable=SC2086  # package names are words
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $headless | grep -v '^ ' | sort -u)
gtk=$(grep -E '^(libgtk|adwaita-icon-theme|gtk-update-icon-cache)' <<<"$closure" || true)
[ -z "$gtk" ] || fail "billprint pulls in GTK: $(echo $gtk)"
echo "check-package: billprint depends on $(wc -l <<<"$headless") packages, and they on others: none is GTK"

# The program and its modules as built: PIE, full RELRO (read-only relocations, bound at once)
# and fortified (the checking variants of the C library's functions).
work=$(mktemp -d)
exporter=""
textfile=/var/lib/prometheus/node-exporter
spool=""
cleanup() {
    if [ -n "$exporter" ]; then kill "$exporter" 2>/dev/null || true; wait "$exporter" 2>/dev/null || true; fi
    [ -z "$spool" ] || rm -rf "$spool"
    rm -f "$textfile/billprint-check.prom" /var/lib/billprint/metrics-billprint-check.prom.state
    rm -rf "$work"
    # installed, or removed with its postrm still to run on purge
    for p in billprint-preview billprint; do
        if [[ $(state $p) == ?[ic]* ]]; then apt purge $p; fi
    done
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -x "$preview_deb" "$work/tree"
for f in usr/bin/billprint usr/lib/billprint/billprint-cups.so usr/lib/billprint/billprint-mail.so \
    usr/lib/billprint/billprint-pdftools.so usr/lib/billprint/billprint-sign.so usr/lib/billprint/billprint-postgresql.so usr/lib/billprint/billprint-sqlite.so \
    usr/lib/billprint/billprint-datamatrix.so \
    usr/lib/billprint/billprint-gtk.so; do
    elf=$work/tree/$f
    [ -f "$elf" ] || fail "no $f in the packages"
    headers=$(readelf -W --file-header --program-headers --dynamic "$elf")
    grep -q 'Type:.*DYN' <<<"$headers" || fail "$f is not position-independent"
    grep -q GNU_RELRO <<<"$headers" || fail "$f has no RELRO"
    grep -Eq '\(FLAGS(_1)?\).*\b(BIND_NOW|NOW)\b' <<<"$headers" || fail "$f is not bound at once (bindnow)"
    if [[ $f == usr/bin/* ]]; then
        grep -Eq '\(FLAGS_1\).*\bPIE\b' <<<"$headers" || fail "$f is not a PIE"
    fi
done
fortified=$(readelf -W --dyn-syms "$work/tree/usr/bin/billprint" | grep -E ' __[a-z0-9_]+_chk@' | grep -v __stack_chk || true)
[ -n "$fortified" ] ||
    fail "usr/bin/billprint calls no fortified function (_FORTIFY_SOURCE)"
echo "check-package: the program and its modules are PIE, RELRO, bindnow and fortified"
# The hot folder service reaches CUPS by its socket, also when CUPS is not up at its first print.
grep -qx 'Environment=CUPS_SERVER=/run/cups/cups.sock' "$work/tree/lib/systemd/system/billprint-watch@.service" ||
    fail "the packaged billprint-watch@.service does not reach CUPS by its socket"

# The folders the scripts make; those that were not there before must go with a purge.
made=""
for d in /etc/billprint/watch /etc/billprint /var/spool/billprint; do
    [ -e "$d" ] || made="$made $d"
done

# --- billprint alone
echo "check-package: installing $deb"
apt install "$deb"
[[ $(state billprint-preview) != ?i* ]] || fail "billprint brought billprint-preview with it"
owned=$(dpkg -L billprint | grep -vx "/\.")
conffiles=$(dpkg-query -W -f='${Conffiles}\n' billprint | awk '{print $1}')
for f in /etc/billprint/company.conf /etc/logrotate.d/billprint; do
    grep -qx "$f" <<<"$conffiles" || fail "$f is not a conffile"
done
getent passwd billprint >/dev/null || fail "no user billprint"
[ -d /var/spool/billprint ] && [ -d /etc/billprint/watch ] || fail "no spool or configuration folder"
[ -f /usr/lib/tmpfiles.d/billprint-retention.conf ] || fail "the retention rule is not installed"
[ "$(stat -c '%a %U' /var/lib/billprint/ledger.sqlite 2>/dev/null)" = "600 billprint" ] ||
    fail "the package made no ledger /var/lib/billprint/ledger.sqlite that only billprint may read"
out=$(logrotate --debug /etc/logrotate.d/billprint 2>&1) || fail "logrotate refuses its rule: $out"
! grep -qi 'error' <<<"$out" || fail "logrotate: $out"

# --- the metrics through Debian's node_exporter, from the package's own set-up: the service's
# user writes its file into the textfile folder (which stays root's), its counters' state under
# /var/lib/billprint, and node_exporter, run as the package's service runs it (user prometheus),
# serves billprint's series, every code's failed-jobs series at 0 before any failure.
[ -x /usr/bin/prometheus-node-exporter ] || fail "no /usr/bin/prometheus-node-exporter (scripts/install-deps.sh installs it)"
acl=$(getfacl -p "$textfile" 2>/dev/null) || fail "no textfile folder $textfile"
grep -qx 'user:billprint:rwx' <<<"$acl" && grep -qx '# flags: --t' <<<"$acl" && grep -qx 'group::r-x' <<<"$acl" ||
    fail "the package did not give billprint its own entry in $textfile (sticky, group r-x): $acl"
[ "$(stat -c %U "$textfile")" = root ] || fail "$textfile is no longer root's"
spool=$(mktemp -d /var/spool/billprint/check.XXXXXX)
install -d -o billprint -g billprint -m 0750 "$spool/jobs" "$spool/out"
chmod 0755 "$spool"
install -o billprint -g billprint -m 0640 /usr/share/doc/billprint/examples/1-fund-account-statement.job "$spool/jobs/a.job"
as() { local user=$1; shift; setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"; }
status=0
out=$(cd / && as billprint env -u BILLPRINT_ASSETS -u BILLPRINT_PROFILE STATE_DIRECTORY=/var/lib/billprint \
    billprint --batch "$spool/jobs" x x --pdf-dir "$spool/out" --metrics "$textfile/billprint-check.prom" --no-gui 2>&1) ||
    status=$?
[ "$status" = 0 ] && [ -z "$out" ] || fail "the service's user could not run with --metrics in $textfile ($status): $out"
[ "$(stat -c '%a %U' "$textfile/billprint-check.prom")" = "644 billprint" ] || fail "the metrics file is not billprint's, mode 644"
[ "$(stat -c '%a %U' /var/lib/billprint/metrics-billprint-check.prom.state)" = "600 billprint" ] ||
    fail "the counters' state is not kept in /var/lib/billprint, owner-only"
other=$(mktemp "$textfile/other-exporter.XXXXXX.prom")
chmod 0644 "$other"
as billprint rm -f "$other" 2>/dev/null && fail "the service's user could remove another exporter's file"
[ -e "$other" ] || fail "the service's user removed another exporter's file"
rm -f "$other"
page=""
for _ in 1 2 3; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    as prometheus /usr/bin/prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
        --collector.textfile --collector.textfile.directory="$textfile" >"$work/node-exporter.log" 2>&1 &
    exporter=$!
    for _ in $(seq 50); do
        page=$(python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=2).read().decode())' \
            "http://127.0.0.1:$port/metrics" 2>/dev/null) && break
        kill -0 "$exporter" 2>/dev/null || break  # the port was taken meanwhile: another one
        sleep 0.2
    done
    [ -z "$page" ] || break
    kill "$exporter" 2>/dev/null || true
    wait "$exporter" 2>/dev/null || true
    exporter=""
done
[ -n "$page" ] || fail "node_exporter did not serve its page: $(cat "$work/node-exporter.log")"
grep -qx 'node_textfile_scrape_error 0' <<<"$page" || fail "node_exporter could not read the textfile folder: $(grep textfile <<<"$page")"
series() { grep -E "^$1\{(.*,)?code=\"$2\"(,.*)?\} $3\$" <<<"$page" | grep -qF "folder=\"$spool/jobs\""; }
series billprint_jobs_done_total 1 1 || fail "node_exporter serves no done job of code 1: $(grep billprint_jobs_done <<<"$page")"
for code in 0 1 2 3 4 5 6 7 8 other; do
    series billprint_jobs_failed_total "$code" 0 || fail "node_exporter serves no failed-jobs series of code $code at 0"
done
for gauge in billprint_jobs_failed_dir billprint_mail_fate_unknown billprint_waiting_for_cups billprint_waiting_for_relay; do
    grep -qE "^$gauge\{folder=\"$spool/jobs\"\} 0\$" <<<"$page" || fail "node_exporter serves no $gauge at 0"
done
kill "$exporter" 2>/dev/null || true
wait "$exporter" 2>/dev/null || true
exporter=""
rm -rf "$spool"
spool=""
rm -f "$textfile/billprint-check.prom" /var/lib/billprint/metrics-billprint-check.prom.state
echo "check-package: node_exporter serves the metrics billprint's user wrote into $textfile ($(grep -c '^billprint_' <<<"$page") series)"

# Runs the installed program in the work folder, as a user would: sets out and status.
run() {
    status=0
    out=$(cd "$work" && env -u BILLPRINT_ASSETS -u BILLPRINT_PROFILE -u DISPLAY -u WAYLAND_DISPLAY \
        "$@" 2>&1) || status=$?
}
example() { cp "/usr/share/doc/billprint/examples/$1" "$work/$2"; }

example 1-fund-account-statement.job statement.job
run billprint statement.job x x --pdf statement.pdf --no-gui
[ "$status" = 0 ] || fail "the installed billprint failed ($status): $out"
[ -s "$work/statement.pdf" ] || fail "the installed billprint wrote no PDF"
[ ! -e "$work/statement.job" ] || fail "the job file was not deleted"
echo "check-package: billprint wrote $(stat -c %s "$work/statement.pdf") bytes of PDF"

# The installed program is linked with neither libqpdf nor libcurl (nor what they pull in): only a
# run that mails loads them, with the mail module. A mail run reaches that module: it encrypts the
# document (libqpdf) and then finds no relay at the address given (libcurl), and keeps its job.
needed=$(readelf -d /usr/bin/billprint | grep NEEDED)
! grep -Eq 'lib(qpdf|curl|pq)' <<<"$needed" || fail "/usr/bin/billprint is linked with libqpdf, libcurl or libpq: $needed"
grep -q 'libpq' <<<"$(readelf -d /usr/lib/billprint/billprint-postgresql.so)" || fail "the PostgreSQL module is not linked with libpq"
grep -q 'libqpdf' <<<"$(readelf -d /usr/lib/billprint/billprint-mail.so)" || fail "the mail module is not linked with libqpdf"
grep -q 'libqpdf' <<<"$(readelf -d /usr/lib/billprint/billprint-pdftools.so)" || fail "the PDF tools module is not linked with libqpdf"
! grep -q 'libcurl' <<<"$(readelf -d /usr/lib/billprint/billprint-pdftools.so)" || fail "the PDF tools module is linked with libcurl"
grep -q 'libcrypto' <<<"$(readelf -d /usr/lib/billprint/billprint-sign.so)" || fail "the signing module is not linked with libcrypto"
grep -q 'libp11-kit' <<<"$(readelf -d /usr/lib/billprint/billprint-sign.so)" || fail "the signing module is not linked with libp11-kit"
! grep -q 'libp11-kit' <<<"$needed" || fail "/usr/bin/billprint is linked with libp11-kit: $needed"
! grep -q 'libcrypto' <<<"$needed" || fail "/usr/bin/billprint is linked with libcrypto: $needed"
mkdir "$work/mail-jobs"
example 1-fund-account-statement.job mail-jobs/statement.job
printf 'fund_account,email,password\n660100381275,lin@example.com,secret\n' >"$work/book.csv"
chmod 600 "$work/book.csv"
run billprint --batch mail-jobs x x --mail book.csv --smtp smtp://127.0.0.1:9 --mail-from estatement@example.com --no-gui
[ "$status" = 3 ] && [[ $out == *127.0.0.1:9* ]] || fail "the installed mail module did not run (status $status): $out"
[ -e "$work/mail-jobs/statement.job" ] || fail "the mail run without a relay did not keep its job"
echo "check-package: /usr/bin/billprint needs $(grep -c NEEDED <<<"$needed") libraries, neither libqpdf nor libcurl; a mail run reaches its module"

# A print run loads the installed CUPS module: pointed at a server that is not there, it must
# get as far as asking that server.
example 2-fund-balance-certificate.job certificate.job
run env CUPS_SERVER="$work/no-cups.sock" billprint certificate.job x x --no-gui
[ "$status" != 0 ] || fail "printing through a server that is not there succeeded"
[[ $out == *"$work/no-cups.sock"* ]] || fail "the installed printer module did not run: $out"

# A job that asks for the preview (job line 1 "1") without billprint-preview: status 4, and the
# message says what to install.
example 1-fund-account-statement.job preview.job
sed -i '2s/^[^\r]*/1/' "$work/preview.job"
run billprint preview.job x x
[ "$status" = 4 ] || fail "a preview without billprint-preview ended with status $status, not 4: $out"
[[ $out == *billprint-preview* ]] || fail "the message does not name billprint-preview: $out"
[ -e "$work/preview.job" ] || fail "the preview job file was deleted"
echo "check-package: without billprint-preview a preview job ends with status 4: $out"

# The company profile in /etc: a hotline set there prints in the notes, and an upgrade (the
# package installed again) keeps the edited file.
hotline=400-555-0199
$SUDO sed -i "s/^#hotline=.*/hotline=$hotline/" /etc/billprint/company.conf
example 1-fund-account-statement.job profile.job
run billprint profile.job x x --pdf profile.pdf --no-gui
[ "$status" = 0 ] || fail "a run with the edited /etc/billprint/company.conf failed: $out"
text=$(pdftotext "$work/profile.pdf" -)
grep -q "$hotline" <<<"$text" || fail "the hotline of /etc/billprint/company.conf is not in the notes"
DEBIAN_FRONTEND=noninteractive $SUDO dpkg --force-confold -i "$deb" >/dev/null
grep -qx "hotline=$hotline" /etc/billprint/company.conf || fail "installing again lost the edited company.conf"
echo "check-package: the hotline of /etc/billprint/company.conf prints, and stays over an upgrade"

warnings=$(MANWIDTH=80 man --warnings billprint 2>&1 >/dev/null) || fail "man billprint failed: $warnings"
[ -z "$warnings" ] || fail "man billprint warns: $warnings"
page=$(MANWIDTH=80 man billprint 2>/dev/null)
grep -q "EXIT STATUS" <<<"$page" || fail "man billprint shows no page"

# --- and the preview
echo "check-package: installing $preview_deb"
apt install "$preview_deb"
owned="$owned
$(dpkg -L billprint-preview | grep -vx "/\.")"
example 1-fund-account-statement.job preview.job
sed -i '2s/^[^\r]*/1/' "$work/preview.job"
run billprint preview.job x x
# No display here: the module is found, and then the display is missing.
[ "$status" = 3 ] && [[ $out == *DISPLAY* ]] || fail "with billprint-preview, a preview without a display: status $status, $out"

# --- removed, then purged
echo "check-package: removing the packages"
apt remove billprint-preview billprint
[[ $(state billprint) == rc* ]] || fail "after apt remove dpkg knows billprint as \"$(state billprint)\", not as removed"
acl=$(getfacl -p "$textfile" 2>/dev/null)
! grep -q '^user:billprint:' <<<"$acl" && ! grep -q '^# flags: --t' <<<"$acl" ||
    fail "the removed package left its entry in $textfile: $acl"
echo "check-package: purging the packages"
apt purge billprint-preview billprint
for p in billprint billprint-preview; do
    s=$(state $p)
    [ -z "$s" ] || [[ $s == un* ]] || fail "after apt purge dpkg still knows $p as \"$s\""
done
left=""
while read -r path; do
    # Folders other packages share (/usr/bin, /usr/share/man/man1, ...) stay.
    if [ -e "$path" ] && ! { [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; }; then
        left="$left $path"
    fi
done <<<"$owned"
for d in $made; do
    [ ! -e "$d" ] || left="$left $d"
done
[ -z "$left" ] || fail "left after apt purge:$left"
echo "check-package: installed, ran, removed, purged; nothing left"
