#!/usr/bin/env bash
# The real shell in a virtual X display: its one window (title, size,
# placement, minimum size), that the page draws into it, that zoom keys do
# nothing, that a second launch hands over and exits 0 without a second
# window and brings a hidden window back, and that a restart opens at the
# initial size again. Everything it writes goes to a throwaway home.
# Then the probe page, in tests/e2e/shell-probe.js.
# Usage: scripts/checks/shell-xvfb.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "${1:-build}")
LUMRIK="$BUILD/shell/lumrik"
# The same shell around a page that reports what it may do
# (tests/e2e/shell-probe.js drives it).
PROBE="$BUILD/shell/lumrik_probe"
DRAG_SOURCE="$BUILD/shell/lumrik_drag_source"
for program in "$LUMRIK" "$PROBE" "$DRAG_SOURCE"; do [ -x "$program" ] || { echo "no $program"; exit 1; }; done

WIDTH=1100 HEIGHT=760 MIN_WIDTH=380 MIN_HEIGHT=560
SCREEN_WIDTH=1600 SCREEN_HEIGHT=1000
BACKGROUND='#0A0D12'
# Starting WebKit's processes is slow on a busy machine.
START_WAIT=90

source "$(dirname "$0")/lib/xvfb.sh"

failures=0
check() {  # check NAME COMMAND...: runs the command, reports ok or FAIL
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

start_xvfb "$SCREEN_WIDTH" "$SCREEN_HEIGHT"

home="$work/home"
mkdir -p "$home" && mkdir -m 700 "$work/runtime"
# A program with a bare environment in a throwaway home; env execs it, so
# $! of a launch in the background is the program's own id.
bare_env() {  # bare_env HOME RUNTIME_DIR
  echo env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$1" XDG_RUNTIME_DIR="$2" \
    XDG_DATA_HOME="$1/.local/share" XDG_CACHE_HOME="$1/.cache" XDG_CONFIG_HOME="$1/.config"
}
read -ra lumrik <<<"$(bare_env "$home" "$work/runtime") $LUMRIK"

visible_windows() { xdotool search --onlyvisible --name '^Lumrik$' 2>/dev/null || true; }

wait_for_window() {
  local deadline=$((SECONDS + START_WAIT))
  while [ $SECONDS -lt $deadline ]; do
    window=$(visible_windows | head -n1)
    [ -n "$window" ] && return 0
    sleep 0.5
  done
  return 1
}

geometry() { xdotool getwindowgeometry "$window" | awk '/Position/ {print $2} /Geometry/ {print $2}' | paste -sd' '; }
expected_geometry="$(( (SCREEN_WIDTH - WIDTH) / 2 )),$(( (SCREEN_HEIGHT - HEIGHT) / 2 )) ${WIDTH}x${HEIGHT}"

# Pixels of the window's area that are not the background colour.
drawn_pixels() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -crop "${WIDTH}x${HEIGHT}+$(( (SCREEN_WIDTH - WIDTH) / 2 ))+$(( (SCREEN_HEIGHT - HEIGHT) / 2 ))" \
    -fill black -opaque "$BACKGROUND" -fill white +opaque black -format '%[fx:round(mean*w*h)]' info:
}
page_drew() {
  local deadline=$((SECONDS + 30)) n
  while [ $SECONDS -lt $deadline ]; do
    n=$(drawn_pixels)
    [ "$n" -gt 1000 ] && return 0
    sleep 1
  done
  echo "     only $n pixels other than $BACKGROUND"
  return 1
}

"${lumrik[@]}" >"$work/first.out" 2>&1 &
first=$!
pids+=($first)

check "the window appears" wait_for_window || exit 1
check "titled Lumrik" test "$(xdotool getwindowname "$window")" = Lumrik
at_initial_place() {
  local actual
  actual=$(geometry)
  [ "$actual" = "$expected_geometry" ] || { echo "     at $actual, not $expected_geometry"; return 1; }
}
check "at ${WIDTH}x${HEIGHT}, centred" at_initial_place
check "minimum size ${MIN_WIDTH}x${MIN_HEIGHT}" \
  grep -q "minimum size: $MIN_WIDTH by $MIN_HEIGHT" <(xprop -id "$window" WM_NORMAL_HINTS)
check "the page has drawn" page_drew
cp "$work/shot.png" "$work/page.png"

zoom_does_nothing() {
  xdotool mousemove $((SCREEN_WIDTH / 2)) $((SCREEN_HEIGHT / 2))
  xdotool windowfocus --sync "$window"
  xdotool key ctrl+plus ctrl+equal ctrl+KP_Add
  xdotool keydown ctrl click 4 click 4 click 4 keyup ctrl
  sleep 1
  import -window root "$work/zoomed-in.png"
  xdotool key ctrl+minus ctrl+minus ctrl+KP_Subtract
  xdotool keydown ctrl click 5 click 5 click 5 keyup ctrl
  sleep 1
  import -window root "$work/zoomed-out.png"
  [ "$(compare -metric AE "$work/page.png" "$work/zoomed-in.png" null: 2>&1)" = 0 ] &&
    [ "$(compare -metric AE "$work/page.png" "$work/zoomed-out.png" null: 2>&1)" = 0 ]
}
check "Ctrl+plus, Ctrl+minus and Ctrl+wheel do not zoom" zoom_does_nothing

second_status=0
timeout 15 "${lumrik[@]}" --some argument >"$work/second.out" 2>&1 || second_status=$?
check "a second launch exits 0" test "$second_status" = 0
sleep 2
check "and opens no second window" test "$(visible_windows | wc -l)" = 1
check "while the first copy runs on" kill -0 "$first"

# Hidden behind another window and unmapped: the hand-over shows it and
# gives it the focus again.
display -size 200x200 xc:gray >/dev/null 2>&1 &
other=$!
pids+=($other)
sleep 2
xdotool windowunmap --sync "$window"
timeout 15 "${lumrik[@]}" >/dev/null 2>&1 || true
shown_and_focused() {
  for _ in $(seq 20); do
    [ "$(visible_windows | head -n1)" = "$window" ] && [ "$(xdotool getwindowfocus)" = "$window" ] && return 0
    sleep 0.25
  done
  return 1
}
check "a second launch shows the window and focuses it" shown_and_focused
kill "$other"

# Moved and resized, then started again: back at the initial size, centred.
xdotool windowsize --sync "$window" 600 900
xdotool windowmove --sync "$window" 10 10
kill "$first"
wait "$first" 2>/dev/null || true
"${lumrik[@]}" >"$work/again.out" 2>&1 &
again=$!
pids+=($again)
check "after a restart the window appears again" wait_for_window
check "at ${WIDTH}x${HEIGHT}, centred, not where it was left" at_initial_place

# Only the web view's profile (and the guard's runtime files) are written,
# beside the caches the graphics and media libraries under WebKit keep for
# every program that uses them.
stray=$(cd "$home" && find . -type f ! -path './.local/share/com.lumrikmessenger.desktop/*' \
  ! -path './.cache/com.lumrikmessenger.desktop/*' ! -path './.cache/mesa_shader_cache/*' \
  ! -path './.cache/gstreamer-1.0/*')
check "nothing written outside the profile" test -z "$stray"
[ -z "$stray" ] || echo "     $stray"

kill "$again"
wait "$again" 2>/dev/null || true

# The probe page: what the web view allows a page of the app origin.
probe_status=0
PROBE="$PROBE" DRAG_SOURCE="$DRAG_SOURCE" WORK="$work" KEEP="${KEEP:-}" \
  timeout --kill-after=20 600 node "$(dirname "$0")/../../tests/e2e/shell-probe.js" || probe_status=$?
[ "$probe_status" = 0 ] || failures=$((failures + 1))

if [ $failures -gt 0 ]; then
  echo "screenshot kept in ${KEEP:-\$KEEP (set KEEP=DIR to keep it)}"
  [ -n "${KEEP:-}" ] && cp "$work"/*.png "$KEEP"/
  exit 1
fi
