#!/usr/bin/env bash
# relayd's node logic under the sanitizers: its tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, its concurrency tests
# with ThreadSanitizer, and the onion/request fuzzer run for a short while.
# Usage: scripts/checks/relayd-sanitizers.sh BUILD   (uses BUILD-asan, BUILD-tsan)
set -euo pipefail

BUILD=${1:?usage: $0 BUILD}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
FUZZ_SECONDS=${RELAYD_FUZZ_SECONDS:-30}
JOBS=${JOBS:-2}

# clang builds the fuzzer; Boost 1.74 only sees clang's coroutines when told.
if command -v clang++ >/dev/null && command -v clang >/dev/null; then
  CC=clang CXX=clang++
  EXTRA="-DBOOST_ASIO_HAS_CO_AWAIT=1 -fsanitize=fuzzer-no-link"
  FUZZ=ON
else
  CC=gcc CXX=g++ EXTRA="" FUZZ=OFF
fi

echo "== relayd core: address + undefined behaviour ($CXX)"
cmake -S "$ROOT" -B "$BUILD-asan" -DLUMRIK_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=$CC -DCMAKE_CXX_COMPILER=$CXX -DRELAYD_FUZZ=$FUZZ \
  -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined $EXTRA" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(relayd_core_tests)
[ "$FUZZ" = ON ] && targets+=(relayd_onion_fuzz)
cmake --build "$BUILD-asan" -j"$JOBS" --target "${targets[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$BUILD-asan/relayd/core/tests/relayd_core_tests" --gtest_brief=1

if [ "$FUZZ" = ON ]; then
  echo "== relayd core: fuzzing the onion peel and request parsing for ${FUZZ_SECONDS}s"
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  cp "$ROOT"/relayd/fuzz/corpus/* "$corpus"/
  ASAN_OPTIONS=detect_leaks=1 "$BUILD-asan/relayd/core/fuzz/relayd_onion_fuzz" \
    -max_total_time="$FUZZ_SECONDS" -max_len=4096 -rss_limit_mb=1024 -print_final_stats=1 "$corpus" 2>&1 | tail -15
else
  echo "== relayd core: no clang here, fuzzer skipped"
fi

echo "== relayd core: threads (g++ ThreadSanitizer)"
cmake -S "$ROOT" -B "$BUILD-tsan" -DLUMRIK_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$BUILD-tsan" -j"$JOBS" --target relayd_core_tests
TSAN_OPTIONS=halt_on_error=1 "$BUILD-tsan/relayd/core/tests/relayd_core_tests" \
  --gtest_brief=1 --gtest_filter='Concurrency.*:Replicate.*:HandleOnion.*'
