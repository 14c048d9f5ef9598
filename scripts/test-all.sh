#!/usr/bin/env bash
# Runs every test suite against an existing build folder, goes on past a
# failing suite so one run shows everything, and fails if any suite failed.
# The end of the output names the failed suites and, under each, its failed
# rows, so a log cut to its last lines still says what failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
failed=()
rows=()
log=$(mktemp)
trap 'rm -f "$log"' EXIT

suite() {
  local name=$1; shift
  echo "=== $name"
  "$@" 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" != 0 ]; then
    failed+=("$name")
    # ctest's "***Failed", node's "not ok" (its TAP reporter) and "✖" (its terminal reporter), our checks' "FAIL".
    rows+=("$(grep -E '^\s*(not ok [0-9]|✖ |FAIL )|\*\*\*(Failed|Timeout|Exception)' "$log" | head -40)")
  fi
}

suite "C++ (ctest)" ctest --test-dir "$BUILD" --output-on-failure -j2
suite "JS unit (node --test)" node --test tests/unit/
suite "browser (Chromium)" env LUMRIK_WEB="$BUILD/web" node --test --test-concurrency=1 tests/browser/
# Further checks that need their own build or tool (sanitizers, fuzzing,
# the real window under Xvfb) live one per file in scripts/checks/.
for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  suite "$(basename "$check" .sh)" "$check" "$BUILD"
done

if [ ${#failed[@]} -gt 0 ]; then
  for i in "${!failed[@]}"; do
    echo "FAILED suite: ${failed[$i]}"
    [ -z "${rows[$i]}" ] || sed 's/^/  /' <<<"${rows[$i]}"
  done
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
