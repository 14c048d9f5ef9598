#!/usr/bin/env bash
# Installs what building and testing Lumrik needs on Debian 12, and nothing
# that is already there. Safe to run again and again; needs root or sudo.
#   scripts/install-deps.sh              everything: app, relayd, tests, packaging,
#                                        and the Windows build (see below)
#   scripts/install-deps.sh --relayd     only what building relayd alone needs
set -euo pipefail
cd "$(dirname "$0")/.."

RELAYD_PACKAGES=(build-essential cmake libssl-dev libboost-dev nlohmann-json3-dev prometheus-cpp-dev help2man)
APT_PACKAGES=(
  "${RELAYD_PACKAGES[@]}" pkg-config openssl
  libgtk-4-dev libwebkitgtk-6.0-dev libbrotli-dev brotli libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev wrk
  clang libclang-rt-14-dev
  chromium xvfb xdotool x11-utils imagemagick
  fonts-nanum fonts-droid-fallback fonts-dejavu-core
  file lintian appstream strace bubblewrap curl
  g++-mingw-w64-x86-64-posix wine wine64 nsis icoutils dpkg-dev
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

# The Windows build's sources from outside Debian's binary packages, kept in
# .deps/windows (never committed): the WebView2 SDK at the version the project
# file pins, restored from NuGet, and Debian's own Brotli source, whose
# decoder is compiled into the Windows program as libbrotlidec is linked
# into the Linux one. Each is fetched once.
WINDOWS_DEPS=.deps/windows
mkdir -p "$WINDOWS_DEPS"
sdk_project=shell/windows/webview2-sdk.csproj
if ! cmp -s "$sdk_project" "$WINDOWS_DEPS/webview2-sdk.csproj" || [ ! -d "$WINDOWS_DEPS/nuget" ]; then
  cp "$sdk_project" "$WINDOWS_DEPS/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$WINDOWS_DEPS/webview2-sdk.csproj" --packages "$WINDOWS_DEPS/nuget" --verbosity quiet
fi
if [ ! -d "$WINDOWS_DEPS/brotli" ]; then
  # A source list of its own, read into a folder of its own: the machine's
  # apt configuration is left as it is.
  apt_dir=$(realpath "$WINDOWS_DEPS")/apt
  mkdir -p "$apt_dir/lists/partial"
  . /etc/os-release
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $VERSION_CODENAME main" \
    >"$apt_dir/sources.list"
  apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get -qq "${apt_options[@]}" update
  rm -rf "$apt_dir/source" && mkdir -p "$apt_dir/source"
  (cd "$apt_dir/source" && apt-get -qq "${apt_options[@]}" source brotli >/dev/null)
  mv "$apt_dir"/source/brotli-*/ "$WINDOWS_DEPS/brotli"
  rm -rf "$apt_dir"
fi
