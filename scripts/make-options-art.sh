#!/usr/bin/env bash
# Draws the Options dialog's pictures into res/options/: the maker's logo
# (199x25), the flags of the United Kingdom and Germany (16x10) and the pause
# and play glyphs (12x12, transparent background). Needs ImageMagick and the
# DejaVu fonts. The PNGs are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/../res/options"
convert=/usr/bin/convert  # ImageMagick's own, not a stand-in
png=(-strip -define png:exclude-chunks=date,time)

# United Kingdom: blue field, white and red diagonals, white and red cross.
"$convert" -size 16x10 xc:'#012169' \
  -stroke white -strokewidth 3 -draw 'line 0,0 15,9' -draw 'line 0,9 15,0' \
  -stroke '#C8102E' -strokewidth 1 -draw 'line 0,0 15,9' -draw 'line 0,9 15,0' \
  -stroke none -fill white -draw 'rectangle 0,3 15,6' -draw 'rectangle 6,0 9,9' \
  -fill '#C8102E' -draw 'rectangle 0,4 15,5' -draw 'rectangle 7,0 8,9' \
  +antialias "${png[@]}" PNG24:flag_uk.png

# Germany: black, red, gold.
"$convert" -size 16x10 xc:'#000000' \
  -fill '#DD0000' -draw 'rectangle 0,3 15,6' \
  -fill '#FFCE00' -draw 'rectangle 0,7 15,9' \
  "${png[@]}" PNG24:flag_de.png

# Pause: two vertical bars. Play: a triangle pointing right.
"$convert" -size 12x12 xc:none -fill '#202020' \
  -draw 'rectangle 3,2 4,9' -draw 'rectangle 7,2 8,9' \
  "${png[@]}" PNG32:glyph_pause.png
"$convert" -size 12x12 xc:none -fill '#202020' \
  -draw 'polygon 3,1 3,10 9,5.5' \
  "${png[@]}" PNG32:glyph_play.png

# The logo: a tide wave on a blue band and the maker's name.
"$convert" -size 199x25 gradient:'#1b4f72-#2e86c1' -rotate 90 -resize '199x25!' \
  -fill none -stroke '#aed6f1' -strokewidth 2 \
  -draw 'path "M 6,16 Q 11,8 16,16 T 26,16"' \
  -stroke none -fill white -font DejaVu-Sans-Bold -pointsize 15 \
  -annotate +34+18 'Corvanta' \
  -fill '#d6eaf8' -font DejaVu-Sans -pointsize 9 \
  -annotate +116+17 'time software' \
  "${png[@]}" PNG24:logo.png
echo "wrote $(pwd)/{flag_uk,flag_de,glyph_pause,glyph_play,logo}.png"
