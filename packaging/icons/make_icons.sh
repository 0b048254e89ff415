#!/usr/bin/env bash
# Renders the program's icon (korvex-vat.svg) into the PNG sizes of the hicolor icon theme, which
# are checked in beside it. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" korvex-vat.svg -o "korvex-vat-$size.png"
done
