#!/usr/bin/env bash
# Starts a local network of four relay nodes, then the app; stops the nodes
# when the app's window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

scripts/relay-network.sh "$BUILD" &
network=$!
trap 'kill "$network" 2>/dev/null; wait "$network" 2>/dev/null || true' EXIT
"$BUILD/shell/lumrik"
