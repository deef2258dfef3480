#!/bin/sh
# Installs the Debian packages billprint needs. Runs apt-get only for what is missing; uses sudo
# when not run as root.
#
#   scripts/install-deps.sh                        what building, packaging and testing need
#                                                  (and running)
#   scripts/install-deps.sh --runtime              only what running the program needs, the
#                                                  preview window included: the dependencies of
#                                                  the packages billprint and billprint-preview
#   scripts/install-deps.sh --runtime --headless   only what the package billprint needs: a print
#                                                  server's set, without GTK
#   add --list to print the package names instead of installing them
set -eu

# What the program and its CUPS and mail modules are linked with (libqpdf29 and libcurl4: the
# e-statements' encrypted PDFs and SMTP, in the mail module; libcurl4 also asks the time stamp
# authority for the signatures' stamps, in the signing module) or open when they need it
# (libsystemd0: the hot folder service tells systemd it is ready and how far it is), the fonts
# fonts.conf names, systemd for the hot folder service's user, and logrotate for its results
# files, and the record's libraries (libsqlite3-0: the ledger in a SQLite file; libpq5, in the
# PostgreSQL module: the ledger on a server), libdmtx0b (the page marks' Data Matrix) and libssl3
# (libcrypto, in the signing module: the documents' PAdES signatures; libp11-kit0 there too: a
# signing key on a PKCS#11 token), libpng16-16 (the seal's picture on signed documents): the
# Depends of the package
# billprint (CI checks that the packages ask for nothing beyond these lists). colord-data holds
# the sRGB colour profile embedded in archival (PDF/A) files; acl's
# setfacl gives the service its entry in node_exporter's textfile folder (debian/billprint.postinst).
HEADLESS="
libc6 libstdc++6 libgcc-s1 libdeflate0 libglib2.0-0 libcairo2 libpango-1.0-0 libpangocairo-1.0-0
libpangoft2-1.0-0 libfontconfig1 libharfbuzz0b libharfbuzz-subset0 libjpeg62-turbo libcups2 libsystemd0
libqpdf29 libcurl4 colord-data
libsqlite3-0 libpq5 libdmtx0b libssl3 libp11-kit0 libpng16-16
fonts-arphic-uming fonts-wqy-zenhei fonts-wqy-microhei fonts-liberation2 fonts-hanazono
fonts-babelstone-han fonts-noto-core
systemd logrotate acl
"
# The preview window's module: the package billprint-preview.
PREVIEW="
libgtk-3-0
"
RUNTIME="$HEADLESS $PREVIEW"
# Compilers and headers; help2man for the manual page; the Debian packages' build (debian/:
# debhelper, dh_bash-completion from bash-completion, dpkg-shlibdeps needs file) and lintian,
# which checks them. debian/control's Build-Depends name the same.
BUILD="
build-essential cmake pkg-config
libpango1.0-dev libharfbuzz-dev libcairo2-dev libgtk-3-dev libcups2-dev zlib1g-dev libdeflate-dev libjpeg-dev
libsystemd-dev libqpdf-dev libcurl4-openssl-dev libssl-dev
libsqlite3-dev libpq-dev libdmtx-dev libpng-dev libp11-kit-dev
help2man dpkg-dev file debhelper bash-completion lintian
"
# The tests: GoogleTest, PDF read-back (poppler; qpdf checks the files' structure), the manual
# page's check, the private CUPS servers (cupsd, its client tools and its pdftopdf filter), the X server and the tools that look at its windows;
# systemd's tools that check the hot folder service's unit, user and spool folder; the benchmarks
# (time: the mass-run benchmark's peak memory) and the fuzzer; the e-statements' tests: a real SMTP
# relay of their own (aiosmtpd, with a certificate openssl makes) and the qpdf program that opens
# the encrypted attachments; the ledger's tests: a PostgreSQL 15 server of their own; the page
# marks' tests: dmtxread, which reads the printed Data Matrix back; the package check: Debian's
# node_exporter, which serves the metrics a run writes into its textfile folder; the signatures'
# tests: openssl makes their CA and keys and, behind a small python3 server, answers as their
# time stamp authority (openssl ts), pdfsig (poppler-utils) checks the signed files, and a
# SoftHSM token of their own (softhsm2; opensc's pkcs11-tool writes the certificates onto it)
# holds the keys of the token's tests.
TEST="
libgtest-dev libgmock-dev libbenchmark-dev
libpoppler-glib-dev poppler-utils man-db
cups-daemon cups-client cups-filters
xvfb xauth xdotool x11-apps imagemagick
systemd
clang libclang-rt-14-dev hyperfine time
python3-aiosmtpd qpdf openssl softhsm2 opensc
postgresql
dmtx-utils
prometheus-node-exporter
"

PACKAGES="$RUNTIME $BUILD $TEST"
LIST=no
RUNTIME_ONLY=no
HEADLESS_ONLY=no
for arg in "$@"; do
    case $arg in
        --runtime) RUNTIME_ONLY=yes ;;
        --headless) HEADLESS_ONLY=yes ;;
        --list) LIST=yes ;;
        *) echo "usage: $0 [--runtime [--headless]] [--list]" >&2; exit 2 ;;
    esac
done
if [ "$HEADLESS_ONLY" = yes ]; then
    [ "$RUNTIME_ONLY" = yes ] || { echo "$0: --headless goes with --runtime" >&2; exit 2; }
    PACKAGES=$HEADLESS
elif [ "$RUNTIME_ONLY" = yes ]; then
    PACKAGES=$RUNTIME
fi

if [ "$LIST" = yes ]; then
    for p in $PACKAGES; do echo "$p"; done
    exit 0
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "install-deps: installing$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
