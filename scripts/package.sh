#!/usr/bin/env bash
# Packs a built folder into the Debian packages cmake/package.cmake describes
# and puts them, with their -dbgsym packages, into OUT_DIR (replacing any
# earlier ones there).
# Usage: scripts/package.sh BUILD_DIR OUT_DIR
set -euo pipefail
BUILD=$(realpath "${1:-build}")
OUT=${2:-dist}
rm -rf "$BUILD/packages"
(cd "$BUILD" && cpack --config CPackConfig.cmake) >"$BUILD/cpack.log" 2>&1 || {
  cat "$BUILD/cpack.log" >&2
  exit 1
}
mkdir -p "$OUT"
rm -f "$OUT"/lumrik*.deb "$OUT"/lumrik*.ddeb
cp "$BUILD"/packages/*.deb "$BUILD"/packages/*.ddeb "$OUT"/
ls "$OUT"/lumrik*.deb "$OUT"/lumrik*.ddeb
