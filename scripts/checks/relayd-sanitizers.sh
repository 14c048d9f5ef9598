#!/usr/bin/env bash
# relayd's node logic under the sanitizers: its tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, its concurrency tests and
# the service's tests with ThreadSanitizer, and the onion/request fuzzer run
# for a short while.
# Usage: scripts/checks/relayd-sanitizers.sh BUILD
#        (builds in BUILD-asan, BUILD-tsan and BUILD-fuzz)
set -euo pipefail

BUILD=${1:?usage: $0 BUILD}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
FUZZ_SECONDS=${RELAYD_FUZZ_SECONDS:-30}
JOBS=${JOBS:-2}

configure() {  # folder, C compiler, C++ compiler, flags, extra cmake arguments...
  local dir=$1 cc=$2 cxx=$3 flags=$4
  shift 4
  cmake -S "$ROOT" -B "$dir" -DLUMRIK_SHELL=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="-O1 -fno-omit-frame-pointer $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" >/dev/null
}

echo "== relayd core: address + undefined behaviour"
configure "$BUILD-asan" gcc g++ "-fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake --build "$BUILD-asan" -j"$JOBS" --target relayd_core_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$BUILD-asan/relayd/core/tests/relayd_core_tests" --gtest_brief=1

echo "== relayd core and service: threads"
configure "$BUILD-tsan" gcc g++ "-fsanitize=thread"
cmake --build "$BUILD-tsan" -j"$JOBS" --target relayd_core_tests relayd_server_tests
TSAN_OPTIONS=halt_on_error=1 "$BUILD-tsan/relayd/core/tests/relayd_core_tests" \
  --gtest_brief=1 --gtest_filter='Concurrency.*:Replicate.*:HandleOnion.*'
# The service's suite runs whole nodes on two loop threads, with the
# peer pool, peer checks and sweeps going.
TSAN_OPTIONS=halt_on_error=1 "$BUILD-tsan/relayd/server/relayd_server_tests" --gtest_brief=1

if command -v clang++ >/dev/null && command -v clang >/dev/null; then
  echo "== relayd core: fuzzing the onion peel and request parsing for ${FUZZ_SECONDS}s"
  # Boost 1.74 sees clang's coroutines only when told. clang 14 cannot put
  # coverage and UBSan on coroutines together, so the fuzzer runs with ASan.
  configure "$BUILD-fuzz" clang clang++ "-fsanitize=address -fsanitize=fuzzer-no-link -DBOOST_ASIO_HAS_CO_AWAIT=1" \
    -DRELAYD_FUZZ=ON
  cmake --build "$BUILD-fuzz" -j"$JOBS" --target relayd_onion_fuzz
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  cp "$ROOT"/relayd/fuzz/corpus/* "$corpus"/
  ASAN_OPTIONS=detect_leaks=1 "$BUILD-fuzz/relayd/core/fuzz/relayd_onion_fuzz" \
    -max_total_time="$FUZZ_SECONDS" -max_len=4096 -rss_limit_mb=1024 -print_final_stats=1 "$corpus" 2>&1 | tail -12
else
  echo "== relayd core: no clang here, fuzzer skipped"
fi
