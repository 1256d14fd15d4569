#!/usr/bin/env bash
# Builds Tavrin X and its local server, then runs Tavrin X from the build tree
# (the build stages the same layout an install has).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"
exec "$root/build/stage/bin/tavrin-x" "$@"
