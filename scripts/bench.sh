#!/usr/bin/env bash
# Builds the benchmarks in an optimised tree and runs every one of them, printing the figures.
#   scripts/bench.sh            all benchmarks
#   scripts/bench.sh delivery   only those whose name contains "delivery"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)"
filter="${1:-}"
find build-bench/bench -type f -perm -u+x -not -path '*/CMakeFiles/*' | sort | while read -r bench; do
  case "$bench" in *"$filter"*) ;; *) continue ;; esac
  echo "=== $(basename "$bench")"
  "$bench"
done
