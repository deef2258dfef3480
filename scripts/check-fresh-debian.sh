#!/bin/bash
# A print server on a fresh Debian 12 with systemd, set up as the README's print server section
# says: a new root file system (debootstrap), booted with systemd-nspawn on a private network;
# CUPS and a queue, the package billprint (alone: no GTK comes with it), the company profile in
# /etc, the folders and configurations of a queue instance and a PDF instance, the desks' group
# and an account, Samba and the share, the service. Then jobs written into the folders as a host
# writes them (through the share, renamed in, written slowly, a burst, a bad one), a restart and
# a stop in the middle, the retention rule and the results files' rotation, then apt remove and
# apt purge. Run by hand, as root, on a machine with debootstrap, systemd-container and
# Debian's mirror; takes 5 to 10 minutes. Leaves nothing running, and removes the root file
# system unless --keep is given (to look into it, its journal in ROOT/var/log/journal:
# journalctl -D).
#
#   scripts/check-fresh-debian.sh [--keep] DIR/billprint_<version>_<arch>.deb [ROOT]
#
# ROOT, a folder that is not there yet, is where the root file system is made (by default a new
# folder under /tmp).

# Bash reads the whole block before it runs: an edit to this file meanwhile changes nothing.
{
set -euo pipefail
keep=no
if [ "${1:-}" = --keep ]; then keep=yes; shift; fi
[ $# -ge 1 ] || { sed -n '14p' "$0"; exit 2; }
deb=$(realpath "$1")
root=${2:-}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
fail() { echo "check-fresh-debian: FAILED: $*" >&2; exit 1; }
say() { echo "check-fresh-debian: $*"; }
[ "$(id -u)" -eq 0 ] || fail "run as root"
for tool in debootstrap systemd-nspawn nsenter; do
    command -v $tool >/dev/null || fail "$tool is missing (apt-get install debootstrap systemd-container)"
done

if [ -z "$root" ]; then
    root=$(mktemp -d /tmp/billprint-fresh-debian.XXXXXX)
    chmod 755 "$root"  # it becomes /
else
    [ ! -e "$root" ] || fail "$root is there already"
    mkdir -p "$root"
fi
nspawn_pid=""
cleanup() {
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid"  # the container shuts down cleanly
        for _ in $(seq 60); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 1; done
    fi
    rm -f "$root.debootstrap.log" "$root.boot.log"
    if [ "$keep" = no ]; then rm -rf "$root"; fi
    [ "$keep" = no ] || say "root file system kept in $root"
}
trap cleanup EXIT

say "debootstrap bookworm into $root"
debootstrap --include=systemd-sysv,dbus bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    fail "debootstrap failed: $(tail -5 "$root.debootstrap.log")"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
echo fresh-debian >"$root/etc/hostname"
cp "$deb" "$root/root/"
debname=$(basename "$deb")

# Without a boot, on this machine's network: the updates, and every package the package, CUPS
# and Samba need, downloaded from Debian only. The booted system has no network; apt installs
# from its cache.
say "downloading the package's dependencies, CUPS and Samba from Debian"
systemd-nspawn -q -D "$root" --register=no --keep-unit --pipe /bin/sh -ec "
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get upgrade -y -qq >/dev/null
    apt-get install -y -qq --download-only /root/$debname cups samba smbclient >/dev/null" </dev/null ||
    fail "the dependencies could not be downloaded"

say "booting systemd"
systemd-nspawn -b -D "$root" --register=no --keep-unit --private-network --console=passive \
    >"$root.boot.log" 2>&1 </dev/null &
nspawn_pid=$!
leader=""
for _ in $(seq 60); do
    leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
    [ -n "$leader" ] && break
    sleep 1
done
[ -n "$leader" ] || fail "systemd did not start: $(cat "$root.boot.log")"
rm -f "$root.boot.log"
# A command on the booted system, as root there.
on() {
    nsenter -t "$leader" -a -- /usr/bin/env -i PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= /bin/sh -ec "$1"
}
state=$(on 'timeout 120 systemctl is-system-running --wait || true')
[ "$state" = running ] || say "the system is $state: $(on 'systemctl --failed --no-legend')"

# --- the README's steps
say "1. CUPS and the queue"
on "apt-get install -y -qq cups >/dev/null 2>&1" || fail "apt install cups failed"
# No printer here: the queue prints to nowhere, its job files kept for counting (the README's
# queue is an IPP Everywhere printer; lpadmin's -m everywhere needs it on the network).
on 'echo "FileDevice Yes" >>/etc/cups/cups-files.conf
    echo "PreserveJobFiles Yes" >>/etc/cups/cupsd.conf
    systemctl restart cups
    lpadmin -p office-a4 -E -v file:///dev/null -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd 2>/dev/null
    lpstat -p office-a4 | grep -q idle' || fail "no queue office-a4"

say "2. billprint, alone"
before=$(on 'dpkg-query -W | wc -l')
on "apt-get install -y -qq /root/$debname >/dev/null 2>&1" || fail "apt install billprint failed"
say "billprint brought $(($(on 'dpkg-query -W | wc -l') - before - 1)) packages with it"
gtk=$(on "dpkg-query -W -f='\${Package}\n' | grep -E '^(libgtk|adwaita-icon-theme|billprint-preview)' || true")
[ -z "$gtk" ] || fail "billprint brought a desktop with it: $gtk"
on 'getent passwd billprint | grep -q ":/nonexistent:/usr/sbin/nologin$"' || fail "no user billprint"
on 'test -d /var/spool/billprint && test -d /etc/billprint/watch' || fail "no spool or configuration folder"
on 'dpkg-query -W -f="\${Conffiles}" billprint | grep -q " /etc/billprint/company.conf "' ||
    fail "/etc/billprint/company.conf is not a conffile"
out=$(on 'systemd-analyze verify --man=no billprint-watch@office.service 2>&1') || fail "verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
# The company's hotline, for the service too.
on 'sed -i "s/^#hotline=.*/hotline=400-555-0199/" /etc/billprint/company.conf'

say "3, 4. the folders and configurations of a queue instance (office) and a PDF instance (archive)"
on 'install -d -o billprint -g billprint -m 3770 /var/spool/billprint/office
    install -d -o billprint -g billprint -m 3770 /var/spool/billprint/archive
    install -d -o billprint -g billprint -m 0750 /var/spool/billprint/archive-pdf
    printf "folder=/var/spool/billprint/office\ndelimiter=\nquote=\nprinter=office-a4\nworkers=2\nresults=/var/lib/billprint/office.jsonl\n" \
        >/etc/billprint/watch/office.conf
    printf "folder=/var/spool/billprint/archive\ndelimiter=\nquote=\npdf-dir=/var/spool/billprint/archive-pdf\nworkers=2\nresults=/var/lib/billprint/archive.jsonl\n" \
        >/etc/billprint/watch/archive.conf'

say "5, 6. the desks' group and an account, Samba and the share"
on 'groupadd billprint-hosts
    useradd --no-create-home --shell /usr/sbin/nologin --groups billprint-hosts desk01
    apt-get install -y -qq samba smbclient >/dev/null 2>&1
    printf "desk-secret\ndesk-secret\n" | smbpasswd -s -a desk01 >/dev/null
    printf "%s\n" "[billprint-office]" "   path = /var/spool/billprint/office" \
        "   valid users = @billprint-hosts" "   read only = no" "   force group = billprint" \
        "   create mask = 0660" "   force create mode = 0660" "   directory mask = 3770" \
        "   hide dot files = yes" "   veto files = /.billprint-journal*/.billprint-lock/.billprint-wait*/failed/" >>/etc/samba/smb.conf
    systemctl reload smbd' || fail "the share could not be set up"
smb() { on "smbclient //localhost/billprint-office -U desk01%desk-secret -c '$1' 2>&1"; }
out=$(smb ls) || fail "desk01 cannot open the share: $out"

say "7. the service"
on 'systemctl enable --now billprint-watch@office billprint-watch@archive 2>/dev/null
    sleep 2
    systemctl is-active --quiet billprint-watch@office billprint-watch@archive' ||
    fail "an instance did not start: $(on "journalctl -q -u 'billprint-watch@*' -o cat | tail -n 5")"

# A host writes as the desk's account with the group billprint, files 0660, as Samba does for it
# (quicker than the share for hundreds of jobs; the share itself is tried below).
on 'cat >/usr/local/bin/host-write <<"EOF"
#!/bin/sh
# host-write rename|slow|burst FOLDER NAME SOURCE [COUNT]
set -e
as() { setpriv --reuid=desk01 --regid=billprint --clear-groups sh -ec "umask 0117; $1"; }
case $1 in
rename) as "cat $4 >$2/.$3.tmp; mv $2/.$3.tmp $2/$3" ;;
slow) n=$(stat -c %s $4); h=$((n / 2))
      as "exec 3>$2/$3; head -c $h $4 >&3; sleep 3; tail -c +$((h + 1)) $4 >&3; exec 3>&-" ;;
burst) for i in $(seq -w 1 $5); do as "cat $4 >$2/.$3-$i.tmp; mv $2/.$3-$i.tmp $2/$3-$i.job"; done ;;
esac
EOF
    chmod 755 /usr/local/bin/host-write'
ex=/usr/share/doc/billprint/examples
bad=/usr/local/share/bad.job  # a field the layout needs is missing: the job fails
on "{ printf '1\n0\n20240101\n20241231\n\"2\"'; for i in \$(seq 41); do printf ',\"x\"'; done; echo; } >$bad"

# Every job line of an instance, and how many jobs are left in its folder.
lines() { on "journalctl -q -u billprint-watch@$1 -o cat | grep '^job=' || true"; }
left() { on "find /var/spool/billprint/$1 -maxdepth 1 -type f -name '[!.]*' | wc -l"; }
settle() {  # until the folder is empty (or 5 minutes: CUPS takes a few jobs a second), and
    # the journal has their lines
    for _ in $(seq 300); do [ "$(left "$1")" -eq 0 ] && sleep 1 && return; sleep 1; done
    fail "jobs stay in /var/spool/billprint/$1: $(on "ls /var/spool/billprint/$1")"
}
once() {  # each of the jobs NAME-* has exactly one line, done
    local l
    l=$(lines "$1" | grep "^job=$2-" || true)
    [ "$(echo "$l" | grep -c .)" -eq "$3" ] || fail "$1: $3 jobs $2-*, $(echo "$l" | grep -c .) journal lines"
    [ -z "$(echo "$l" | sed 's/ .*//' | sort | uniq -d)" ] || fail "$1: a job done twice"
    ! echo "$l" | grep -v ' status=done ' | grep -q . || fail "$1: $(echo "$l" | grep -v status=done)"
}

say "jobs renamed in, written slowly, a bad one"
for inst in office archive; do
    on "host-write rename /var/spool/billprint/$inst one-1.job $ex/1-fund-account-statement.job
        host-write slow /var/spool/billprint/$inst one-2.job $ex/2-fund-balance-certificate.job
        host-write rename /var/spool/billprint/$inst bad.job $bad"
    settle $inst
    once $inst one 2
    # the slow one was read whole
    lines $inst | grep -q '^job=one-2.job status=done .* pages=2 ' || fail "$inst: one-2.job is not whole"
    lines $inst | grep -q '^job=bad.job status=failed ' || fail "$inst: the bad job did not fail"
    on "test -f /var/spool/billprint/$inst/failed/bad.job.err" || fail "$inst: no failed/bad.job.err"
done
say "a job through the share, as a desk writes it"
out=$(smb "put $ex/4-product-dividend-confirmation.job .share-1.job.tmp; rename .share-1.job.tmp share-1.job") ||
    fail "desk01 cannot write through the share: $out"
settle office
once office share 1
[ "$(on 'ls /var/spool/cups | grep -c "^d"')" -eq 3 ] || fail "CUPS has not exactly three documents"
[ "$(on 'ls /var/spool/billprint/archive-pdf | wc -l')" -eq 2 ] || fail "not two PDFs"
on 'systemctl is-active --quiet billprint-watch@office billprint-watch@archive' || fail "an instance ended"
# The journal holds systemd's lines, the job lines and a failed job's reason, nothing else.
noise=$(on "journalctl -q -u 'billprint-watch@*' -o cat | grep -v '^job=' |
    grep -v 'billprint-watch@\|loopback network' | grep -v '^作业 bad.job 失败' || true")
[ -z "$noise" ] || fail "the journal holds more: $noise"

say "the retention rule: failed jobs older than its age are deleted"
# The rule as an administrator changes it (here to a second), in /etc/tmpfiles.d.
on 'sed "s/cm:30d$/cm:1s/" /usr/lib/tmpfiles.d/billprint-retention.conf >/etc/tmpfiles.d/billprint-retention.conf
    sleep 2
    systemd-tmpfiles --clean
    rm /etc/tmpfiles.d/billprint-retention.conf'
for inst in office archive; do
    [ "$(on "find /var/spool/billprint/$inst/failed -type f | wc -l")" -eq 0 ] ||
        fail "$inst: failed jobs left: $(on "ls /var/spool/billprint/$inst/failed")"
    on "test -d /var/spool/billprint/$inst/failed" || fail "$inst: failed/ itself was deleted"
done

say "the results files rotated; the instances go on in new ones"
on 'logrotate --force /etc/logrotate.d/billprint
    ls /var/lib/billprint/office.jsonl-* /var/lib/billprint/archive.jsonl-* >/dev/null' ||
    fail "logrotate did not rotate the results files: $(on 'ls -l /var/lib/billprint')"
sleep 2
on 'systemctl is-active --quiet billprint-watch@office billprint-watch@archive' ||
    fail "an instance did not come back after the rotation"

say "a burst of 300, with a restart and a stop in the middle"
for inst in office archive; do
    on "systemctl stop billprint-watch@$inst
        host-write burst /var/spool/billprint/$inst burst $ex/3-product-account-statement.job 300
        systemctl start billprint-watch@$inst; sleep 0.5; systemctl restart billprint-watch@$inst; sleep 0.5"
    t0=$(date +%s%N)
    on "systemctl stop billprint-watch@$inst"
    ms=$((($(date +%s%N) - t0) / 1000000))
    [ "$ms" -lt 10000 ] || fail "$inst: systemctl stop took $ms ms"
    say "$inst: stopped in $ms ms with $(left $inst) jobs left"
    on "systemctl start billprint-watch@$inst"
    settle $inst
    once $inst burst 300
    order=$(lines $inst | grep '^job=burst-' | sed 's/ .*//')
    [ "$order" = "$(echo "$order" | sort)" ] || fail "$inst: not in order of arrival"
done
[ "$(on 'ls /var/spool/cups | grep -c "^d"')" -eq 303 ] || fail "CUPS has not 303 documents"
for inst in office archive; do
    [ "$(on "grep -c '\"job\": \"burst-' /var/lib/billprint/$inst.jsonl")" -eq 300 ] ||
        fail "$inst: the new results file has not the 300 jobs of the burst"
done

say "apt remove, then apt purge"
on 'apt-get remove -y -qq billprint >/dev/null 2>&1'
[ "$(on 'dpkg-query -W -f="\${db:Status-Abbrev}" billprint')" = "rc " ] || fail "not removed"
on 'systemctl status billprint-watch@office 2>&1 | grep -q "could not be found"' || fail "systemd still knows the unit"
on '! pgrep -u billprint >/dev/null' || fail "a process of billprint is left"
on 'apt-get purge -y -qq billprint >/dev/null 2>&1'
on '! dpkg-query -W billprint 2>/dev/null' || fail "dpkg still knows billprint"
on '! ls /etc/systemd/system/*.wants/billprint-watch@* 2>/dev/null' || fail "links of the instances are left"
# What stays is the administrator's: once it is gone too, nothing of billprint is left but its user.
on 'rm -r /etc/billprint/watch/*.conf /var/spool/billprint/* /var/lib/billprint/*'
on 'apt-get install -y -qq /root/'"$debname"' >/dev/null 2>&1 && apt-get purge -y -qq billprint >/dev/null 2>&1'
rest=$(on 'find / -xdev -name "*billprint*" ! -path "/root/*" ! -path "/var/cache/man/*" 2>/dev/null || true')
[ -z "$rest" ] || fail "left after purge: $rest"
say "ok: installed, served a queue and a PDF folder, stopped, removed and purged"
exit
}
