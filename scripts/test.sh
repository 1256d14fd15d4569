#!/usr/bin/env bash
# Builds and runs every test: once normally (with the unit tests of the build without X11, and one
# short round of every benchmark, built optimised as scripts/bench.sh builds them), once under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the queue/threading tests under ThreadSanitizer.
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the normal pass only
# TR_TEST_TIMEOUT_SCALE=N stretches every wait of the integration tests N times (a slow machine).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh" --tests

jobs="$(nproc)"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

echo "=== normal build"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$jobs"
echo "=== normal tests"
ctest --test-dir build -j"$jobs" --output-on-failure
# The build without X11 headers keeps configuring and building: the logic and its unit tests only
# (their objects come from ccache, so this costs seconds).
echo "=== build without X11 (unit tests)"
cmake -S . -B build-nox11 -G Ninja -DTR_WITH_X11=OFF >/dev/null
cmake --build build-nox11 -j"$jobs" --target unit_tests
ctest --test-dir build-nox11 -j"$jobs" --output-on-failure -L unit
echo "=== benchmarks, one short round each"
"$root/scripts/bench.sh" --short

[ "$quick" = 1 ] && exit 0

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DTR_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j"$jobs"
echo "=== AddressSanitizer + UndefinedBehaviorSanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure -LE no-asan

echo "=== Fuzzing the server's routes (clang, libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTR_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$jobs" --target dunmere_routes_fuzz
# The fixed corpus is copied, so what the run finds stays out of the source tree; findings are
# written to build-fuzz/ and fail the step.
rm -rf build-fuzz/corpus && cp -r tests/unit/server/fuzz/corpus build-fuzz/corpus
(cd build-fuzz && ./tests/unit/server/fuzz/dunmere_routes_fuzz -max_total_time=60 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 corpus)

echo "=== ThreadSanitizer build (queue and threading tests)"
cmake -S . -B build-tsan -G Ninja -DTR_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs" --target tsan_tests
echo "=== ThreadSanitizer tests"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  ctest --test-dir build-tsan -j"$jobs" --output-on-failure -L tsan
