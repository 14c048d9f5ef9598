#!/usr/bin/env bash
# The conversation once through the real executable, started the way the
# README's run command starts it (scripts/run.sh: a local network of four
# relay nodes on 127.0.0.1:7001-7004, then the program), in a virtual display
# with its own home and XDG folders, driven with xdotool; the second account
# runs the same page in Chromium. Then what the profile leaves for other
# users: started under umask 022 over a profile left readable by others,
# it keeps everything private, and after a password is set and the window
# closed no file holds the seed.
# Usage: scripts/checks/e2e-shell.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
LUMRIK="$BUILD/shell/lumrik"
RELAYD="$BUILD/relayd/server/relayd"
CLOSE_WINDOW="$BUILD/shell/lumrik_close_window"
for program in "$LUMRIK" "$RELAYD" "$CLOSE_WINDOW"; do [ -x "$program" ] || { echo "e2e-shell: no $program" >&2; exit 1; }; done
PORTS=(7001 7002 7003 7004)
for port in "${PORTS[@]}"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "e2e-shell: port $port is taken; the app's built-in node must be ours" >&2
    exit 1
  fi
done
SCREEN_WIDTH=1600 SCREEN_HEIGHT=1000
START_WAIT=120

source scripts/checks/lib/xvfb.sh
start_xvfb "$SCREEN_WIDTH" "$SCREEN_HEIGHT"

home="$work/home"
mkdir -p "$home" && mkdir -m 700 "$work/runtime"
# What an older version or a careless umask may have left behind.
umask 022
profile="$home/.local/share/com.lumrikmessenger.desktop"
mkdir -p "$profile/left-over" && echo old >"$profile/left-over/file" && chmod 644 "$profile/left-over/file"
# Its own process group, so that the program, the script and the nodes stop together.
setsid env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
  scripts/run.sh "$BUILD" >"$work/run.log" 2>&1 &
pids+=("-$!")

window=
deadline=$((SECONDS + START_WAIT))
while [ $SECONDS -lt $deadline ]; do
  window=$(xdotool search --onlyvisible --name '^Lumrik$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "FAIL the window appears"; exit 1; }
echo "ok   the window appears"

nodes=$(printf '"http://127.0.0.1:%s",' "${PORTS[@]}")
WINDOW="$window" NODES="[${nodes%,}]" RELAYD="$RELAYD" timeout --kill-after=20 600 node tests/e2e/shell-flow.js
WINDOW="$window" NODES="[${nodes%,}]" PROFILE_HOME="$home" CLOSE_WINDOW="$CLOSE_WINDOW" \
  timeout --kill-after=20 300 node tests/e2e/shell-profile.js
