#!/usr/bin/env bash
# Screenshots of the desktop face as a user meets it: the staged tavrin-x on a private X display
# (Xvfb + openbox, trayer as the system tray) against its own Dunmere on a free port. Records an
# activity on a new project through the record window, then shows the menu while it runs.
# Writes PNGs (cropped around the tray, the menu or the window) into the output folder.
#   bench/shell/screenshots.sh [output folder] [build folder]    (default: <build>/screenshots)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${2:-$root/build}"
out="${1:-$build/screenshots}"
stage="$build/stage"
mkdir -p "$out"
# shellcheck source=private-display.sh
source "$root/bench/shell/private-display.sh"
start_private_display
xsetroot -solid '#3d4a5c' 2>/dev/null || true
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
# A runtime folder of its own: the single-instance socket of a client already running elsewhere
# is not reached.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/tavrin-x"
# Its standard input stays open (a FIFO this script holds) until the script ends.
mkfifo "$work/dunmere-stdin"
DUNMERE_PORT="$port" "$stage/lib/orvella/Orvella/Dunmere/dunmere" <"$work/dunmere-stdin" >/dev/null 2>&1 &
pids+=($!)
exec 5>"$work/dunmere-stdin"
cat >"$XDG_CONFIG_HOME/tavrin-x/defaults.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ServerAddress</key><string>http://127.0.0.1:$port/</string></dict></plist>
EOF
"$stage/bin/tavrin-x" >"$work/out.txt" 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q "Tavrin X started." "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
sleep 4

# Geometry "x y w h" of the first window of tavrin-x titled "$1" (the window manager's frame holds
# it), or with "" of the first popup (a child of the root window), taller than $2 pixels.
window_of() {
  xwininfo -root -tree | awk -v title="$1" -v tall="$2" '
    !done && index($0, "(\"tavrin-x\"") && (title == "" ? /^     0x/ : index($0, "\"" title "\":")) &&
    match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+  \+-?[0-9]+\+-?[0-9]+$/) {
      split(substr($0, RSTART), f, /[x+ ]+/); if (f[2] > tall) { print f[5], f[6], f[1], f[2]; done = 1 } }'
}
icon="$(xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { p = 1 } !done && p && index($0, "(\"tavrin-x\"") &&
  match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+  \+-?[0-9]+\+-?[0-9]+$/) {
  split(substr($0, RSTART), f, /[x+ ]+/); print f[5] + int(f[1] / 2), f[6] + int(f[2] / 2); done = 1 }')"
read -r ix iy <<<"$icon"
# A shot of the screen cropped to a box around the given geometry (or the top right corner).
shot() { # name x y w h
  import -window root "$work/full.png"
  local x=$(($2 - 24)) y=$(($3 - 24)) w=$(($4 + 48)) h=$(($5 + 48))
  [ "$x" -lt 0 ] && x=0
  [ "$y" -lt 0 ] && y=0
  convert "$work/full.png" -crop "${w}x${h}+${x}+${y}" +repage "$out/$1.png"
  echo "$out/$1.png"
}
open_menu() {
  xdotool mousemove "$ix" "$iy" click 1
  sleep 0.8
}
# Opens the menu and picks "Record New Activity…": the $1-th enabled line from the top.
record_new_activity() {
  open_menu
  for _ in $(seq "$1"); do xdotool key Down; done
  xdotool key Return
  sleep 1
}

open_menu
read -r mx my mw mh <<<"$(window_of "" 100)"
shot menu-idle $((mx)) 0 $((1280 - mx - 24)) $((my + mh))
xdotool key Escape

# Nothing is recorded and there are no projects: Record New Activity… is the first enabled line.
record_new_activity 1
xdotool type --delay 40 "Thesis"
xdotool key Tab
xdotool type --delay 40 "Writing"
sleep 0.5
read -r wx wy ww wh <<<"$(window_of "Record Activity" 50)"
shot record-window-new $((wx)) $((wy - 24)) "$ww" $((wh + 24))
xdotool key Return
sleep 4

open_menu
read -r mx my mw mh <<<"$(window_of "" 100)"
shot menu-recording $((mx)) 0 $((1280 - mx - 24)) $((my + mh))
# The projects submenu: Stop Recording, then Projects.
xdotool key Down Down Right
sleep 0.6
read -r sx sy sw sh <<<"$(window_of "" 10 | head -1)"
shot menu-projects $((mx - 200)) 0 $((1280 - mx + 176)) $((my + mh))
xdotool key Escape Escape Escape
sleep 0.5

# Recording: Stop Recording, Projects, then Record New Activity….
record_new_activity 3
xdotool type --delay 40 "th"
xdotool key Tab
xdotool type --delay 40 "wr"
sleep 0.8
read -r wx wy ww wh <<<"$(window_of "Record Activity" 50)"
shot record-window-completed $((wx)) $((wy - 24)) "$ww" $((wh + 24))
