#!/usr/bin/env bash
# The page's relay client (in Node, over loopback HTTP) against real relayd
# processes: sending, fetching, paging, copies, failing hops, clock skew and
# bad input. Needs a build with relayd in it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RELAYD="$BUILD/relayd/server/relayd"
if [ ! -x "$RELAYD" ]; then
  echo "relayd-interop: $RELAYD not built" >&2
  exit 1
fi
# A file that never ends (a node that never answers or never exits) fails
# on its own instead of holding the whole run.
RELAYD="$RELAYD" exec node --test --test-concurrency=1 --test-timeout=240000 tests/interop/
