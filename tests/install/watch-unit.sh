#!/bin/sh
# The hot folder service as installed: the unit, the system user, the spool folder and the
# retention files are where systemd looks for them, the unit verifies without a word from
# systemd-analyze, and the retention rule deletes old failed jobs and nothing else.
#   watch-unit.sh BUILD_DIR WORK_DIR
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null

root=$work/root
unit=$root/usr/lib/systemd/system/billprint-watch@.service
for f in "$unit" "$root/usr/lib/sysusers.d/billprint.conf" "$root/usr/lib/tmpfiles.d/billprint.conf"; do
    [ -f "$f" ] || { echo "not installed: $f"; exit 1; }
done
grep -qx 'ExecStart=/usr/bin/billprint --batch --config /etc/billprint/watch/%i.conf --watch --no-gui' "$unit" ||
    { echo "unexpected ExecStart:"; grep ExecStart "$unit"; exit 1; }

# systemd hears from the service when it is ready and how far it is.
grep -qx 'Type=notify' "$unit" && grep -qx 'NotifyAccess=main' "$unit" ||
    { echo "the unit is not Type=notify with NotifyAccess=main"; exit 1; }

# CUPS is reached by its socket, also when it is not there yet at the first print.
grep -qx 'Environment=CUPS_SERVER=/run/cups/cups.sock' "$unit" ||
    { echo "the unit does not name CUPS's socket in CUPS_SERVER"; exit 1; }

# The program is not installed on this machine: the copy that is verified runs the one just
# built. The manual page is checked by its own test.
mkdir -p "$work/units"
sed "s#^ExecStart=/usr/bin/billprint #ExecStart=$build/billprint #" "$unit" >"$work/units/billprint-watch@.service"
out=$(systemd-analyze verify --man=no "$work/units/billprint-watch@.service" "$work/units/billprint-watch@office.service" 2>&1) ||
    { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze verify: $out"; exit 1; }

# The user and the spool folder, made in a private root.
mkdir -p "$work/sys/etc"
systemd-sysusers --root="$work/sys" "$root/usr/lib/sysusers.d/billprint.conf" 2>/dev/null
grep -q '^billprint:x:[0-9]*:[0-9]*:.*:/nonexistent:/usr/sbin/nologin$' "$work/sys/etc/passwd" ||
    { echo "no system user billprint"; exit 1; }
systemd-tmpfiles --root="$work/sys" --create "$root/usr/lib/tmpfiles.d/billprint.conf"
[ -d "$work/sys/var/spool/billprint" ] || { echo "no spool folder"; exit 1; }

# The retention rule: in every job folder's failed/, a job (and its .err) older than the age is
# deleted, a newer one stays, and so do failed/ itself and the jobs waiting in the folder. The
# rule is tried with its age shortened to 2 seconds.
retention=$root/usr/lib/tmpfiles.d/billprint-retention.conf
[ -f "$retention" ] || { echo "not installed: $retention"; exit 1; }
grep -q '^e /var/spool/billprint/\*/failed - - - cm:30d$' "$retention" ||
    { echo "unexpected retention rule:"; grep -v '^#' "$retention"; exit 1; }
spool=$work/sys/var/spool/billprint
mkdir -p "$spool/office/failed" "$spool/archive/failed"
touch "$spool/office/failed/old.job" "$spool/office/failed/old.job.err" "$spool/archive/failed/old.job" \
    "$spool/office/waiting.job"
sleep 3
touch "$spool/office/failed/new.job"
sed 's/cm:30d$/cm:2s/' "$retention" >"$work/retention.conf"
systemd-tmpfiles --root="$work/sys" --clean "$work/retention.conf"
left=$(cd "$spool" && find . | sort | tr '\n' ' ')
[ "$left" = ". ./archive ./archive/failed ./office ./office/failed ./office/failed/new.job ./office/waiting.job " ] ||
    { echo "after the retention rule: $left"; exit 1; }
echo ok
