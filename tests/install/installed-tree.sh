#!/bin/bash
# The installed program: `cmake --install` into a scratch prefix puts exactly the product's files
# in their places, and the program run from there (through a link, from another folder, without
# BILLPRINT_ASSETS) uses the installed assets and modules, not the build tree's.
# Usage: installed-tree.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -uo pipefail
build=$1 source=$2 scratch=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }

# Exactly these files, nothing for building or testing.
expected=$(
    cd "$source/examples" || exit 1
    {
        printf '%s\n' bin/billprint lib/billprint/billprint-cups.so lib/billprint/billprint-gtk.so \
            lib/billprint/billprint-mail.so lib/billprint/billprint-pdftools.so lib/billprint/billprint-sign.so lib/billprint/billprint-postgresql.so lib/billprint/billprint-sqlite.so lib/billprint/billprint-datamatrix.so \
            share/bash-completion/completions/billprint share/billprint/fonts.conf \
            share/billprint/heading.jpg share/doc/billprint/README.md \
            share/doc/billprint/examples/README.md share/doc/billprint/examples/company-profile.conf \
            share/man/man1/billprint.1.gz share/doc/billprint/examples/watch.conf \
            'lib/systemd/system/billprint-watch@.service' lib/sysusers.d/billprint.conf \
            lib/tmpfiles.d/billprint.conf lib/tmpfiles.d/billprint-retention.conf
        for job in *.job; do echo "share/doc/billprint/examples/$job"; done
    } | sort
)
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ from the list:
$(diff <(echo "$expected") <(echo "$actual"))"

# The program is reached through a link in another folder and run from /; its real path leads
# to the installation.
mkdir -p "$scratch/links" "$scratch/out"
ln -s "$prefix/bin/billprint" "$scratch/links/billprint"
run() {  # run ENV... -- ARGS...: the linked program with a clean environment; sets out, status
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    out=$(cd / && env -u BILLPRINT_ASSETS -u DISPLAY -u WAYLAND_DISPLAY "${env[@]}" \
        "$scratch/links/billprint" "$@" --no-gui 2>&1)
    status=$?
}
job() { cp "$prefix/share/doc/billprint/examples/$1" "$scratch/$1" && echo "$scratch/$1"; }

run -- "$(job 1-fund-account-statement.job)" x x --pdf "$scratch/out/statement.pdf"
if [ "$status" != 0 ] || [ ! -s "$scratch/out/statement.pdf" ]; then
    fail "the installed program wrote no PDF (status $status): $out"
fi

# Which files the program uses shows when they are broken: each case breaks one installed file
# and expects the run to fail naming it (or, with BILLPRINT_ASSETS, to pass by the build's assets).
trim() { local t=${1#"${1%%[![:space:]]*}"}; echo "${t%"${t##*[![:space:]]}"}"; }
break_file() { cp -a "$1" "$1.good" && echo "not a valid file" >"$1"; }
mend_file() { mv "$1.good" "$1"; }
cases=(
    # installed file broken               | environment                    | options           | expect
    "share/billprint/fonts.conf           |                                | --pdf out.pdf     | fail"
    "share/billprint/fonts.conf           | BILLPRINT_ASSETS=$source/assets | --pdf out.pdf     | pass"
    "lib/billprint/billprint-cups.so      | CUPS_SERVER=$scratch/no.sock   | --printer nowhere | fail"
)
for c in "${cases[@]}"; do
    IFS='|' read -r file envvar options expect <<<"$c"
    file=$(trim "$file") envvar=$(trim "$envvar") options=$(trim "$options") expect=$(trim "$expect")
    break_file "$prefix/$file"
    # shellcheck disable=SC2086  # options are words
    run $envvar -- "$(job 2-fund-balance-certificate.job)" x x ${options//out.pdf/$scratch/out/case.pdf}
    mend_file "$prefix/$file"
    if [ "$expect" = pass ]; then
        [ "$status" = 0 ] || fail "$file broken, $envvar: expected success, got $status: $out"
    elif [ "$status" = 0 ] || [[ $out != *"$prefix/$file"* ]]; then
        fail "$file broken: expected a failure naming it, got status $status: $out"
    fi
done

# A mass run that mails loads the installed mail module: when it is broken, the run ends with
# status 4 before any job, naming it, and the job stays.
mkdir -p "$scratch/mail-jobs"
cp "$prefix/share/doc/billprint/examples/1-fund-account-statement.job" "$scratch/mail-jobs/"
printf 'fund_account,email,password\n660100381275,lin@example.com,pw\n' >"$scratch/book.csv"
chmod 600 "$scratch/book.csv"
break_file "$prefix/lib/billprint/billprint-mail.so"
run -- --batch "$scratch/mail-jobs" x x --mail "$scratch/book.csv" --smtp smtp://127.0.0.1:9 \
    --mail-from estatement@example.com
mend_file "$prefix/lib/billprint/billprint-mail.so"
if [ "$status" != 4 ] || [[ $out != *"$prefix/lib/billprint/billprint-mail.so"* ]]; then
    fail "mail module broken: expected status 4 naming it, got status $status: $out"
fi
[ -e "$scratch/mail-jobs/1-fund-account-statement.job" ] || fail "mail module broken: the job was not kept"

# The same holds for an installation moved as a whole.
mv "$prefix" "$scratch/moved"
ln -sfn "$scratch/moved/bin/billprint" "$scratch/links/billprint"
prefix=$scratch/moved
break_file "$prefix/share/billprint/fonts.conf"
run -- "$(job 1-fund-account-statement.job)" x x --pdf "$scratch/out/moved.pdf"
mend_file "$prefix/share/billprint/fonts.conf"
[[ $status != 0 && $out == *"$prefix/share/billprint/fonts.conf"* ]] || fail "the moved installation does not use its own assets: $out"
run -- "$(job 1-fund-account-statement.job)" x x --pdf "$scratch/out/moved.pdf"
[ "$status" = 0 ] || fail "the moved installation wrote no PDF: $out"

if [ "$failures" = 0 ]; then rm -rf "$scratch"; echo "installed tree: all checks passed"; fi
exit $((failures > 0))
