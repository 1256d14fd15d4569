#!/usr/bin/env bash
# The focus tick's CPU time on X11 (Xvfb + openbox) and on the Wayland desktops, all headless:
# GNOME Shell, sway and KWin, one line each, from the benchmarks.
#   bench/sensing/tick-figures.sh [build folder]
set -euo pipefail
build="${1:-build}"
x11="$("$build/bench/sensing/sensing_bench" | grep '^tick, terminal in front')"
gnome="$("$build/bench/sensing/gnome_tick_bench" | grep -E '^GNOME tick|left out')"
sway="$("$build/bench/sensing/desktop_tick_bench" sway 2>/dev/null | grep -E '^sway tick|left out')"
kwin="$("$build/bench/sensing/desktop_tick_bench" kwin 2>/dev/null | grep -E '^KWin tick|left out')"
echo "X11:   $x11"
echo "GNOME: $gnome"
echo "sway:  $sway"
echo "KWin:  $kwin"
