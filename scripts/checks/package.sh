#!/usr/bin/env bash
# The Debian packages, made from the build folder: lintian finds no error in
# them (its warnings are printed), and what they hold works from a temporary
# root: relayd's --help and --version, a relayd node answering /nodes on
# loopback and stopping cleanly on SIGTERM, the app's --version and its window
# under Xvfb, and relayd's service (lib/relayd-service.sh: the unit as
# systemd reads it and rates its sandbox, relayd run under that sandbox's
# settings by hand, certificate renewal through the deploy hook, hardening).
# Also: relayd alone configures without the app's or the tests' dependencies.
# Usage: scripts/checks/package.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
# Starting WebKit's processes is slow on a busy machine.
START_WAIT=90
STOP_WAIT=30

source scripts/checks/lib/xvfb.sh

failures=0
check() {  # check NAME COMMAND...: runs the command, reports ok or FAIL
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

scripts/package.sh "$BUILD" "$work/dist" >/dev/null
app_deb=$(echo "$work"/dist/lumrik_*.deb)
relayd_deb=$(echo "$work"/dist/lumrik-relayd_*.deb)
check "two packages and their debug symbols" \
  test -f "$app_deb" -a -f "$relayd_deb" -a "$(ls "$work"/dist/*-dbgsym_*.ddeb | wc -l)" = 2

lintian_clean() {
  local status=0
  lintian --fail-on error --tag-display-limit 0 "$app_deb" "$relayd_deb" >"$work/lintian.txt" 2>&1 || status=$?
  if [ "$status" = 0 ]; then
    grep -E '^[A-Z]: ' "$work/lintian.txt" | sed 's/^/     /' || true
  else
    sed 's/^/     /' "$work/lintian.txt"
  fi
  return "$status"
}
check "lintian finds no error" lintian_clean

version=$(dpkg-deb -f "$app_deb" Version)
check "lumrik-relayd depends on the metrics library it links" eval 'dpkg-deb -f "$relayd_deb" Depends | grep -q libprometheus-cpp-core'
check "both packages have one version" test "$(dpkg-deb -f "$relayd_deb" Version)" = "$version"
stripped() { file -L "$1" | grep -q ', stripped'; }
root="$work/root"
dpkg-deb -x "$app_deb" "$root"
dpkg-deb -x "$relayd_deb" "$root"
relayd="$root/usr/bin/relayd"
lumrik="$root/usr/bin/lumrik"
check "the binaries are stripped" eval 'stripped "$relayd" && stripped "$lumrik"'
check "the app's metadata passes appstreamcli" \
  appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml

# --- relayd from the package.
check "relayd --help" eval '"$relayd" --help | grep -q "^Usage: relayd"'
check "relayd --version is the package's" test "$("$relayd" --version)" = "relayd $version"

"$relayd" --listen 127.0.0.1 --port 0 --key-file "$work/node/key" >"$work/relayd.out" 2>&1 &
node_pid=$!
pids+=($node_pid)
started() {
  for _ in $(seq 100); do [ -s "$work/relayd.out" ] && return 0; sleep 0.1; done
  return 1
}
# The start line is the node's URL and public key; /nodes must list it.
lists_itself() {
  read -r url pub <"$work/relayd.out"
  node -e '
    const [url, pub] = process.argv.slice(1);
    fetch(url + "/nodes", { signal: AbortSignal.timeout(10000) })
      .then((r) => r.json())
      .then((d) => process.exit(d.some((n) => n.url === url && n.pub === pub) ? 0 : 1))
      .catch((e) => { console.log("     " + e); process.exit(1); });
  ' "$url" "$pub"
}
stops_cleanly() {  # stops_cleanly PID: SIGTERM ends it, with status 0
  kill -TERM "$1"
  for _ in $(seq $((STOP_WAIT * 10))); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || { echo "     exit status $status"; return 1; }
}
check "a relayd node starts on loopback" started
check "and answers GET /nodes with itself" lists_itself
check "and SIGTERM stops it with status 0" stops_cleanly "$node_pid"

# --- The service: its unit, its sandbox, its certificates, its hardening.
check "the unit is installed" test -f "$root/lib/systemd/system/lumrik-relayd.service"
service_status=0
scripts/checks/lib/relayd-service.sh "$root" "$relayd_deb" "$BUILD" >"$work/service.txt" 2>&1 || service_status=$?
sed 's/^/  /' "$work/service.txt"
check "the relayd service holds up under its own settings (above)" test "$service_status" = 0

# --- The app from the package.
check "lumrik --version is the package's" test "$("$lumrik" --version)" = "Lumrik $version"
start_xvfb 1280 900
mkdir -p "$work/home" && mkdir -m 700 "$work/runtime"
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  "$lumrik" >"$work/lumrik.out" 2>&1 &
pids+=($!)
window_appears() {
  local deadline=$((SECONDS + START_WAIT))
  while [ $SECONDS -lt $deadline ]; do
    xdotool search --onlyvisible --name '^Lumrik$' >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  sed 's/^/     /' "$work/lumrik.out"
  return 1
}
check "the app's window appears" window_appears

# --- relayd alone: none of the app's or the tests' dependencies are looked for.
cmake -S . -B "$work/relayd-only" -DLUMRIK_SHELL=OFF -DBUILD_TESTING=OFF >"$work/relayd-only.log" 2>&1
check "relayd alone configures without GTK, WebKit or GoogleTest" \
  eval '! grep -Eiq "^(gtk|webkit|brotli|gtest)" "$work/relayd-only/CMakeCache.txt"'

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
