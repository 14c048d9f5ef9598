#!/usr/bin/env bash
# Runs a local relay network of four relayd nodes on 127.0.0.1:7001-7004,
# each with the other three as peers, until SIGINT or SIGTERM; then stops
# all four. Each node keeps its key in a per-user data folder, so the network
# keeps its keys across runs.
#
#   scripts/relay-network.sh [BUILD]    (BUILD defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RELAYD="$BUILD/relayd/server/relayd"
PORTS=(7001 7002 7003 7004)
DATA="${XDG_DATA_HOME:-$HOME/.local/share}/lumrik-relayd"

if [ ! -x "$RELAYD" ]; then
  echo "relay-network: $RELAYD not found; build first (make build)" >&2
  exit 1
fi
mkdir -p "$DATA"
chmod 700 "$DATA"

pids=()
stop_all() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

for port in "${PORTS[@]}"; do
  peers=()
  for other in "${PORTS[@]}"; do
    [ "$other" = "$port" ] || peers+=(--peer "http://127.0.0.1:$other")
  done
  "$RELAYD" --listen 127.0.0.1 --port "$port" --key-file "$DATA/node-$port.key" "${peers[@]}" &
  pids+=($!)
done

# Any node that exits (a taken port, say) ends the network.
wait -n "${pids[@]}" || true
echo "relay-network: a node stopped; stopping the others" >&2
stop_all
exit 1
