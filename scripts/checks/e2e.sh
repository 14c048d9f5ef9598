#!/usr/bin/env bash
# Two devices (isolated Chromium contexts on the app origin) talk through four
# relayd processes on loopback that the suite starts and stops: a whole
# conversation, then relay nodes, storage and locking failing under it.
# Usage: scripts/checks/e2e.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RELAYD="$BUILD/relayd/server/relayd"
if [ ! -x "$RELAYD" ]; then
  echo "e2e: $RELAYD not built" >&2
  exit 1
fi
# A bound on the whole run, in case a browser or a node hangs.
RELAYD="$(realpath "$RELAYD")" exec timeout --kill-after=20 900 \
  node --test --test-concurrency=1 tests/e2e/
