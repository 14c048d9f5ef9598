#!/usr/bin/env bash
# The Windows program, cross-built, under Wine on a virtual X display (Wine
# has no WebView2 runtime): what the executable carries; the guard and the
# hand-over between real processes, the app origin's answers and the
# profile's access list (lumrik_windows_tests.exe); a launch without the
# runtime, which leaves its error line and a failure status; the installer,
# which says what is missing and installs, and whose uninstaller keeps the
# profile unless asked. Everything it writes goes to a throwaway Wine prefix.
# The installer's screenshot stays in BUILD_DIR/windows/screenshots.
# Usage: scripts/checks/windows-wine.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "${1:-build}")
WINDOWS="$BUILD/windows"
MAX_PROGRAM_BYTES=$((3 * 1024 * 1024))
VERSION=$(sed -n 's/^project(lumrik VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
SETUP="$WINDOWS/lumrik-$VERSION-setup.exe"
# Preparing a fresh Wine prefix is slow on a busy machine.
WINE_WAIT=600

cmake --build "$BUILD" --target lumrik_windows -j2 >"$BUILD/windows-build.log" 2>&1 || {
  tail -n 50 "$BUILD/windows-build.log"
  exit 1
}

source "$(dirname "$0")/lib/xvfb.sh"
failures=0
check() {  # check NAME COMMAND...: runs the command, reports ok or FAIL
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

program="$WINDOWS/lumrik.exe"
check "lumrik.exe is a 64-bit Windows GUI program" \
  grep -q 'PE32+ executable (GUI) x86-64' <(file "$program")
check "stripped" grep -q 'no symbols' <(x86_64-w64-mingw32-nm "$program" 2>&1)
size=$(stat -c %s "$program")
check "at most 3 MB with the documents ($size bytes)" test "$size" -le "$MAX_PROGRAM_BYTES"
version_info=$(wrestool -x --raw --type=16 "$program" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' ' ')
has_version_info() {
  local key value
  for key in ProductName:Lumrik FileDescription:Lumrik CompanyName:lumrikmessenger \
             FileVersion:"$VERSION" ProductVersion:"$VERSION"; do
    value=${key#*:}
    grep -Eq "${key%%:*} +$value( |$)" <<<"$version_info" || { echo "     no ${key%%:*} $value"; return 1; }
  done
}
check "version information" has_version_info
check "the icon: 16, 32, 48 and 256 pixels" \
  test "$(wrestool -l --type=3 "$program" | wc -l)" = 4
check "the manifest" grep -q 'Microsoft.Windows.Common-Controls' <(wrestool -x --raw --type=24 "$program")

start_xvfb 1024 768
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64
# No prompts for Wine's own .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
timeout "$WINE_WAIT" wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
trap 'wineserver --kill 2>/dev/null || true; xvfb_cleanup' EXIT

echo "--- lumrik_windows_tests.exe"
tests_status=0
timeout 600 wine "$WINDOWS/tests/lumrik_windows_tests.exe" || tests_status=$?
check "the guard, the hand-over, the app origin and the profile" test "$tests_status" = 0

windows_path() { wine cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
local_app_data=$(winepath -u "$(windows_path %LOCALAPPDATA%)")
start_menu=$(winepath -u "$(windows_path %APPDATA%)")/Microsoft/Windows/Start\ Menu/Programs
profile="$local_app_data/com.lumrikmessenger.desktop"

no_runtime() {  # no_runtime EXE: one error line and the failure status
  local status=0 started=$SECONDS
  timeout 120 wine "$1" >"$work/no-runtime.out" 2>"$work/no-runtime.err" || status=$?
  echo "     ended after $((SECONDS - started)) s with status $status: $(cat "$work/no-runtime.err")"
  [ "$status" = 1 ] && [ "$(wc -l <"$work/no-runtime.err")" = 1 ] &&
    grep -Eq '^error while running Lumrik: .+' "$work/no-runtime.err" && [ ! -s "$work/no-runtime.out" ]
}
mkdir -p "$work/app"
cp "$program" "$WINDOWS/WebView2Loader.dll" "$work/app/"
check "without a WebView2 runtime: the error line and a failure status" no_runtime "$work/app/lumrik.exe"
rm "$work/app/WebView2Loader.dll"
check "without the loader beside it: the same" no_runtime "$work/app/lumrik.exe"

# The installer, looked at: it says the runtime is missing before it
# installs anything, and Cancel stops it.
install_dir="$local_app_data/Programs/Lumrik"
wine "$SETUP" >/dev/null 2>&1 &
setup_pid=$!
message_shown() {
  local deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ]; do
    dialog=$(xdotool search --onlyvisible --name '^Lumrik Setup$' 2>/dev/null | head -n1 || true)
    [ -n "$dialog" ] && return 0
    sleep 0.5
  done
  return 1
}
check "the installer says the WebView2 runtime is missing" message_shown
mkdir -p "$WINDOWS/screenshots"
# Drawn once it is mapped; the screenshot is for a person to read.
sleep 1
import -window root "$WINDOWS/screenshots/installer-no-runtime.png"
xdotool windowactivate --sync "$dialog" key --clearmodifiers Escape 2>/dev/null || xdotool key Escape
setup_status=0
timeout 60 tail --pid="$setup_pid" -f /dev/null || setup_status=$?
check "Cancel ends it" test "$setup_status" = 0
check "having installed nothing" test ! -e "$install_dir"

# Silent, the message is answered OK: it installs per user.
wine "$SETUP" /S
installed() {
  [ -f "$install_dir/lumrik.exe" ] && [ -f "$install_dir/WebView2Loader.dll" ] &&
    [ -f "$install_dir/uninstall.exe" ] && [ -f "$start_menu/Lumrik.lnk" ] &&
    wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.lumrikmessenger.desktop' \
      /v DisplayVersion 2>/dev/null | grep -q "$VERSION"
}
check "installed under the user's own programs, with a Start menu entry" installed
check "the installed program without a runtime: the error line" no_runtime "$install_dir/lumrik.exe"
check "which made the profile folder" test -d "$profile"
echo kept >"$profile/marker"

# _?= runs the uninstaller in place, so it ends when it is done.
uninstall() { wine "$install_dir/uninstall.exe" /S "$@" "_?=$(winepath -w "$install_dir")"; }
uninstalled() {
  [ ! -e "$install_dir/lumrik.exe" ] && [ ! -e "$install_dir/WebView2Loader.dll" ] &&
    [ ! -e "$start_menu/Lumrik.lnk" ] &&
    ! wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.lumrikmessenger.desktop' \
      >/dev/null 2>&1
}
uninstall
check "uninstalled" uninstalled
check "keeping the profile" test -f "$profile/marker"
wine "$SETUP" /S
uninstall /DELETEPROFILE
check "uninstalled when asked to delete the profile" uninstalled
check "and the profile is gone" test ! -e "$profile"

[ "$failures" -eq 0 ] || exit 1
