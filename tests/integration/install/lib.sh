# Shell helpers of the install tests (sourced): failing with a message, waiting for a condition,
# a private network namespace, a private X display with xterms, and Dunmere's address.

DUNMERE="http://127.0.0.1:8182"
started_pids=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Runs the calling script again in a network namespace of its own (private loopback), once.
# Dunmere listens on the fixed port 8182, so a test that runs the real program needs it free and
# needs other tests' clients not to reach it.
enter_private_network() {
  local script="$1"
  shift
  if [ -z "${TR_PRIVATE_NETWORK:-}" ]; then
    local flags=(-n)
    [ "$(id -u)" = 0 ] || flags=(-r -n)
    if unshare "${flags[@]}" true 2>/dev/null; then
      exec env TR_PRIVATE_NETWORK=1 unshare "${flags[@]}" bash "$script" "$@"
    fi
    echo "no network namespace can be made here: using the machine's loopback" >&2
    curl -s -o /dev/null "$DUNMERE/" && fail "port 8182 is in use by another program"
    return 0
  fi
  ip link set lo up || fail "cannot bring up the loopback interface in the private network"
}

# Stops everything started through these helpers, the last first.
stop_all() {
  local i
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do kill -TERM "${started_pids[$i]}" 2>/dev/null || true; done
  sleep 0.3
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do kill -KILL "${started_pids[$i]}" 2>/dev/null || true; done
}

# Xvfb on a free display, with openbox; exports DISPLAY.
start_display() {
  local displayfile
  displayfile="$(mktemp)"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$displayfile" >/dev/null 2>&1 &
  started_pids+=($!)
  wait_until 10 test -s "$displayfile" || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$displayfile")"
  rm -f "$displayfile"
  unset WAYLAND_DISPLAY
  openbox >/dev/null 2>&1 &
  started_pids+=($!)
  wait_until 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
}

# An xterm titled TITLE, up once its window is visible.
start_xterm() {
  xterm -title "$1" -e sleep 100000 >/dev/null 2>&1 &
  started_pids+=($!)
  wait_until 20 sh -c "xdotool search --onlyvisible --name '^$1\$' | grep -q ." || fail "xterm '$1' did not appear"
}

# Brings the window titled TITLE to the front, with a pointer movement (input, as a person makes).
activate() {
  local id
  id="$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)"
  xdotool windowactivate --sync "$id" mousemove --window "$id" 30 30 >/dev/null 2>&1 || fail "cannot activate '$1'"
  sleep 1.5
}

# The web app's day answer from an hour ago to an hour ahead.
day_url() {
  local now
  now="$(date +%s%3N)"
  echo "$DUNMERE/api/day?from=$((now - 3600000))&to=$((now + 3600000))"
}

# A session bus of its own with the accessibility bus and registry, accessibility switched on;
# exports DBUS_SESSION_BUS_ADDRESS.
start_accessibility() {
  local busfile
  busfile="$(mktemp)"
  dbus-daemon --session --nofork --print-address=3 3>"$busfile" >/dev/null 2>&1 &
  started_pids+=($!)
  wait_until 10 test -s "$busfile" || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$busfile")"
  rm -f "$busfile"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  started_pids+=($!)
  wait_until 10 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress ||
    fail "the accessibility bus did not start"
  /usr/libexec/at-spi2-registryd >/dev/null 2>&1 &
  started_pids+=($!)
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || fail "cannot switch accessibility on"
}
