#!/bin/bash
# Compares the PDFs of two builds of billprint page by page: the nine examples, each to its own
# PDF, and a mass run of all of them to one PDF. For each file: the size of both, whether
# pdftotext reads the same text (plain, and laid out with -layout), how many pixels at 150 dpi
# are dark (below 50 %, 85 % and 97 % grey) in one build's page with no such pixel within one
# pixel in the other's (nothing moved by more than a pixel: 0/0 everywhere), and for the new
# build's file: qpdf --check, fonts not embedded, subset and mapped to Unicode (pdffonts), and
# the lines Ghostscript and MuPDF print while reading it (mutool when it is installed).
#
#   scripts/compare-pdfs.sh OLD_BUILD NEW_BUILD [KEEP_DIR]
#
# Exits 1 when a new file reads other text, moved, fails a check or is larger than the old one;
# a difference of -layout alone is reported, not counted: pdftotext -layout places words in
# columns by truncating their positions, so a millionth of a point can move a word a column.
# Needs poppler-utils, qpdf and ImageMagick; Ghostscript and mutool when installed.
set -uo pipefail

OLD=$(cd "$1" && pwd)/billprint
NEW=$(cd "$2" && pwd)/billprint
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${3:-$(mktemp -d /tmp/billprint-pdfs.XXXXXX)}
mkdir -p "$WORK/old" "$WORK/new"
for tool in pdftotext pdftoppm pdffonts qpdf convert; do
    command -v $tool >/dev/null || { echo "compare-pdfs: $tool is missing" >&2; exit 2; }
done

render() {  # render BINARY OUT: the examples one by one, then all of them twice in one mass run
    local job name batch
    for job in "$ROOT"/examples/*.job; do
        name=$(basename "$job" .job)
        cp "$job" "$WORK/run.job"
        (cd "$ROOT/examples" && "$1" "$WORK/run.job" x x --pdf "$2/$name.pdf") >/dev/null 2>"$2/$name.err" ||
            { echo "compare-pdfs: $1 failed on $name:" >&2; cat "$2/$name.err" >&2; exit 2; }
    done
    batch=$(mktemp -d "$WORK/batch.XXXXXX")
    for job in "$ROOT"/examples/*.job; do
        cp "$job" "$batch/a-$(basename "$job")"
        cp "$job" "$batch/b-$(basename "$job")"
    done
    (cd "$ROOT/examples" && "$1" --batch "$batch" x x --pdf "$2/mass-run.pdf" --workers 2) >/dev/null 2>&1 ||
        { echo "compare-pdfs: $1 failed on the mass run" >&2; exit 2; }
    rm -rf "$batch"
}
render "$OLD" "$WORK/old"
render "$NEW" "$WORK/new"

moved() {  # moved A B THRESHOLD: dark pixels of A with none within one pixel in B
    convert \( "$1" -colorspace gray -threshold "$3" -negate \) \
        \( "$2" -colorspace gray -threshold "$3" -negate -morphology Dilate Square:1 -negate \) \
        -compose Multiply -composite -format '%[fx:round(mean*w*h)]' info:
}

failed=0
printf '%-36s %8s %8s %5s %7s %-18s %5s %6s %s\n' file "old B" "new B" text layout "moved 50%/85%/97%" \
    qpdf fonts "gs/mupdf lines"
for old in "$WORK"/old/*.pdf; do
    name=$(basename "$old" .pdf)
    new=$WORK/new/$name.pdf
    bad=0
    text=same layout=same
    cmp -s <(pdftotext "$old" -) <(pdftotext "$new" -) || { text=DIFF; bad=1; }
    cmp -s <(pdftotext -layout "$old" -) <(pdftotext -layout "$new" -) || layout=diff
    rm -f "$WORK"/p-*.ppm
    pdftoppm -r 150 "$old" "$WORK/p-old"
    pdftoppm -r 150 "$new" "$WORK/p-new"
    declare -A olds=() news=()  # by threshold, over all pages
    for page in "$WORK"/p-old-*.ppm; do
        other=${page/p-old-/p-new-}
        [ -f "$other" ] || continue
        for t in 50 85 97; do
            olds[$t]=$((${olds[$t]:-0} + $(moved "$page" "$other" $t%)))
            news[$t]=$((${news[$t]:-0} + $(moved "$other" "$page" $t%)))
        done
    done
    shift_="${olds[50]}/${news[50]} ${olds[85]}/${news[85]} ${olds[97]}/${news[97]}"
    [ "$shift_" = "0/0 0/0 0/0" ] || bad=1
    [ "$(ls "$WORK"/p-new-*.ppm | wc -l)" = "$(ls "$WORK"/p-old-*.ppm | wc -l)" ] || { shift_="pages differ"; bad=1; }
    qpdf --check "$new" >/dev/null 2>&1
    qpdf=$?
    fonts=$(pdffonts "$new" | tail -n +3 | awk '$(NF-4) != "yes" || $(NF-3) != "yes" || $(NF-2) != "yes"' | wc -l)
    readers=""
    command -v gs >/dev/null && readers=$(gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "$new" 2>&1 | wc -l)
    command -v mutool >/dev/null &&
        readers="$readers/$(mutool draw -q -r 20 -o "$WORK/mu-%d.png" "$new" 2>&1 | grep -vc 'ICC support')"
    [ "$qpdf" = 0 ] && [ "$fonts" = 0 ] && [ -z "$(echo "$readers" | tr -d '/0')" ] || bad=1
    [ "$(stat -c%s "$new")" -le "$(stat -c%s "$old")" ] || bad=1
    [ $bad = 0 ] || failed=1
    printf '%-36s %8d %8d %5s %7s %-18s %5s %6s %s%s\n' "$name" "$(stat -c%s "$old")" "$(stat -c%s "$new")" \
        $text $layout "$shift_" $qpdf $fonts "$readers" "$([ $bad = 0 ] || echo '  <- fails')"
done
echo "files in $WORK"
exit $failed
