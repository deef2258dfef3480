#!/bin/bash
# Starts what the printing and window tests need, as root, on this machine:
#   - the system's CUPS server, with a PDF-writing queue "billprint-pdf" (printer-driver-cups-pdf)
#     as the default destination, whose PDFs land in /var/spool/cups-pdf/<user>, and a queue
#     "billprint-rejecting" that refuses every job;
#   - a second, empty CUPS server on its own socket (no printers at all), for the runs that must
#     find no destination without taking the default queue away from the other tests;
#   - an X server (Xvfb) on display :99 for the preview window and the message box.
# It is safe to run again: what already runs is kept.
#
# Usage (as root):
#   eval "$(tests/shell/services.sh start)"   start; prints one line for the shell,
#                                             export BILLPRINT_TEST_SERVICES=<file>
#   tests/shell/services.sh stop              stop the empty CUPS server and Xvfb
# Progress and errors go to standard error; the exit status is 1 when a service did not start.
#
# The file (/run/billprint-test/services.env) says where everything is. The tests read it: with
# BILLPRINT_TEST_SERVICES set they require the services and fail without them; without it they
# use the file when it is there and skip, with the reason, when a service is missing.
set -euo pipefail
exec 3>&1 1>&2  # standard output carries only the line for eval

STATE=/run/billprint-test
ENV_FILE=$STATE/services.env
QUEUE=billprint-pdf
REJECTING=billprint-rejecting  # a queue that refuses every job
PDF_OUT='/var/spool/cups-pdf/${USER}'  # ${USER}: the user who prints
EMPTY=$STATE/cups-empty
EMPTY_SOCKET=$EMPTY/cups.sock
XDISPLAY=:99

die() { echo "services.sh: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "run as root (it starts cupsd and changes the CUPS configuration)"

stop_pidfile() {
    local file=$1
    if [ -s "$file" ]; then
        local pid
        pid=$(cat "$file")
        if kill -0 "$pid" 2>/dev/null; then kill "$pid" && echo "stopped $pid"; fi
        rm -f "$file"
    fi
}

case "${1:-start}" in
    start | stop) ;;
    *) die "usage: $0 [start|stop]" ;;
esac

if [ "${1:-start}" = stop ]; then
    stop_pidfile "$EMPTY/cupsd.pid"
    stop_pidfile "$STATE/xvfb.pid"
    rm -f "$ENV_FILE"
    exit 0
fi

for tool in cupsd lpadmin lpstat Xvfb xdotool import; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install cups printer-driver-cups-pdf xvfb xdotool imagemagick)"
done
[ -x /usr/lib/cups/backend/cups-pdf ] || die "printer-driver-cups-pdf is missing"

mkdir -p "$STATE"
rm -f "$ENV_FILE"

wait_for() {  # wait_for SECONDS COMMAND...: retries the command until it succeeds
    local seconds=$1; shift
    local i
    for ((i = 0; i < seconds * 10; i++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# --- the system's CUPS server -------------------------------------------------------------------
if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
    mkdir -p /run/cups
    # Daemonises itself; not on demand, so it does not exit when idle. No daemon may keep the
    # standard output open, or "$(services.sh start)" would wait for it for ever.
    cupsd </dev/null >/dev/null 2>&1 3>&-
    wait_for 15 sh -c "lpstat -r | grep -q 'is running'" || die "cupsd did not start (see /var/log/cups/error_log)"
fi

# cups-pdf writes each user's PDFs to /var/spool/cups-pdf/<user>, its upstream default (Debian
# ships ${HOME}/PDF, which depends on the home directory of whoever runs the tests). The output
# directory can only be set in the main configuration; its original is kept beside it, once.
# The queue's own file (cups-pdf reads cups-pdf-<queue>.conf) makes every file name end in
# "-job_<id>.pdf", so a test finds the PDF of its job.
CONF=/etc/cups/cups-pdf.conf
OUT_LINE='Out /var/spool/cups-pdf/${USER}'
[ -f "$CONF" ] || die "$CONF is missing"
[ -f "$CONF.billprint-orig" ] || cp -p "$CONF" "$CONF.billprint-orig"
if ! grep -qxF "$OUT_LINE" "$CONF"; then
    sed -i '/^Out[[:space:]]/d' "$CONF"
    echo "$OUT_LINE" >>"$CONF"
fi
echo "Label 2" >"/etc/cups/cups-pdf-$QUEUE.conf"

PPD=$(lpinfo -m 2>/dev/null | awk '/CUPS-PDF_opt\.ppd/ {print $1; exit}')
[ -n "$PPD" ] || PPD=$(lpinfo -m 2>/dev/null | awk '/CUPS-PDF.*\.ppd/ {print $1; exit}')
[ -n "$PPD" ] || die "no cups-pdf PPD found by lpinfo -m"
if ! lpstat -p "$QUEUE" >/dev/null 2>&1; then
    lpadmin -p "$QUEUE" -E -v cups-pdf:/ -m "$PPD" -o PageSize=A4 -D "billprint test queue (PDF)"
fi
cupsenable "$QUEUE"
cupsaccept "$QUEUE"
lpadmin -d "$QUEUE"
wait_for 10 sh -c "lpstat -d | grep -q '$QUEUE'" || die "could not make $QUEUE the default destination"
if ! lpstat -p "$REJECTING" >/dev/null 2>&1; then
    lpadmin -p "$REJECTING" -E -v cups-pdf:/ -m "$PPD" -D "billprint test queue that refuses jobs"
fi
cupsreject -r "billprint test: this queue refuses every job" "$REJECTING"

# --- an empty CUPS server -----------------------------------------------------------------------
if ! { [ -s "$EMPTY/cupsd.pid" ] && kill -0 "$(cat "$EMPTY/cupsd.pid")" 2>/dev/null; }; then
    mkdir -p "$EMPTY"/{state,cache,spool,tmp,log}
    chmod 0755 "$EMPTY"
    chmod 0710 "$EMPTY/spool"
    chgrp lp "$EMPTY/spool" "$EMPTY/state" 2>/dev/null || true
    chmod 1770 "$EMPTY/tmp"
    cat >"$EMPTY/cupsd.conf" <<EOF
Listen $EMPTY_SOCKET
Browsing No
LogLevel warn
DefaultAuthType Basic
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    cat >"$EMPTY/cups-files.conf" <<EOF
ServerRoot $EMPTY
StateDir $EMPTY/state
CacheDir $EMPTY/cache
RequestRoot $EMPTY/spool
TempDir $EMPTY/tmp
ErrorLog $EMPTY/log/error_log
AccessLog $EMPTY/log/access_log
PageLog $EMPTY/log/page_log
SystemGroup root
EOF
    rm -f "$EMPTY_SOCKET"
    setsid cupsd -f -c "$EMPTY/cupsd.conf" -s "$EMPTY/cups-files.conf" \
        </dev/null >"$EMPTY/log/cupsd.out" 2>&1 3>&- &
    echo $! >"$EMPTY/cupsd.pid"
    wait_for 15 sh -c "CUPS_SERVER=$EMPTY_SOCKET lpstat -r | grep -q 'is running'" \
        || die "the empty cupsd did not start (see $EMPTY/log/error_log)"
fi

# --- the X server ---------------------------------------------------------------------------------
if ! DISPLAY=$XDISPLAY xdotool getdisplaygeometry >/dev/null 2>&1; then
    stop_pidfile "$STATE/xvfb.pid"
    setsid Xvfb "$XDISPLAY" -screen 0 1280x1024x24 -nolisten tcp -noreset \
        </dev/null >"$STATE/xvfb.log" 2>&1 3>&- &
    echo $! >"$STATE/xvfb.pid"
    wait_for 15 env DISPLAY=$XDISPLAY xdotool getdisplaygeometry || die "Xvfb did not start (see $STATE/xvfb.log)"
fi

cat >"$ENV_FILE" <<EOF
BILLPRINT_TEST_QUEUE=$QUEUE
BILLPRINT_TEST_REJECTING_QUEUE=$REJECTING
BILLPRINT_TEST_PDF_OUT=$PDF_OUT
BILLPRINT_TEST_EMPTY_CUPS=$EMPTY_SOCKET
BILLPRINT_TEST_DISPLAY=$XDISPLAY
EOF
echo "services.sh: CUPS default queue $QUEUE (PDFs in /var/spool/cups-pdf/<user>), empty CUPS at $EMPTY_SOCKET, X display $XDISPLAY"
echo "export BILLPRINT_TEST_SERVICES=$ENV_FILE" >&3
