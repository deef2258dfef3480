#!/bin/sh
# Installs the Debian packages billprint needs. Runs apt-get only for what is missing; uses sudo
# when not run as root.
#
#   scripts/install-deps.sh             what building, packaging and testing need (and running)
#   scripts/install-deps.sh --runtime   only what running the program needs: the dependencies of
#                                       the billprint package, for a machine that only runs it
#   add --list to print the package names instead of installing them
set -eu

# What the program and its modules are linked with, and the fonts fonts.conf names: the Depends
# of the Debian package (CI checks that the package asks for nothing beyond this list).
RUNTIME="
libc6 libstdc++6 libgcc-s1 libdeflate0 libglib2.0-0 libcairo2 libpango-1.0-0 libpangocairo-1.0-0
libpangoft2-1.0-0 libfontconfig1 libharfbuzz0b libharfbuzz-subset0 libgdk-pixbuf-2.0-0 libgtk-3-0 libcups2
fonts-arphic-uming fonts-wqy-zenhei fonts-wqy-microhei fonts-liberation2 fonts-hanazono
fonts-babelstone-han
"
# Compilers and headers; help2man for the manual page; dpkg-dev and file for the package's
# dependencies (dpkg-shlibdeps).
BUILD="
build-essential cmake pkg-config
libpango1.0-dev libharfbuzz-dev libcairo2-dev libgtk-3-dev libcups2-dev zlib1g-dev libdeflate-dev
help2man dpkg-dev file
"
# The tests: GoogleTest, PDF read-back (poppler; qpdf checks the files' structure), the manual
# page's check, the private CUPS servers (cupsd, its client tools and its pdftopdf filter), the X server and the tools that look at its windows;
# systemd's tools that check the hot folder service's unit, user and spool folder; the benchmarks
# (time: the mass-run benchmark's peak memory) and the fuzzer.
TEST="
libgtest-dev libgmock-dev libbenchmark-dev
libpoppler-glib-dev poppler-utils qpdf man-db
cups-daemon cups-client cups-filters
xvfb xauth xdotool x11-apps imagemagick
systemd
clang libclang-rt-14-dev hyperfine time
"

PACKAGES="$RUNTIME $BUILD $TEST"
LIST=no
for arg in "$@"; do
    case $arg in
        --runtime) PACKAGES=$RUNTIME ;;
        --list) LIST=yes ;;
        *) echo "usage: $0 [--runtime] [--list]" >&2; exit 2 ;;
    esac
done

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
