#!/usr/bin/env bash
# A private desktop for trying Tavrin X where there is no display: Xvfb with openbox, a session
# D-Bus with the accessibility bus (switched on), and three real applications (xterm, Mousepad
# with a file, Firefox ESR with a local page) that take turns in front, then an idle pause without
# any input, round after round.
#
#   scripts/private-desktop.sh --env FILE [--turn SECONDS] [--idle SECONDS] [--rounds N] [--dir DIR]
#
# Once every application is up, FILE receives the environment for clients of this desktop
# (`export DISPLAY=...` lines, to be sourced), followed by a line "# ready". The schedule then
# runs in the foreground: each application is brought to the front for --turn seconds (default 8)
# with a little pointer movement, as a person would make; then nothing happens for --idle seconds
# (default 20). After --rounds rounds (default: no end) the desktop stays up, unchanged, until
# the script is stopped. SIGTERM, SIGINT or SIGHUP stop everything it started.
# --dir: where the demo file, page and browser profile go (default: a new temporary folder,
# removed at the end).
set -euo pipefail

env_file=""
turn=8
idle=20
rounds=0
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --env) env_file="$2"; shift 2 ;;
    --turn) turn="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    *) echo "private-desktop: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$env_file" ]; then
  echo "usage: $0 --env FILE [--turn SECONDS] [--idle SECONDS] [--rounds N] [--dir DIR]" >&2
  exit 2
fi
for tool in Xvfb openbox dbus-daemon xdotool xterm mousepad firefox-esr xprop python3; do
  command -v "$tool" >/dev/null || { echo "private-desktop: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done

own_dir=0
if [ -z "$dir" ]; then
  dir="$(mktemp -d -t tavrin-desktop.XXXXXX)"
  own_dir=1
fi
mkdir -p "$dir"
pids=()
pause_pid=""
# Sleeps in the background, so that a stop request is handled at once.
pause() {
  sleep "$1" &
  pause_pid=$!
  wait "$pause_pid" || true
  pause_pid=""
}
stop() {
  trap - EXIT INT TERM HUP
  local i
  [ -z "$pause_pid" ] || kill "$pause_pid" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[$i]}" 2>/dev/null || true; done
  sleep 0.5
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL "${pids[$i]}" 2>/dev/null || true; done
  if [ "$own_dir" = 1 ]; then rm -rf "$dir"; fi
}
trap stop EXIT
trap 'exit 0' INT TERM HUP

wait_for() { # seconds, then a command that succeeds once the thing is there
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The display, and the window manager (up once it names itself on the root window).
exec 3>"$dir/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 >"$dir/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$dir/display" || { echo "private-desktop: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$dir/display")"
unset WAYLAND_DISPLAY
openbox >"$dir/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "private-desktop: openbox did not start" >&2; exit 1; }

# A session bus of its own, the accessibility bus and registry, and the switch that tells
# applications to join it.
exec 4>"$dir/bus"
dbus-daemon --session --nofork --print-address=4 >/dev/null 2>&1 &
pids+=($!)
exec 4>&-
wait_for 10 test -s "$dir/bus" || { echo "private-desktop: dbus-daemon did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$dir/bus")"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
wait_for 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
  { echo "private-desktop: the accessibility bus did not start" >&2; exit 1; }
/usr/libexec/at-spi2-registryd >/dev/null 2>&1 &
pids+=($!)
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
export GNOME_ACCESSIBILITY=1 ACCESSIBILITY_ENABLED=1
# As Debian's X session sets it: GTK 2 programs such as GIMP join the accessibility bus only
# with these modules; Qt programs only when asked.
export GTK_MODULES="gail:atk-bridge" QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset NO_AT_BRIDGE

# The applications' material: a text file, a page, a browser profile that asks nothing at start.
mkdir -p "$dir/Documents" "$dir/site" "$dir/firefox" "$dir/mousepad-config/glib-2.0/settings"
notes="$dir/Documents/notes.txt"
[ -e "$notes" ] || printf 'Things to do today\n- read the report\n- answer the mail\n' >"$notes"
page="$dir/site/index.html"
cat >"$page" <<'HTML'
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Tavrin Demo Page</title></head>
<body><h1>Tavrin Demo Page</h1><p>A local page the private desktop shows in Firefox.</p></body></html>
HTML
cat >"$dir/firefox/user.js" <<'JS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.enabled", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("accessibility.force_disabled", -1);
JS
# Mousepad names the whole path in its title (settings of its own, in a key file).
printf '[org/xfce/mousepad/preferences/window]\npath-in-title=true\n' \
  >"$dir/mousepad-config/glib-2.0/settings/keyfile"

# The page comes from a small web server on the loopback address, as a site would.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir/site" >"$dir/http.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q " port " "$dir/http.log" || { echo "private-desktop: the page's web server did not start" >&2; exit 1; }
page_url="http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$dir/http.log" | head -n 1)/"

xterm -title "Terminal" -e sh -c 'echo "A terminal on the private desktop."; exec sleep 1000000' &
pids+=($!)
XDG_CONFIG_HOME="$dir/mousepad-config" GSETTINGS_BACKEND=keyfile mousepad "$notes" >/dev/null 2>&1 &
pids+=($!)
firefox-esr --no-remote --profile "$dir/firefox" "$page_url" >/dev/null 2>&1 &
pids+=($!)

# The applications' windows, in the order they take turns.
window_of() { # class: the last visible window of that class
  xdotool search --onlyvisible --class "$1" 2>/dev/null | tail -n 1
}
classes=(xterm mousepad firefox)
windows=()
for class in "${classes[@]}"; do
  wait_for 60 sh -c "xdotool search --onlyvisible --class $class | grep -q ." ||
    { echo "private-desktop: no $class window appeared" >&2; exit 1; }
  windows+=("$(window_of "$class")")
done
# Firefox settles on its page's title once the page is shown.
wait_for 30 sh -c "xdotool search --onlyvisible --name 'Tavrin Demo Page' | grep -q ." || true
windows[2]="$(window_of firefox)"
xdotool windowactivate --sync "${windows[0]}" >/dev/null 2>&1 || true

{
  echo "export DISPLAY='$DISPLAY'"
  echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
  echo "export GNOME_ACCESSIBILITY=1"
  echo "export GTK_MODULES='$GTK_MODULES'"
  echo "export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"
  echo "export TAVRIN_DEMO_FILE='$notes'"
  echo "export TAVRIN_DEMO_PAGE='$page_url'"
  echo "unset WAYLAND_DISPLAY"
  echo "# ready"
} >"$env_file.new"
mv "$env_file.new" "$env_file"

round=0
while [ "$rounds" = 0 ] || [ "$round" -lt "$rounds" ]; do
  for i in "${!windows[@]}"; do
    # A window that was closed is looked up again.
    xdotool windowactivate --sync "${windows[$i]}" >/dev/null 2>&1 ||
      { windows[$i]="$(window_of "${classes[$i]}")"; xdotool windowactivate "${windows[$i]}" >/dev/null 2>&1 || true; }
    # Pointer movement is input: it ends an idle period, as a person coming back does.
    xdotool mousemove --window "${windows[$i]}" 40 40 mousemove_relative 5 5 >/dev/null 2>&1 || true
    pause "$turn"
  done
  pause "$idle"
  round=$((round + 1))
done
while true; do pause 3600; done
