#!/bin/bash
# Builds the Debian packages billprint and billprint-preview from this tree as
#   dpkg-buildpackage -b -us -uc
# does in the tree itself, but in a copy of it: the packages go to OUTDIR (default
# build/packages) instead of beside the checkout, and the tree is left as it was. Then lintian
# checks them and fails on an error or a warning.
#   scripts/build-packages.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/packages}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of the tree, as git sees them (what the tree holds, edits included, and nothing that
# .gitignore names: no build folders, nothing a build in the tree left in debian/).
mkdir "$work/billprint"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # (a file deleted but not yet committed is passed over)
    git ls-files -z --cached --others --exclude-standard |
        tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$work/billprint" -xf -
else
    tar --exclude='./build*' --exclude=./debian/build -cf - . | tar -C "$work/billprint" -xf -
fi

echo "build-packages: dpkg-buildpackage -b -us -uc (log: $out/build.log)"
mkdir -p "$out"
rm -f "$out"/billprint*_*.deb "$out"/billprint_*.changes "$out"/billprint_*.buildinfo
if ! (cd "$work/billprint" && dpkg-buildpackage -b -us -uc -J2) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "build-packages: dpkg-buildpackage failed" >&2
    exit 1
fi
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
ls "$out"/*.deb

echo "build-packages: lintian"
lintian --fail-on error,warning --display-info "$out"/billprint_*.changes
echo "build-packages: lintian found no error and no warning"
