#!/usr/bin/env bash
# Measures what a user meets on Ctrl-C: the staged tavrin-x runs with its real Dunmere on a
# private X display (Xvfb + openbox, two xterms taking turns in front) in its own process group,
# as a terminal job; then SIGINT goes to the whole group, as a terminal's Ctrl-C does.
# Prints the time until the client and the server have both exited, the events the server stored,
# and the events left in the journal for the next start.
#   bench/shell/quit-after-ctrl-c.sh [--server-gone|--server-hangs] [build folder]
# --server-gone kills Dunmere just before the Ctrl-C, --server-hangs stops it (SIGSTOP): the client
# still believes it reachable, and quitting must end all the same.
# Needs port 8182 free (the client starts its server only for the default address).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
mode=""
case "${1:-}" in --server-gone|--server-hangs) mode="$1"; shift ;; esac
build="${1:-$root/build}"
stage="$build/stage"
# shellcheck source=private-display.sh
source "$root/bench/shell/private-display.sh"
start_private_display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
xterm -title one -e sleep 600 &
pids+=($!)
xterm -title two -e sleep 600 &
pids+=($!)
sleep 1

export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
# A runtime folder of its own: the single-instance socket of a client already running elsewhere
# is not reached.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME"
# setsid: the client leads a process group of its own, like a job started from a shell.
setsid "$stage/bin/tavrin-x" >"$work/out.txt" 2>&1 &
client=$!
pids+=($client)
for _ in $(seq 200); do grep -q "Tavrin X started." "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
sleep 2
for title in one two one two; do
  xdotool search --name "^$title\$" windowactivate 2>/dev/null || true
  sleep 1.5
done

server_pid=$(pgrep -f "$stage/lib/orvella/Orvella/Dunmere/dunmere" || true)
case "$mode" in
  --server-gone) kill -KILL "$server_pid"; server_pid="" ;;
  --server-hangs) kill -STOP "$server_pid"; pids+=("$server_pid") ;;
esac
start=$(date +%s.%N)
kill -INT -- "-$client"
while kill -0 "$client" 2>/dev/null || { [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; }; do
  sleep 0.02
  if [ "$(echo "$(date +%s.%N) - $start > 60" | bc)" = 1 ]; then
    echo "still running 60 s after Ctrl-C"
    exit 1
  fi
done
end=$(date +%s.%N)
printf 'client and server ended %.2f s after Ctrl-C\n' "$(echo "$end - $start" | bc)"
db=$(find "$XDG_DATA_HOME" -name '*.sqlite*' -o -name '*.db' | grep -v -- '-wal\|-shm' | head -n 1)
if [ -n "$db" ]; then
  echo "events stored by the server: $(sqlite3 "$db" 'SELECT COUNT(*) FROM events')"
  echo "last stored: $(sqlite3 "$db" 'SELECT type FROM events ORDER BY id DESC LIMIT 1')"
fi
journal="$XDG_STATE_HOME/tavrin-x/events.journal"
echo "journal file: $(stat -c %s "$journal" 2>/dev/null || echo 0) bytes"
echo "log lines written: $(wc -l < "$XDG_STATE_HOME/tavrin-x/tavrin-x.log")"
