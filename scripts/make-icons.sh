#!/usr/bin/env bash
# Renders the committed PNG icons from packaging/kelvaro.svg (needs librsvg2-bin).
# Run it after changing the SVG and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")/../packaging"
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" kelvaro.svg -o "kelvaro-$size.png"
done
