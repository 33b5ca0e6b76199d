#!/usr/bin/env bash
# Renders the icons and the busy animation from their sources (needs ImageMagick).
# The rendered files are committed, so a build does not need ImageMagick.
set -eu
cd "$(dirname "$0")/icons"
for s in 16 22 32 48 64 128; do
  convert -background none -density 384 morvane.svg -resize ${s}x${s} morvane-$s.png
done
cp morvane-64.png morvane.png
convert -background none -density 384 mesgul.svg -resize 64x64 mesgul.png
# The icon of news the user has not seen yet (a failed run, a gap).
convert -background none -density 384 uyari.svg -resize 64x64 uyari.png
# The busy animation: eight frames of a turning ring of dots.
frames=()
for i in 0 1 2 3 4 5 6 7; do
  args=()
  for j in 0 1 2 3 4 5 6 7; do
    a=$(awk -v j=$j 'BEGIN{print j*3.14159265/4}')
    x=$(awk -v a=$a 'BEGIN{printf "%d", 32+22*cos(a)}')
    y=$(awk -v a=$a 'BEGIN{printf "%d", 32+22*sin(a)}')
    k=$(( (j - i + 8) % 8 ))
    shade=$(( 40 + k * 26 ))
    args+=(-fill "rgb($shade,$shade,$((shade/2+90)))" -draw "circle $x,$y $((x+6)),$y")
  done
  convert -size 64x64 xc:white "${args[@]}" /tmp/mesgul-frame-$i.png
  frames+=(/tmp/mesgul-frame-$i.png)
done
convert -delay 10 -loop 0 "${frames[@]}" mesgul.gif
rm -f /tmp/mesgul-frame-*.png
