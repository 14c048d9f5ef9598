#!/usr/bin/env bash
# Renders the application icon at the sizes the hicolor theme gets from
# lumrik.svg. Needs rsvg-convert (Debian package librsvg2-bin). The PNGs are
# committed, so a build does not need this.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 256; do
  rsvg-convert --width "$size" --height "$size" --output "$size.png" lumrik.svg
done
