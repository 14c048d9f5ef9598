#!/usr/bin/env bash
# relayd processes on loopback, each given two or three peers, learn the
# whole network from one another; then texts between clients that bootstrap
# on different nodes all arrive. Needs a build with relayd in it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RELAYD="$BUILD/relayd/server/relayd"
if [ ! -x "$RELAYD" ]; then
  echo "relayd-discovery: $RELAYD not built" >&2
  exit 1
fi
RELAYD="$RELAYD" exec node --test --test-concurrency=1 --test-timeout=240000 tests/discovery/
