# shellcheck shell=bash
# Sourced (not run) by the checks that drive the real window under a virtual
# X display. It lives below scripts/checks/ so that scripts/test-all.sh, which
# runs only the files directly in that folder, never takes it for a check.
#
# Sourcing it gives:
#   $work   a throwaway folder, removed on exit;
#   $pids   background processes to stop on exit, the last started first, so
#           the display goes after the programs drawing on it; a negative id
#           stops that whole process group;
#   start_xvfb WIDTH HEIGHT
#           a virtual screen of that size on a free display number, chosen
#           by the server itself, with DISPLAY exported for it.

work=$(mktemp -d)
pids=()
xvfb_cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap xvfb_cleanup EXIT

start_xvfb() {  # start_xvfb WIDTH HEIGHT
  Xvfb -displayfd 3 -screen 0 "${1}x${2}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 3>"$work/display" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
}
