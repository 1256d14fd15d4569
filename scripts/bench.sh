#!/usr/bin/env bash
# Builds the benchmarks in an optimised tree (build-bench, Release) and runs each of them, printing
# the figures.
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh delivery        only those whose line below contains "delivery"
#   scripts/bench.sh --short [...]   one short round each (a hundredth of the work, TR_BENCH_SHORT):
#                                    shows that each builds and runs to its end, as CI's normal pass
#                                    does; the figures mean nothing then
# A benchmark whose desktop is not installed says so and measures nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
short=0
if [ "${1:-}" = "--short" ]; then
  short=1
  shift
fi
filter="${1:-}"
"$root/scripts/setup.sh" --tests
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"${TR_BUILD_JOBS:-$(nproc)}" --target benchmarks

# Each benchmark (under build-bench/bench) with its arguments.
benchmarks=(
  "delivery/bench_delivery"
  "http/bench_http"
  "sensing/sensing_bench"
  "sensing/wayland_sensing_bench"
  "sensing/gnome_tick_bench"
  "sensing/desktop_tick_bench sway"
  "sensing/desktop_tick_bench kwin"
  "server/bench_server"
  "server/bench_server_reports"
)
if [ "$short" = 1 ]; then
  export TR_BENCH_SHORT=1
fi
failed=()
for line in "${benchmarks[@]}"; do
  case "$line" in *"$filter"*) ;; *) continue ;; esac
  read -r -a command <<<"$line"
  program="build-bench/bench/${command[0]}"
  echo "=== ${line#*/}"
  if [ ! -x "$program" ]; then
    echo "not built here (its libraries are missing)"
    continue
  fi
  arguments=("${command[@]:1}")
  if [ "$short" = 1 ] && [ "${command[0]}" = "http/bench_http" ]; then
    arguments+=(--benchmark_min_time=0.01)
  fi
  "$program" ${arguments[@]+"${arguments[@]}"} || failed+=("$line")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "bench: these benchmarks failed: ${failed[*]}" >&2
  exit 1
fi
