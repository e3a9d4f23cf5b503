#!/usr/bin/env bash
# Renders the program's icon (Packaging/icons/org.tonvik.Tonvik.svg) to the PNG sizes that are
# installed beside it. Needs rsvg-convert (Debian package librsvg2-bin); run after editing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../Packaging/icons"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" org.tonvik.Tonvik.svg -o "org.tonvik.Tonvik-$size.png"
done
