#!/bin/sh
# Installs the Debian packages that building, running and testing billprint need.
# Runs apt-get only for what is missing; uses sudo when not run as root.
set -eu

PACKAGES="
build-essential cmake pkg-config
libpango1.0-dev libcairo2-dev libgtk-3-dev libcups2-dev
fonts-arphic-uming fonts-wqy-zenhei fonts-wqy-microhei fonts-liberation2
libgtest-dev libgmock-dev libbenchmark-dev
libpoppler-glib-dev poppler-utils
clang libclang-rt-14-dev
cups cups-client cups-bsd printer-driver-cups-pdf
xvfb xauth xdotool x11-apps imagemagick
hyperfine
"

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
