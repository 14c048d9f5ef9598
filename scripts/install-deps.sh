#!/usr/bin/env bash
# Installs what building and testing Lumrik needs on Debian 12, and nothing
# that is already there. Safe to run again and again; needs root or sudo.
#   scripts/install-deps.sh              everything: app, relayd, tests, packaging
#   scripts/install-deps.sh --relayd     only what building relayd alone needs
set -euo pipefail
cd "$(dirname "$0")/.."

RELAYD_PACKAGES=(build-essential cmake libssl-dev libboost-dev nlohmann-json3-dev prometheus-cpp-dev)
APT_PACKAGES=(
  "${RELAYD_PACKAGES[@]}" pkg-config openssl
  libgtk-4-dev libwebkitgtk-6.0-dev libbrotli-dev brotli libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev wrk
  clang libclang-rt-14-dev
  chromium xvfb xdotool x11-utils imagemagick
  fonts-nanum fonts-droid-fallback fonts-dejavu-core
  file lintian appstream
)
relayd_only=false
case "${1:-}" in
  "") ;;
  --relayd) relayd_only=true; APT_PACKAGES=("${RELAYD_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--relayd]" >&2; exit 2 ;;
esac
$relayd_only || command -v node >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
$relayd_only && exit 0

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.lumrik-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
