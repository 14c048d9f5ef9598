#!/usr/bin/env bash
# The real shell in a virtual X display: its one window (title, size,
# placement, minimum size), that the page draws into it, that zoom keys do
# nothing, that a second launch hands over and exits 0 without a second
# window and brings a hidden window back, and that a restart opens at the
# initial size again. Everything it writes goes to a throwaway home.
# Usage: scripts/checks/shell-xvfb.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "${1:-build}")
LUMRIK="$BUILD/shell/lumrik"
# The same shell around a page that reports what it may do.
PROBE="$BUILD/shell/lumrik_probe"
PROBE_PORT=47391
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

# --- The probe page: what the web view allows a page of the app origin.
probe_home="$work/probe-home"
mkdir -p "$probe_home" && mkdir -m 700 "$work/probe-runtime"
# In a language whose locale this machine may well not have installed.
read -ra probe <<<"$(bare_env "$probe_home" "$work/probe-runtime") LANG=ko_KR.UTF-8 $PROBE"
cat >"$work/server.mjs" <<'JS'
// Records every request the probe makes; answers as a relay node would,
// open to any origin.
import { createServer } from 'node:http';
import { appendFileSync } from 'node:fs';
const [log, port] = process.argv.slice(2);
createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    appendFileSync(log, JSON.stringify({ method: req.method, url: req.url, origin: req.headers.origin, body }) + '\n');
    res.writeHead(200, { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' });
    res.end();
  });
}).listen(Number(port), '127.0.0.1');
JS
touch "$work/requests.jsonl"
node "$work/server.mjs" "$work/requests.jsonl" "$PROBE_PORT" &
pids+=($!)

# probe_says KIND EXPRESSION: the last report of KIND, as `d`, makes EXPRESSION true.
probe_says() {
  node -e '
    const [log, kind, expr] = process.argv.slice(1);
    const lines = require("fs").readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map(JSON.parse);
    const hit = lines.filter((r) => r.url === "/report/" + kind).pop();
    if (!hit) process.exit(1);
    const d = JSON.parse(hit.body);
    if (!new Function("d", "return (" + expr + ")")(d)) { console.log("     " + hit.body); process.exit(1); }
  ' "$work/requests.jsonl" "$1" "$2"
}
# probe_ever KIND EXPRESSION: some report of KIND, as `d`, makes EXPRESSION true.
probe_ever() {
  node -e '
    const [log, kind, expr] = process.argv.slice(1);
    const test = new Function("d", "return (" + expr + ")");
    const lines = require("fs").readFileSync(log, "utf8").split("\n").filter(Boolean).map(JSON.parse);
    process.exit(lines.some((r) => r.url === "/report/" + kind && test(JSON.parse(r.body))) ? 0 : 1);
  ' "$work/requests.jsonl" "$1" "$2"
}
wait_for_report() {  # wait_for_report KIND
  for _ in $(seq $((START_WAIT * 2))); do probe_says "$1" true 2>/dev/null && return 0; sleep 0.5; done
  return 1
}
never_requested() { ! grep -q "\"url\":\"$1\"" "$work/requests.jsonl"; }

# Colours in the window's area, as #RRGGBB, one per line.
window_colours() {
  import -window root "$work/frame.png"
  convert "$work/frame.png" -crop "${WIDTH}x${HEIGHT}+$(( (SCREEN_WIDTH - WIDTH) / 2 ))+$(( (SCREEN_HEIGHT - HEIGHT) / 2 ))" \
    -format %c histogram:info:- | grep -o '#[0-9A-F]\{6\}'
}
PROBE_BACKGROUND='#203040'
UNPAINTED='#000000'
# From the moment the window shows until the page's own background appears,
# every frame holds only the app background (or nothing painted yet).
dark_until_the_page_draws() {
  local colours dark=0
  for _ in $(seq 120); do
    colours=$(window_colours)
    if grep -qx "$PROBE_BACKGROUND" <<<"$colours"; then [ $dark -gt 0 ]; return; fi
    if grep -vqx -e "$BACKGROUND" -e "$UNPAINTED" <<<"$colours"; then
      echo "     before the page: $(paste -sd' ' <<<"$colours")"
      return 1
    fi
    grep -qx "$BACKGROUND" <<<"$colours" && dark=$((dark + 1))
    sleep 0.25
  done
  return 1
}
"${probe[@]}" >"$work/probe.out" 2>&1 &
probe_pid=$!
pids+=($probe_pid)
check "probe: the window appears" wait_for_window
check "probe: only the background shows until the page draws" dark_until_the_page_draws
check "probe: reports from the app origin" wait_for_report facts
check "probe: a secure context with X25519, Web Locks and storage" \
  probe_says facts 'd.origin === "lumrik://app" && d.secure && d.x25519 === "ok" && d.locks === "ok" && d.runs === 1'
check "probe: its requests carry the app origin" \
  grep -q '"origin":"lumrik://app"' "$work/requests.jsonl"
check "probe: the page learns the user's language" probe_says facts 'd.language.toLowerCase() === "ko-kr"'
check "probe: notifications not yet asked" probe_says facts 'd.permission === "default" && d.query === "prompt"'
check "probe: links, window.open and location do not leave the page" wait_for_report still-here
check "probe: ... nor reach the network" never_requested /navigated
check "probe: ... nor open a window" never_requested /opened
window=$(visible_windows | head -n1)
check "probe: the window title stays Lumrik whatever the page's title" \
  test "$(xdotool getwindowname "$window")" = Lumrik

# A file dragged from another window and dropped on the page: the page
# never gets it, and stays (the click below still reaches it).
echo "a file" >"$work/dropped.txt"
"$DRAG_SOURCE" "$work/dropped.txt" >/dev/null 2>&1 &
pids+=($!)
drag_file_onto_page() {
  local source deadline=$((SECONDS + 20))
  while [ -z "${source:-}" ] && [ $SECONDS -lt $deadline ]; do
    source=$(xdotool search --onlyvisible --name '^drag source$' 2>/dev/null | head -n1)
    sleep 0.25
  done
  [ -n "$source" ] || return 1
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$source")"
  local from_x=$((X + WIDTH / 2)) from_y=$((Y + HEIGHT / 2))
  local to_x=$((SCREEN_WIDTH / 2)) to_y=$((SCREEN_HEIGHT / 2))
  xdotool mousemove "$from_x" "$from_y" mousedown 1
  for step in $(seq 20); do
    xdotool mousemove $((from_x + (to_x - from_x) * step / 20)) $((from_y + (to_y - from_y) * step / 20))
    sleep 0.1
  done
  sleep 0.5
  xdotool mouseup 1
  sleep 2
}
check "probe: a file is dragged over the page" drag_file_onto_page
check "probe: ... which sees the drag pass" probe_ever dropped 'd.type === "dragenter"'
no_drop_event() { ! probe_ever dropped 'd.type === "drop"'; }
check "probe: a dropped file never reaches the page" no_drop_event

# The page asks for notifications on a click; the user is asked once.
dialog_window() {
  for _ in $(seq 40); do
    dialog=$(xdotool search --onlyvisible --class com.lumrikmessenger.desktop 2>/dev/null | grep -vx "$window" | head -n1)
    [ -n "$dialog" ] && return 0
    sleep 0.25
  done
  return 1
}
xdotool mousemove $((SCREEN_WIDTH / 2)) $((SCREEN_HEIGHT / 2)) click 1
check "probe: asking for notifications asks the user" dialog_window
click_allow() {
  local WINDOW X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  # The answer buttons share the bottom row: "Don't allow", then "Allow".
  xdotool mousemove $((X + WIDTH * 3 / 4)) $((Y + HEIGHT - 12)) click 1
}
[ -n "${dialog:-}" ] && click_allow
check "probe: the answer reaches the page" \
  bash -c "for _ in \$(seq 20); do grep -q /report/asked '$work/requests.jsonl' && exit 0; sleep 0.25; done; exit 1"
check "probe: granted" probe_says asked 'd.answer === "granted" && d.permission === "granted"'

kill "$probe_pid"
wait "$probe_pid" 2>/dev/null || true
: >"$work/requests.jsonl"
"${probe[@]}" >"$work/probe-again.out" 2>&1 &
probe_pid=$!
pids+=($probe_pid)
check "probe: after a restart" wait_for_report facts
check "probe: the profile kept the store and the answer" \
  probe_says facts 'd.runs === 2 && d.permission === "granted" && d.query === "granted"'
window=$(visible_windows | head -n1)
xdotool mousemove $((SCREEN_WIDTH / 2)) $((SCREEN_HEIGHT / 2)) click 1
not_asked_again() { ! dialog_window && wait_for_report asked && probe_says asked 'd.answer === "granted"'; }
check "probe: and the user is not asked again" not_asked_again

if [ $failures -gt 0 ]; then
  echo "screenshot kept in ${KEEP:-\$KEEP (set KEEP=DIR to keep it)}"
  [ -n "${KEEP:-}" ] && cp "$work"/*.png "$KEEP"/
  exit 1
fi
