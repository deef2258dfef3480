#!/bin/bash
# Installs the Debian package, runs the installed program as a user of the package would (from
# a folder outside the source tree, on a copy of an example job, without BILLPRINT_ASSETS),
# shows its manual page, then removes and purges the package and checks that none of its files,
# nor the folders its postinst made, is left.
# Leaves the machine without the package. As root (or with sudo).
# Usage: scripts/check-package.sh build/billprint_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
fail() { echo "check-package: $*" >&2; exit 1; }

installed() { dpkg-query -W -f='${db:Status-Abbrev}' billprint 2>/dev/null | grep -q '^.i'; }
! installed || fail "billprint is installed already; remove it first (apt remove billprint)"

# The package asks for what scripts/install-deps.sh --runtime installs, no more and no less.
here=$(dirname "$(realpath "$0")")
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/|.*//; s/[[:space:]]//g' | grep . | sort -u)
runtime=$("$here/install-deps.sh" --runtime --list | sort -u)
[ "$depends" = "$runtime" ] || fail "the package's Depends and install-deps.sh --runtime differ:
$(diff <(echo "$depends") <(echo "$runtime"))"

work=$(mktemp -d)
cleanup() {
    rm -rf "$work"
    # installed, or removed with its postrm still to run on purge
    if dpkg-query -W -f='${db:Status-Abbrev}' billprint 2>/dev/null | grep -q '^.[ic]'; then
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq billprint >/dev/null
    fi
}
trap cleanup EXIT

# The folders the postinst makes; those that were not there before must go with a purge.
made=""
for dir in /etc/billprint/watch /etc/billprint /var/spool/billprint; do
    [ -e "$dir" ] || made="$made $dir"
done

echo "check-package: installing $deb"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >/dev/null
owned=$(dpkg -L billprint | grep -vx "/\.")

cp /usr/share/doc/billprint/examples/1-fund-account-statement.job "$work/statement.job"
(cd "$work" && env -u BILLPRINT_ASSETS -u DISPLAY -u WAYLAND_DISPLAY \
    billprint statement.job x x --pdf statement.pdf --no-gui) || fail "the installed billprint failed"
[ -s "$work/statement.pdf" ] || fail "the installed billprint wrote no PDF"
[ ! -e "$work/statement.job" ] || fail "the job file was not deleted"
echo "check-package: billprint wrote $(stat -c %s "$work/statement.pdf") bytes of PDF"
# A print run loads the installed CUPS module: pointed at a server that is not there, it must
# get as far as asking that server.
cp /usr/share/doc/billprint/examples/2-fund-balance-certificate.job "$work/certificate.job"
message=$(cd "$work" && CUPS_SERVER="$work/no-cups.sock" billprint certificate.job x x --no-gui 2>&1) \
    && fail "printing through a server that is not there succeeded"
[[ $message == *"$work/no-cups.sock"* ]] || fail "the installed printer module did not run: $message"

warnings=$(MANWIDTH=80 man --warnings billprint 2>&1 >/dev/null) || fail "man billprint failed: $warnings"
[ -z "$warnings" ] || fail "man billprint warns: $warnings"
MANWIDTH=80 man billprint 2>/dev/null | grep -q "EXIT STATUS" || fail "man billprint shows no page"

echo "check-package: removing the package"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq billprint >/dev/null
status=$(dpkg-query -W -f='${db:Status-Abbrev}' billprint 2>/dev/null || true)
[[ $status == rc* ]] || fail "after apt remove dpkg knows billprint as \"$status\", not as removed"
echo "check-package: purging the package"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq billprint >/dev/null
status=$(dpkg-query -W -f='${db:Status-Abbrev}' billprint 2>/dev/null || true)
[ -z "$status" ] || [[ $status == un* ]] || fail "after apt purge dpkg still knows billprint as \"$status\""
left=""
while read -r path; do
    # Folders other packages share (/usr/bin, /usr/share/man/man1, ...) stay.
    if [ -e "$path" ] && ! { [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; }; then
        left="$left $path"
    fi
done <<<"$owned"
for dir in $made; do
    [ ! -e "$dir" ] || left="$left $dir"
done
[ -z "$left" ] || fail "left after apt purge:$left"
echo "check-package: installed, ran, removed, purged; nothing left"
