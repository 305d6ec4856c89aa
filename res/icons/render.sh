#!/usr/bin/env bash
# Renders the icon artwork (main.svg, busy.svg) to the PNG sizes the program
# and the launcher use. Needs rsvg-convert (Debian: librsvg2-bin); only run it
# after changing the artwork, the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 32 48 64 256; do rsvg-convert -w $size -h $size main.svg -o main-$size.png; done
for size in 16 22 32 64; do rsvg-convert -w $size -h $size busy.svg -o busy-$size.png; done
