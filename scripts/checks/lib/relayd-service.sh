#!/usr/bin/env bash
# The relayd package's service, checked from its unpacked root: the unit's
# sandbox rates 2.0 or lower in systemd-analyze security; relayd runs under
# that sandbox's settings, applied by hand since no systemd runs here (a user
# and group that are not root, no capabilities, no new privileges, a
# read-only system with only the state folder writable, a private /tmp,
# umask 0077), and calls no system call outside the unit's filter; a renewed
# certificate copied by the package's deploy hook into the package's
# certificate folder, readable through the group only, reaches it on SIGHUP;
# the binary carries Debian's hardening, as lintian's hardening tags ask;
# the manual page is there; an install over an edited defaults file keeps it.
# package.sh runs it; it lives below lib/ so that the test run never takes it
# for a check of its own.
# Usage: scripts/checks/lib/relayd-service.sh ROOT DEB BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../../.."
root=$(realpath "$1")
deb=$(realpath "$2")
BUILD=$(realpath "$3")
relayd="$root/usr/bin/relayd"
unit=lumrik-relayd.service
WAIT=300  # tenths of a second for the node to start or reload, at most
# The service's user and group, stood in for by nobody and nogroup: a check
# must not add users to the machine it runs on.
uid=65534
gid=$(getent group nogroup | cut -d: -f3)

work=$(mktemp -d)
node_pid=
cleanup() {
  [ -n "$node_pid" ] && kill "$node_pid" 2>/dev/null && wait "$node_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME COMMAND...: runs the command, reports ok or FAIL
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# --- The unit, as systemd reads it.
if command -v systemd-analyze >/dev/null; then
  # The units it depends on (targets, mounts) are this machine's, and so is
  # the kill its reload runs.
  cp -rn /lib/systemd/system/. "$root/lib/systemd/system/"
  mkdir -p "$root/bin" && cp -n /bin/kill "$root/bin/kill"
  # It reports a misspelt or unparsable setting but still exits 0. The man
  # page it names is in the package, not on this machine: checked below.
  verify_silent() {
    local out
    out=$(systemd-analyze verify --man=no --root="$root" "/lib/systemd/system/$unit" 2>&1) &&
      [ -z "$out" ] || { echo "$out" | sed 's/^/     /'; return 1; }
  }
  check "systemd-analyze verify accepts every line of the unit" verify_silent
  exposure=$(systemd-analyze security --offline=true --root="$root" "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  echo "     systemd-analyze security: $exposure"
  check "the sandbox's exposure is 2.0 or lower" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }'
else
  echo "skip systemd-analyze: not on this machine"
fi
unit_has() { grep -qx -- "$1" "$root/lib/systemd/system/$unit"; }
check "the unit waits for relayd's readiness and keeps a bad command line stopped" \
  eval 'unit_has Type=notify && unit_has RestartPreventExitStatus=2'

# --- Hardening, as lintian's hardening tags look for it.
hardened() {  # hardened ELF: relro, bind-now, PIE, stack protector, fortified calls
  local f=$1 ok=0 headers dynamic symbols
  # Read whole first: grep -q ends a pipe early, which pipefail counts as failure.
  headers=$(readelf -hlW "$f") dynamic=$(readelf -dW "$f") symbols=$(readelf --dyn-syms -W "$f")
  grep -q GNU_RELRO <<<"$headers" || { echo "     $f: no RELRO"; ok=1; }
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || { echo "     $f: no BIND_NOW"; ok=1; }
  grep -q 'DYN (Position-Independent' <<<"$headers" || { echo "     $f: not PIE"; ok=1; }
  grep -q '__stack_chk_fail' <<<"$symbols" || { echo "     $f: no stack protector"; ok=1; }
  grep -q '_chk@' <<<"$symbols" || { echo "     $f: no fortified functions"; ok=1; }
  return "$ok"
}
check "relayd is built hardened (relro, bind-now, PIE, stack protector, FORTIFY)" hardened "$relayd"
lintian_hardening() {  # its tags on standard output; standard error only says we run as root
  local out
  out=$(lintian --pedantic --tags hardening-no-relro,hardening-no-bindnow,hardening-no-pie,hardening-no-fortify-functions \
    "$deb" 2>"$work/lintian.err") && [ -z "$out" ] ||
    { cat - "$work/lintian.err" <<<"$out" | sed 's/^/     /'; return 1; }
}
check "lintian finds nothing to say about its hardening, pedantic included" lintian_hardening

# --- The manual page is relayd's --help.
man_page="$root/usr/share/man/man1/relayd.1.gz"
man_lists() { zcat "$man_page" | sed 's/\\-/-/g' | grep -- "$1" >/dev/null; }
check "the manual page is relayd's --help" eval 'man_lists --hand-over-seconds && man_lists --metrics'

# --- relayd under the unit's settings, applied by hand.
state="$work/state"
tls="$root/etc/lumrik-relayd/tls"
mkdir -p "$state" && chown "$uid:$gid" "$state" && chmod 0700 "$state"
install -d -m 0750 -o root -g "$gid" "$tls"
make_cert() {  # make_cert FOLDER: a lineage as certbot leaves it
  mkdir -p "$1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$1/privkey.pem" -out "$1/fullchain.pem" 2>/dev/null
}
make_cert "$work/first" && make_cert "$work/second"
hook() {  # hook LINEAGE: the package's deploy hook, into the package's folder
  LUMRIK_RELAYD_TLS_DIR="$tls" LUMRIK_RELAYD_GROUP="$gid" LUMRIK_RELAYD_RELOAD="kill -HUP $node_pid" \
    "$root/usr/share/lumrik-relayd/deploy-hook" "$1"
}
# The first copy is made before the node starts, so its reload has nobody to tell.
LUMRIK_RELAYD_RELOAD=true LUMRIK_RELAYD_TLS_DIR="$tls" LUMRIK_RELAYD_GROUP="$gid" \
  "$root/usr/share/lumrik-relayd/deploy-hook" "$work/first"
check "the deploy hook leaves the chain and its key readable by root and the group only" eval \
  '[ "$(stat -c %a:%u:%g "$tls/fullchain.pem" "$tls/privkey.pem" | sort -u)" = "640:0:$gid" ] &&
   [ -z "$(ls -A "$tls" | grep -v -x -e fullchain.pem -e privkey.pem)" ]'

# The folders between / and the state folder, for the private /tmp to show.
# The package's root and the state folder are put back in it, the first
# read-only.
mounts=()
ancestors() { local d; d=$(dirname "$1"); [ "$d" = / ] || { ancestors "$d"; echo "$d"; }; }
for d in $(ancestors "$root") $(ancestors "$state"); do mounts+=(--perms 0755 --dir "$d"); done
mounts+=(--ro-bind "$root" "$root" --bind "$state" "$state")
bwrap --ro-bind / / --dev /dev --proc /proc --tmpfs /tmp "${mounts[@]}" \
  --unshare-ipc --unshare-uts --die-with-parent -- \
  setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs \
  sh -c 'umask 0077 && exec strace -f -qq -o "$0/syscalls" "$1" --key-file "$0/node.key" --port 0 --threads 2 \
         --hand-over-seconds 1 --cert "$2/fullchain.pem" --key "$2/privkey.pem"' \
  "$state" "$relayd" "$tls" >"$work/out" 2>"$work/err" &
node_pid=$!
waited() {  # waited TEST...: polls the test, a tenth of a second apart, WAIT times at most
  for _ in $(seq "$WAIT"); do "$@" && return 0; sleep 0.1; done
  sed 's/^/     /' "$work/err"
  return 1
}
check "relayd starts under the sandbox's settings, with the certificate through its group" waited test -s "$work/out"
url=$(cut -d' ' -f1 "$work/out")
port=${url##*:}
served() {  # served LINEAGE: the node's certificate is that lineage's
  local want got
  want=$(openssl x509 -noout -fingerprint -sha256 -in "$1/fullchain.pem")
  got=$(openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256)
  [ "$want" = "$got" ]
}
healthy() { [ "$(curl -fsk "$url/health")" = serving ]; }
check "it serves the certificate and answers GET /health" eval 'served "$work/first" && healthy'
check "its key file is private to its user" eval '[ "$(stat -c %a:%u "$state/node.key")" = "600:$uid" ]'

# The node's pid under strace, which SIGHUP must reach.
node_pid=$(pgrep -f "^$relayd --key-file $state/node.key" || true)
hook "$work/second"
reloaded() { grep -q "reloaded the TLS settings" "$work/err"; }
check "the deploy hook's renewal reaches the running node on SIGHUP" eval 'waited reloaded && served "$work/second"'
kill -TERM "$node_pid"
exited() { ! kill -0 "$node_pid" 2>/dev/null; }
check "and SIGTERM stops it" waited exited
node_pid=
wait 2>/dev/null || true

# Every system call it made, against the unit's SystemCallFilter: systemd's
# @system-service set, less @privileged.
filter_set() {  # filter_set @GROUP: its calls, groups within it expanded
  systemd-analyze syscall-filter "$1" | awk 'NR > 1 && $1 !~ /^#/ && NF { print $1 }' |
    while read -r name; do
      case "$name" in @*) filter_set "$name" ;; *) echo "$name" ;; esac
    done | sort -u
}
outside_filter() {
  local allowed used outside
  allowed=$(comm -23 <(filter_set @system-service) <(filter_set @privileged))
  # strace pads the pid to five columns: a short pid is followed by more
  # than one space, as on a machine that has not run many processes yet.
  used=$(sed -n 's/^[0-9][0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$state/syscalls" | sort -u)
  [ -n "$used" ] || { echo "     no calls traced"; return 1; }
  outside=$(comm -23 <(echo "$used") <(echo "$allowed"))
  [ -z "$outside" ] || { echo "     outside the filter: $(echo $outside)"; return 1; }
}
if command -v systemd-analyze >/dev/null; then
  check "relayd calls nothing outside @system-service less @privileged" outside_filter
fi

# --- An install over an edited defaults file keeps it.
dest="$work/dest"
installed_defaults() { find "$dest" -path '*/default/lumrik-relayd' -print -quit; }
kept_edit() {
  DESTDIR="$dest" cmake --install "$BUILD" --component relayd >/dev/null
  local defaults; defaults=$(installed_defaults)
  [ -n "$defaults" ] || { echo "     no defaults file installed"; return 1; }
  echo 'RELAYD_FLAGS="--port 7100"' >"$defaults"
  DESTDIR="$dest" cmake --install "$BUILD" --component relayd >/dev/null
  grep -qx 'RELAYD_FLAGS="--port 7100"' "$defaults" && cmp -s "$defaults.dist" "$BUILD/relayd/service/generated/lumrik-relayd"
}
check "an install over an edited defaults file keeps it and puts the shipped one beside it" kept_edit

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
