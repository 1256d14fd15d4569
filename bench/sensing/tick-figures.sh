#!/usr/bin/env bash
# The focus tick's CPU time on X11 (Xvfb + openbox) and on GNOME Shell (headless, Wayland), one
# line each, from the two benchmarks.
#   bench/sensing/tick-figures.sh [build folder]
set -euo pipefail
build="${1:-build}"
x11="$("$build/bench/sensing/sensing_bench" | grep '^tick, terminal in front')"
gnome="$("$build/bench/sensing/gnome_tick_bench" | grep -E '^GNOME tick|left out')"
echo "X11:   $x11"
echo "GNOME: $gnome"
