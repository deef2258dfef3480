#!/bin/bash
# Starts what the printing and window tests need, privately: nothing of the machine's own printing
# is used or changed (not the system's cupsd, not /etc/cups, not the default destination). Each
# start makes a new instance in a temporary folder of its own, so several can run side by side:
#   - a CUPS server of its own (cupsd with its own configuration, spool, logs and socket in that
#     folder) whose default destination "billprint-pdf" writes every job, as CUPS's pdftopdf
#     filter made it, to a PDF file in that folder; its paper is US Letter unless the job asks
#     for another; a second queue "billprint-rejecting" refuses every job;
#   - a second CUPS server of its own without any queue, for the runs that must find no
#     destination;
#   - an X server (Xvfb) on a display number nobody uses;
#   - a PostgreSQL 15 server of its own for the ledger's tests (run as the user postgres, its data
#     in that folder, reachable only through a Unix socket there, no TCP), with a database
#     "billprint" owned by the role "billprint", whose random password is in owner-only files.
#
# Usage (as root; cupsd runs its filters as the user lp):
#   eval "$(tests/shell/services.sh start)"   start; prints the line for the shell:
#                                             export BILLPRINT_TEST_SERVICES=<folder>/services.env
#                                             (with that set already to a live instance, that
#                                             instance is kept and named again)
#   eval "$(tests/shell/services.sh stop)"    stop the instance named by BILLPRINT_TEST_SERVICES
#                                             (or by a services.env given after "stop") and
#                                             remove its folder; prints the unset line
# Progress and errors go to standard error; the exit status is 1 when a service did not start
# (what had started is stopped again).
#
# services.env says where everything is. The tests read the file BILLPRINT_TEST_SERVICES names:
# they reach the private server through CUPS_SERVER=<its socket>, which they set for themselves
# and the programs they start, and fail when a service is missing. Without BILLPRINT_TEST_SERVICES
# the tests that need the services are skipped with the reason, and none of them prints.
set -euo pipefail
exec 3>&1 1>&2  # standard output carries only the line for eval

QUEUE=billprint-pdf
REJECTING=billprint-rejecting
ENV_NAME=services.env

die() { echo "services.sh: $*" >&2; exit 1; }

# The instance a services.env belongs to: its folder, checked to be one of ours.
instance_dir() {
    local file=$1 dir
    [ -f "$file" ] || return 1
    dir=$(sed -n 's/^BILLPRINT_TEST_DIR=//p' "$file")
    [ -n "$dir" ] && [ "$dir/$ENV_NAME" -ef "$file" ] && [[ $(basename "$dir") == billprint-services.* ]] || return 1
    echo "$dir"
}

alive() {  # alive DIR: every daemon of the instance still runs
    local pidfile
    for pidfile in "$1"/cupsd.pid "$1"/cupsd-empty.pid "$1"/xvfb.pid "$1"/postgresql.pid; do
        [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null || return 1
    done
}

stop_instance() {
    local dir=$1 pidfile pid i
    for pidfile in "$dir"/*.pid; do
        [ -s "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || continue
        for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
        echo "services.sh: stopped $(basename "$pidfile" .pid) ($pid)"
    done
    rm -rf "$dir"
}

wait_for() {  # wait_for SECONDS COMMAND...: retries the command until it succeeds
    local seconds=$1; shift
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

case "${1:-start}" in
    start) ;;
    stop)
        file=${2:-${BILLPRINT_TEST_SERVICES:-}}
        [ -n "$file" ] || die "no instance named: BILLPRINT_TEST_SERVICES is not set"
        if dir=$(instance_dir "$file"); then
            stop_instance "$dir"
        else
            echo "services.sh: $file is not a running instance; nothing to stop"
        fi
        echo "unset BILLPRINT_TEST_SERVICES" >&3
        exit 0
        ;;
    *) die "usage: $0 [start|stop [SERVICES_ENV]]" ;;
esac

if [ -n "${BILLPRINT_TEST_SERVICES:-}" ] && dir=$(instance_dir "$BILLPRINT_TEST_SERVICES") && alive "$dir"; then
    echo "services.sh: the services of $dir run already"
    echo "export BILLPRINT_TEST_SERVICES=$dir/$ENV_NAME" >&3
    exit 0
fi

[ "$(id -u)" = 0 ] || die "run as root: cupsd starts its filters as the user lp"
for tool in cupsd lpadmin lpstat cupsreject Xvfb xdotool import; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x /usr/lib/cups/filter/pdftopdf ] || die "CUPS's pdftopdf filter is missing (cups-filters)"
getent passwd lp >/dev/null || die "the user lp, which cupsd runs filters as, is missing"
PGBIN=/usr/lib/postgresql/15/bin
for tool in initdb postgres pg_isready psql; do
    [ -x "$PGBIN/$tool" ] || die "PostgreSQL 15's $tool is missing (postgresql, from scripts/install-deps.sh)"
done
getent passwd postgres >/dev/null || die "the user postgres, which the test server runs as, is missing (postgresql)"

DIR=$(mktemp -d "${TMPDIR:-/tmp}/billprint-services.XXXXXX")
started=no
# On a failure, show the logs, then stop what started and remove the folder.
failed() {
    local log
    for log in "$DIR"/xvfb.log "$DIR"/*/log/cupsd.out "$DIR"/*/log/error_log "$DIR"/postgresql/server.log; do
        [ -s "$log" ] && { echo "--- ${log#"$DIR"/}"; tail -n 20 "$log"; }
    done
    stop_instance "$DIR"
}
trap '[ "$started" = yes ] || failed' EXIT
# cupsd's filters run as lp: they must reach the configuration, the spool and the temporary
# files, not the output.
chmod 0755 "$DIR"

# A CUPS server in $DIR/NAME listening only on $DIR/NAME/cups.sock; its pid in $DIR/NAME.pid.
start_cupsd() {
    local name=$1 root=$DIR/$1
    mkdir -p "$root"/{state,cache,spool,tmp,log,ppd}
    chmod 0755 "$root"
    chgrp lp "$root/spool" "$root/tmp"
    chmod 0710 "$root/spool"
    chmod 1770 "$root/tmp"
    cat >"$root/cupsd.conf" <<EOF
Listen $root/cups.sock
Browsing No
DefaultShared No
WebInterface No
LogLevel warn
MaxLogSize 0
PreserveJobHistory Yes
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    # Every file of the server is in its folder, the printcap too (the system's is not touched).
    # FileDevice lets a queue write into a file: the queues' output.
    cat >"$root/cups-files.conf" <<EOF
ServerRoot $root
StateDir $root/state
CacheDir $root/cache
RequestRoot $root/spool
TempDir $root/tmp
ErrorLog $root/log/error_log
AccessLog $root/log/access_log
PageLog $root/log/page_log
Printcap $root/printcap
FileDevice Yes
User lp
Group lp
SystemGroup root
EOF
    # No daemon may keep the standard output open, or "$(services.sh start)" would wait for it.
    setsid cupsd -f -c "$root/cupsd.conf" -s "$root/cups-files.conf" \
        </dev/null >"$root/log/cupsd.out" 2>&1 3>&- &
    echo $! >"$DIR/$name.pid"
    wait_for 15 sh -c "CUPS_SERVER='$root/cups.sock' lpstat -r | grep -q 'is running'" \
        || die "cupsd $name did not start"
}

# --- the CUPS server with the test queues -----------------------------------------------------
start_cupsd cupsd
CUPS=$DIR/cupsd/cups.sock
OUT=$DIR/out
mkdir -p "$OUT"
# A PDF printer: CUPS's pdftopdf filter (which applies the job's page size, scaling and page
# options) makes the PDF, and the queue's file: device takes it as it is. Its paper is US Letter:
# a job that does not ask for A4 comes out on Letter.
cat >"$DIR/billprint-test.ppd" <<'EOF'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BPTEST.PPD"
*Manufacturer: "billprint"
*Product: "(billprint test queue)"
*ModelName: "billprint test queue"
*ShortNickName: "billprint test queue"
*NickName: "billprint test queue (PDF file)"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Page Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea A4/A4: "0 0 595 842"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A4/A4: "595 842"
EOF
export CUPS_SERVER=$CUPS
add_queue() {  # add_queue NAME DESCRIPTION; lpadmin's note that PPD files are deprecated is dropped
    local said
    said=$(lpadmin -p "$1" -E -v "file://$OUT/$1.pdf" -P "$DIR/billprint-test.ppd" -D "$2" 2>&1) \
        || die "lpadmin could not add the queue $1: $said"
}
add_queue "$QUEUE" "billprint test queue (PDF file)"
lpadmin -d "$QUEUE"
add_queue "$REJECTING" "billprint test queue that refuses jobs"
cupsreject -r "billprint test: this queue refuses every job" "$REJECTING"
wait_for 10 sh -c "lpstat -d | grep -q '$QUEUE'" || die "could not make $QUEUE the default destination"
unset CUPS_SERVER

# --- an empty CUPS server ---------------------------------------------------------------------
start_cupsd cupsd-empty

# --- the X server -----------------------------------------------------------------------------
# -displayfd: Xvfb takes the first free display number and writes it when it is ready.
setsid Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    </dev/null >"$DIR/xvfb.log" 2>&1 3>&- 4>"$DIR/display" &
echo $! >"$DIR/xvfb.pid"
wait_for 15 test -s "$DIR/display" || die "Xvfb did not start"
XDISPLAY=:$(head -n1 "$DIR/display")
wait_for 15 env DISPLAY="$XDISPLAY" xdotool getdisplaygeometry || die "Xvfb on $XDISPLAY does not answer"

# --- the PostgreSQL server -------------------------------------------------------------------
# initdb refuses root: the server runs as postgres, in a folder only postgres (and root) enter,
# listening on a Unix socket there and on no TCP port. The role the tests log in as has a
# password that the server checks (scram-sha-256), kept in files only root may read: one holding
# just the password (the ledger's ledger_password_file) and one in libpq's PGPASSFILE form.
PG=$DIR/postgresql
as_postgres() { (cd "$PG" && setpriv --reuid=postgres --regid=postgres --init-groups "$@"); }
mkdir -p "$PG"
chown postgres:postgres "$PG"
chmod 0700 "$PG"
as_postgres "$PGBIN/initdb" -D "$PG/data" -U postgres --auth-local=peer --auth-host=reject \
    --encoding=UTF8 --locale=C.UTF-8 >"$DIR/initdb.log" 2>&1 || { cat "$DIR/initdb.log"; die "initdb failed"; }
cat >"$PG/data/pg_hba.conf" <<EOF
local all postgres peer
local billprint billprint scram-sha-256
EOF
setsid setpriv --reuid=postgres --regid=postgres --init-groups "$PGBIN/postgres" -D "$PG/data" \
    -c listen_addresses= -c unix_socket_directories="$PG" -c fsync=on -c max_connections=100 \
    </dev/null >"$PG/server.log" 2>&1 3>&- &
echo $! >"$DIR/postgresql.pid"
wait_for 30 "$PGBIN/pg_isready" -q -h "$PG" || die "PostgreSQL did not start"
# The server's own pid, as it says it (the first line of its pid file).
head -n1 "$PG/data/postmaster.pid" >"$DIR/postgresql.pid"
PG_PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
(
    umask 077
    printf '%s\n' "$PG_PASSWORD" >"$DIR/postgresql-password"
    printf '%s:5432:billprint:billprint:%s\n' "$PG" "$PG_PASSWORD" >"$DIR/postgresql-pgpass"
)
# The password goes to psql on its standard input, never on a command line.
as_postgres "$PGBIN/psql" -q -v ON_ERROR_STOP=1 -h "$PG" -d postgres >/dev/null <<EOF || die "could not make the test database"
SET password_encryption = 'scram-sha-256';
CREATE ROLE billprint LOGIN PASSWORD '$PG_PASSWORD';
CREATE DATABASE billprint OWNER billprint;
EOF
unset PG_PASSWORD

cat >"$DIR/$ENV_NAME" <<EOF
BILLPRINT_TEST_DIR=$DIR
BILLPRINT_TEST_CUPS=$CUPS
BILLPRINT_TEST_QUEUE=$QUEUE
BILLPRINT_TEST_QUEUE_FILE=$OUT/$QUEUE.pdf
BILLPRINT_TEST_REJECTING_QUEUE=$REJECTING
BILLPRINT_TEST_EMPTY_CUPS=$DIR/cupsd-empty/cups.sock
BILLPRINT_TEST_DISPLAY=$XDISPLAY
BILLPRINT_TEST_LOCK=$DIR/lock
BILLPRINT_TEST_PG_URL=postgresql:///billprint?host=$PG&user=billprint
BILLPRINT_TEST_PG_PASSWORD_FILE=$DIR/postgresql-password
BILLPRINT_TEST_PG_PASSFILE=$DIR/postgresql-pgpass
EOF
started=yes
echo "services.sh: in $DIR: CUPS at $CUPS (default queue $QUEUE writing $OUT/$QUEUE.pdf), an empty CUPS, X display $XDISPLAY, PostgreSQL at $PG"
echo "export BILLPRINT_TEST_SERVICES=$DIR/$ENV_NAME" >&3
