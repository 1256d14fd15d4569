#!/usr/bin/env bash
# Memory and wake-ups of the staged tavrin-x as a desktop user runs it: a private X display (Xvfb +
# openbox) with trayer as the system tray, the client with its real Dunmere, the status menu opened
# a few times. Prints the client's RSS each minute; at the end where the resident memory is (by
# mapping and in groups), every thread's voluntary context switches over the last minute while
# nothing changes, and every thread's wake-ups over one more quiet minute (strace -f on its waiting
# calls: how many, how many ended by a timer, the usual gap); and for comparison the RSS of a bare
# Qt 6 widgets program with a tray icon and a menu on the same display. Figures only: nothing here
# passes or fails.
#   bench/shell/tray-memory.sh [--minutes N] [--session-bus] [build folder]   (default: 10 minutes)
# --session-bus gives the display a session bus with the accessibility bus switched on, as a
# desktop where the client can read browser addresses; without it there is no bus and the client
# shows its notice that accessibility is missing.
# Needs port 8182 free (the client starts its server only for the default address), strace, trayer,
# python3; dbus-daemon and at-spi2-core for --session-bus.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
minutes=10
session_bus=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --session-bus) session_bus=1; shift ;;
    *) break ;;
  esac
done
build="${1:-$root/build}"
stage="$build/stage"
# shellcheck source=private-display.sh
source "$root/bench/shell/private-display.sh"
start_private_display
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1
if [ "$session_bus" = 1 ]; then
  exec 4>"$work/bus"
  dbus-daemon --session --nofork --print-address=4 >/dev/null 2>&1 &
  pids+=($!)
  exec 4>&-
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus")"
  export DBUS_SESSION_BUS_ADDRESS
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/libexec/at-spi2-registryd >/dev/null 2>&1 &
  pids+=($!)
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
  echo "display with a session bus and the accessibility bus switched on"
else
  unset DBUS_SESSION_BUS_ADDRESS
  echo "display without a session bus (the client shows its accessibility notice)"
fi

rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# The screen centre of the first window of class "$1" inside trayer's panel.
icon_centre() {
  xwininfo -root -tree | awk -v cls="$1" '
    /\("panel" "trayer"\)/ { inpanel = 1 }
    !done && inpanel && index($0, "(\"" cls "\"") && match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+  \+-?[0-9]+\+-?[0-9]+$/) {
      split(substr($0, RSTART), f, /[x+ ]+/); print f[5] + int(f[1] / 2), f[6] + int(f[2] / 2); done = 1 }'
}
open_menu_and_close() {
  xdotool mousemove "$1" "$2" click 1
  sleep 1
  xdotool key Escape
  sleep 1
}

export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
# A runtime folder of its own: the single-instance socket of a client already running elsewhere
# is not reached.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/tavrin-x"
# A day after the first start (the first one opens the preferences window), with what that start set.
cat >"$XDG_CONFIG_HOME/tavrin-x/defaults.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>firstStart</key><true/><key>isBlacklist</key><true/>
<key>shouldRecordScreenshots</key><true/><key>screenshotQuality</key><integer>1</integer></dict></plist>
EOF
setsid "$stage/bin/tavrin-x" >"$work/out.txt" 2>&1 &
client=$!
pids+=($client)
for _ in $(seq 200); do grep -q "Tavrin X started." "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
centre=""
for _ in $(seq 100); do centre="$(icon_centre tavrin-x)"; [ -n "$centre" ] && break; sleep 0.1; done
[ -n "$centre" ] || { echo "the tray did not embed the icon" >&2; exit 1; }
read -r x y <<<"$centre"
echo "tavrin-x: tray icon at $x,$y; RSS after start: $(rss_mb "$client") MB"

for _ in 1 2 3 4 5; do open_menu_and_close "$x" "$y"; done
echo "after opening the menu 5 times: $(rss_mb "$client") MB"

threads_switches() {
  for task in /proc/"$client"/task/*; do
    printf '%s %s %s\n' "$(basename "$task")" "$(tr ' ' '_' <"$task/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")"
  done | sort
}
memory() {
  awk '/^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } /^Anonymous:/ { anon = $2 }
       END { printf "RSS %.1f MB (PSS %.1f MB, anonymous %.1f MB)", rss / 1024, pss / 1024, anon / 1024 }' \
    "/proc/$1/smaps_rollup"
}
for minute in $(seq "$minutes"); do
  if [ "$minute" -eq "$minutes" ]; then
    # The last minute: nothing changes on the screen; count what wakes the client's threads.
    threads_switches >"$work/switches.before"
    sleep 60
    threads_switches >"$work/switches.after"
  else
    sleep 60
    if [ "$minute" -le 3 ]; then open_menu_and_close "$x" "$y"; fi
  fi
  echo "minute $minute: $(memory "$client"), peak RSS $(awk '/^VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$client/status") MB"
done
echo "where the resident memory is:"
python3 "$root/bench/shell/memory-map.py" "$client" 20
echo "voluntary context switches per thread over the last minute:"
join -j1 <(awk '{ print $1 "_" $2, $3 }' "$work/switches.before") \
  <(awk '{ print $1 "_" $2, $3 }' "$work/switches.after") |
  awk '{ n = split($1, f, "_"); name = f[2]; for (i = 3; i <= n; i++) name = name "_" f[i];
         printf "  %-28s %5d\n", name, $3 - $2 }'
# One more quiet minute under strace (which itself costs the threads it traces time, so apart).
names=()
for task in /proc/"$client"/task/*; do names+=("$(basename "$task")=$(tr ' ' '_' <"$task/comm")"); done
timeout -s INT 60 strace -f -tt -T -p "$client" -o "$work/waits.txt" \
  -e trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,futex,nanosleep,clock_nanosleep 2>/dev/null || true
echo "wake-ups per thread over one more quiet minute (the first thread is the main thread):"
python3 "$root/bench/shell/thread-wakeups.py" "$work/waits.txt" 60 "${names[@]}"
requests=$(grep -c "" "$XDG_DATA_HOME/orvella/dunmere/access.log" 2>/dev/null || true)
[ -n "$requests" ] && echo "requests in Dunmere's access log: $requests"

# A bare Qt 6 widgets program with a tray icon and a menu, built here, on the same display.
cat >"$work/bare.cpp" <<'EOF'
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QStyle>
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    for (const char* text : {"One", "Two", "Three", "Quit"}) menu.addAction(text);
    QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
EOF
if g++ -std=c++17 -O2 -fPIC "$work/bare.cpp" -o "$work/bare" $(pkg-config --cflags --libs Qt6Widgets) 2>"$work/bare.log"; then
  "$work/bare" >/dev/null 2>&1 &
  bare=$!
  pids+=($bare)
  sleep 3
  read -r bx by <<<"$(icon_centre bare)"
  if [ -n "${bx:-}" ]; then for _ in 1 2 3; do xdotool mousemove "$bx" "$by" click 3; sleep 1; xdotool key Escape; sleep 1; done; fi
  sleep 5
  echo "bare Qt 6 widgets program with a tray icon and a menu: $(memory "$bare")"
  python3 "$root/bench/shell/memory-map.py" "$bare" 0 | sed -n '/by group/,$p'
else
  echo "bare Qt program: build failed (see $work/bare.log)"
fi
