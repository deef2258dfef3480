#!/bin/sh
# Makes heading.jpg, the notes' heading picture: a 73 x 24 light-blue badge reading 温馨提示.
# Needs ImageMagick (convert), libjpeg-turbo-progs (cjpeg) and fonts-wqy-microhei.
# The JPEG is committed; run this only to make it again:  sh assets/make_heading.sh
set -eu
cd "$(dirname "$0")"
FONT=${FONT:-/usr/share/fonts/truetype/wqy/wqy-microhei.ttc}
convert -size 73x24 xc:white \
    -fill '#D4E9F8' -stroke '#5B9BD5' -strokewidth 1 \
    -draw 'roundrectangle 0.5,0.5 72.5,23.5 6,6' \
    -stroke none -fill '#1F4E79' -font "$FONT" -pointsize 14 \
    -gravity center -annotate +0+0 '温馨提示' \
    -strip ppm:- |
    cjpeg -quality 92 -sample 1x1 -baseline -optimize > heading.jpg.tmp
mv heading.jpg.tmp heading.jpg
