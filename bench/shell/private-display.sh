# Sourced by the measuring scripts here: a work folder removed at exit with every process listed in
# `pids` (killed), and a private X display.
#   start_private_display     Xvfb (1280x800) on a free display, exported as DISPLAY

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_private_display() {
  exec 3> "$work/display"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$work/display")"
}
