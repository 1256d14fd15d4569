#!/usr/bin/env bash
# Builds what Tavrin X needs to run (the client, Dunmere and the staged resources; no tests) and
# runs Tavrin X from the build tree, which stages the same layout an install has.
# On a desktop session it runs there. Without a display (DISPLAY and WAYLAND_DISPLAY unset) it
# starts a private desktop first (scripts/private-desktop.sh: Xvfb, openbox, accessibility, three
# applications taking turns in front) and runs Tavrin X and Dunmere on it. Ctrl-C stops it all;
# what was recorded stays in Dunmere's folder ($XDG_DATA_HOME/orvella/dunmere).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target tr_program
client="$root/build/stage/bin/tavrin-x"
web_app="http://127.0.0.1:8182/"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tavrin X starts on this desktop. Dunmere's web app: $web_app (the diary: $web_app?showobservations=1)"
  exec "$client" "$@"
fi

echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): starting a private desktop (Xvfb) with a terminal, Mousepad and Firefox taking turns in front."
# Another Dunmere on the port (a Tavrin X already running) would get the demo's events, and this
# client's own Dunmere could not start.
if (exec 3<>/dev/tcp/127.0.0.1/8182) 2>/dev/null; then
  echo "Port 8182 is in use (is Tavrin X or Dunmere already running?): stop that first; nothing was started." >&2
  exit 1
fi
work="$(mktemp -d -t tavrin-run.XXXXXX)"
# The desktop leads a process group of its own: a Ctrl-C reaches the client first, and the
# desktop stays up until the client has drained its events and closed Dunmere.
setsid "$root/scripts/private-desktop.sh" --env "$work/env" --dir "$work/desktop" >"$work/desktop.log" 2>&1 &
desktop=$!
stop_desktop() {
  kill -TERM -- "-$desktop" 2>/dev/null || true
  wait "$desktop" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_desktop EXIT
for _ in $(seq 900); do
  grep -qx '# ready' "$work/env" 2>/dev/null && break
  if ! kill -0 "$desktop" 2>/dev/null; then
    echo "The private desktop did not start:" >&2
    cat "$work/desktop.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -qx '# ready' "$work/env" 2>/dev/null || { echo "The private desktop did not come up within 90 s." >&2; exit 1; }
# shellcheck disable=SC1091
. "$work/env"

"$client" "$@" &
client_pid=$!
# Ctrl-C, SIGTERM or a closed terminal: the client quits as it does on a desktop (it drains its
# events and closes Dunmere), then the desktop goes.
trap 'kill -INT "$client_pid" 2>/dev/null || true' INT TERM HUP
echo "Tavrin X runs on the private desktop $DISPLAY. Watch the day fill up in Dunmere's web app: $web_app (Ctrl-C stops everything)"
status=0
while kill -0 "$client_pid" 2>/dev/null; do
  wait "$client_pid" && status=0 || status=$?
done
exit "$status"
