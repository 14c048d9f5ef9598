#!/usr/bin/env bash
# Runs every test suite against an existing build folder, goes on past a
# failing suite so one run shows everything, and fails if any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
failed=()

suite() {
  local name=$1; shift
  echo "=== $name"
  "$@" || failed+=("$name")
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
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
