#!/usr/bin/env bash
# What the focus sensor's look-ups cost with accessibility on, on a private desktop
# (scripts/private-desktop.sh: Xvfb, openbox, the accessibility bus, xterm, Mousepad with a file,
# Firefox ESR with a local page) plus a small Qt 6 editor (build/bench-apps/qt_notepad) and those of
# the README's table of applications that are installed, each with a document: LibreOffice Calc
# and Writer, gedit, GNOME Text Editor, KWrite, Kate, Geany, Emacs, vim in an xterm, Okular,
# Evince, GIMP, Inkscape, Thunderbird and Chromium. The staged tavrin-x runs against a recording
# server on loopback (screenshots off). For each application in turn:
#   tavrin-x is started and the application brought to the front; after 12 s to settle (its
#   get-focus event; GTK stops blinking the cursor after 10 s without input), the CPU of tavrin-x
#   and of the application (all its processes and threads) is read over --seconds seconds with
#   the client running, in which every tick is an unchanged one, and as long with the client
#   stopped (SIGSTOP), in turns.
# Printed per application: the client's CPU per tick, of the focus sensor's thread ("Focus Sensor
# Queue", where ticks run) and of the whole process (main loop, idle checks, polls included); the
# CPU the application spends per second with and without the client, and the difference, which
# is what it spends because of us; its memory (resident set of all its processes, the mean of the
# readings at the end of each turn) with and without the client; then the address or document of
# the last get-focus event, to show the look-up worked. Then what one address look-up costs each
# browser (build/bench-apps/atspi_lookup_cost).
# Figures only: nothing here passes or fails.
# Then LibreOffice Calc with a sheet of 10,000 filled cells in front, --calc-seconds with the
# client running and as long without: Calc's CPU per second and its memory at start and end.
#   bench/shell/atspi-cost.sh [--seconds N] [--rounds N] [--calc-seconds N] [--only TEXT] [build folder]
#   (default 20 s, 1 round, 60 s; --only: just the applications whose label contains TEXT, and
#   --calc-seconds 0 leaves out the long Calc run)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds=20
rounds=1
calc_seconds=60
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --calc-seconds) calc_seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    *) break ;;
  esac
done
build="${1:-$root/build}"
client_bin="$build/stage/bin/tavrin-x"
notepad_bin="$build/bench-apps/qt_notepad"
lookup_bin="$build/bench-apps/atspi_lookup_cost"
for f in "$client_bin" "$notepad_bin" "$lookup_bin"; do
  [ -x "$f" ] || { echo "atspi-cost: $f is missing (build tr_program, qt_notepad and atspi_lookup_cost)" >&2; exit 1; }
done
# shellcheck source=private-display.sh
source "$root/bench/shell/private-display.sh"

# The desktop, its schedule parked: the applications change places only when this script says so.
setsid "$root/scripts/private-desktop.sh" --env "$work/env" --dir "$work/desktop" --turn 1000000 \
  >"$work/desktop.log" 2>&1 &
desktop=$!
stop_desktop() {
  [ -z "${client:-}" ] || kill -KILL "$client" 2>/dev/null || true
  kill -TERM -- "-$desktop" 2>/dev/null || true
  wait "$desktop" 2>/dev/null || true
}
trap 'stop_desktop; cleanup' EXIT
for _ in $(seq 1200); do
  grep -qx '# ready' "$work/env" 2>/dev/null && break
  kill -0 "$desktop" 2>/dev/null || { cat "$work/desktop.log" >&2; exit 1; }
  sleep 0.1
done
# shellcheck disable=SC1091
. "$work/env"
export ACCESSIBILITY_ENABLED=1

window_of() { # class or, failing that, title
  { xdotool search --onlyvisible --class "$1" || xdotool search --onlyvisible --name "$1"; } 2>/dev/null | tail -n 1 || true
}

notes2="$work/desktop/Documents/qt-notes.txt"
printf 'Qt notes\n%.0s' $(seq 200) >"$notes2"
"$notepad_bin" "$notes2" >/dev/null 2>&1 &
notepad=$!
pids+=($notepad)
for _ in $(seq 300); do
  [ -n "$(window_of "Qt Notepad")" ] && break
  sleep 0.1
done

# The applications of scripts/deps/test/documents.list that are installed, each with a document:
# the office suite with a sheet of 10,000 filled cells, editors and viewers of other toolkits
# (GTK 3 and 4, Qt 5), and Chromium.
docs="$work/desktop/Documents"
python3 -c 'import csv, sys
w = csv.writer(open(sys.argv[1], "w"))
for r in range(1000): w.writerow([r * 10 + c for c in range(10)])' "$docs/sheet.csv"
extra_names=() extra_labels=()
launch() { # label, window class, command...
  local label="$1" class="$2"
  shift 2
  case "$label" in *"$only"*) ;; *) return 0 ;; esac
  command -v "$1" >/dev/null || return 0
  "$@" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do [ -n "$(window_of "$class")" ] && break; sleep 0.1; done
  [ -n "$(window_of "$class")" ] || { echo "atspi-cost: $label did not show a window" >&2; return 0; }
  extra_names+=("$class") extra_labels+=("$label")
}
if command -v soffice >/dev/null; then
  soffice -env:UserInstallation="file://$work/lo-convert" --headless --convert-to ods --outdir "$docs" \
    "$docs/sheet.csv" >/dev/null 2>&1 || true
  soffice --convert-to pdf --headless -env:UserInstallation="file://$work/lo-convert" --outdir "$docs" \
    "$notes2" >/dev/null 2>&1 || true
  soffice --convert-to odt --headless -env:UserInstallation="file://$work/lo-convert" --outdir "$docs" \
    "$notes2" >/dev/null 2>&1 || true
  # Both in one office process: its cost with either in front is the process's.
  launch "LibreOffice Calc" libreoffice-calc soffice -env:UserInstallation="file://$work/lo" --norestore \
    --nologo "$docs/sheet.ods"
  [ -f "$docs/qt-notes.odt" ] && launch "LibreOffice Writer" libreoffice-writer soffice \
    -env:UserInstallation="file://$work/lo" --norestore --nologo "$docs/qt-notes.odt"
fi
# An image and a drawing for GIMP and Inkscape.
python3 -c 'import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + b"\xcc\x22\x22" * 64 for _ in range(64))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))' "$docs/red.png"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="40" height="40" fill="red"/></svg>\n' \
  >"$docs/shape.svg"
launch "gedit (GTK 3)" gedit gedit "$notes2"
launch "Text Editor (GTK 4)" gnome-text-editor gnome-text-editor --standalone "$notes2"
launch "KWrite (Qt 5)" kwrite kwrite "$notes2"
launch "Kate (Qt 5)" kate kate --new "$notes2"
launch "Geany (GTK 3)" Geany geany --new-instance "$notes2"
launch "Emacs (GTK 3)" Emacs emacs -Q "$notes2"
launch "vim in an xterm" VimTerm xterm -class VimTerm -e vim -N -u NONE -c 'set title' "$notes2"
[ -f "$docs/qt-notes.pdf" ] && launch "Okular (Qt 5)" okular okular "$docs/qt-notes.pdf"
[ -f "$docs/qt-notes.pdf" ] && launch "Evince (GTK 3)" evince evince "$docs/qt-notes.pdf"
launch "GIMP (GTK 2)" gimp gimp --no-splash --no-data --no-fonts "$docs/red.png"
launch "Inkscape (GTK 3)" inkscape inkscape "$docs/shape.svg"
mkdir -p "$work/thunderbird"
launch "Thunderbird (mail)" thunderbird thunderbird --no-remote --profile "$work/thunderbird"
launch "Chromium (browser)" chromium sh -c \
  ". '$root/packaging/chromium/tavrin-x' && exec chromium \$CHROMIUM_FLAGS --no-sandbox --no-first-run \
   --user-data-dir='$work/chromium' --password-store=basic --disable-gpu '$TAVRIN_DEMO_PAGE'"

# The recording server: 200 for everything; each event's application, address or document and
# title go to a file, one line each.
cat >"$work/server.py" <<'PY'
import base64, json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
log = open(sys.argv[1], "a", buffering=1)
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def answer(self, body=b"{}"):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self): self.answer(b"[]")
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        try:
            event = json.loads(base64.b64decode(json.loads(data)["data"]))
            log.write("%s\t%s\t%s\t%s\n" % (self.path.rsplit("/", 1)[-1], event.get("processname", ""),
                                              event.get("path", ""), event.get("windowtitle", "")))
        except Exception as e:
            log.write("unreadable\t%s\t%r\n" % (self.path, e))
        self.answer()
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 -u "$work/server.py" "$work/events.tsv" >"$work/port" 2>/dev/null &
pids+=($!)
disown "$!" # killed at the end without a word
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(head -n 1 "$work/port")"

export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
mkdir -p "$XDG_CONFIG_HOME/tavrin-x"
cat >"$XDG_CONFIG_HOME/tavrin-x/defaults.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>firstStart</key><true/><key>isBlacklist</key><true/>
<key>ServerAddress</key><string>http://127.0.0.1:$port</string>
<key>shouldRecordScreenshots</key><false/></dict></plist>
PLIST

# CPU nanoseconds of every thread of the processes given and of their descendants.
tree_pids() {
  local all="$*" added=1 p
  while [ "$added" = 1 ]; do
    added=0
    for p in $(ps -e -o pid=,ppid= | awk -v list=" $all " 'index(list, " " $2 " ") && !index(list, " " $1 " ") { print $1 }'); do
      all="$all $p"; added=1
    done
  done
  echo "$all"
}
cpu_ns() {
  local p sum=0 t
  for p in "$@"; do
    for t in /proc/"$p"/task/*/schedstat; do
      [ -r "$t" ] && sum=$((sum + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0)))
    done
  done
  echo "$sum"
}
# The same for an application: the processes it runs at the time of asking (browsers and mail start
# and end helpers and threads all the time), each by its process CPU clock (which keeps the time of
# threads that ended), with what its finished children spent (cutime and cstime), so that a helper
# ending between two readings loses little.
app_cpu_ns() {
  # shellcheck disable=SC2046
  python3 -c 'import os, sys, time
total = 0
tick = 1e9 / os.sysconf("SC_CLK_TCK")
for pid in map(int, sys.argv[1:]):
    try:
        total += time.clock_gettime_ns(((~pid) << 3) | 2)  # the process CPU clock of pid
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        total += int((int(fields[13]) + int(fields[14])) * tick)
    except OSError:
        pass
print(total)' $(tree_pids "$1")
}
# The same for the client's thread of that name (the first 15 characters of its queue's label).
thread_cpu_ns() {
  local t
  for t in /proc/"$1"/task/*; do
    if [ "$(cat "$t/comm" 2>/dev/null)" = "$2" ]; then cut -d' ' -f1 "$t/schedstat"; return; fi
  done
  echo 0
}
pid_of_window() { xdotool getwindowpid "$1" 2>/dev/null; }
# Resident set in kB of the processes given, together.
rss_kb() {
  local p sum=0 kb
  for p in "$@"; do
    kb="$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null || true)"
    sum=$((sum + ${kb:-0}))
  done
  echo "$sum"
}

start_client() {
  : >"$work/client.log"
  setsid "$client_bin" >"$work/client.log" 2>&1 &
  client=$!
  for _ in $(seq 200); do grep -q "Tavrin X started." "$work/client.log" 2>/dev/null && break; sleep 0.05; done
}
stop_client() {
  kill -TERM "$client" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  client=""
}

names=(xterm mousepad firefox "Qt Notepad" "${extra_names[@]}")
labels=("xterm (terminal)" "Mousepad (GTK editor)" "Firefox ESR (browser)" "Qt 6 editor" "${extra_labels[@]}")
printf '%-22s %11s %11s %11s %11s %11s %11s %11s  %s\n' "in front" "tick ms" "client ms/s" "app with" \
  "app without" "app by us" "RSS with" "RSS without" "last get-focus address or document"
printf '%-22s %11s %11s %11s %11s %11s %11s %11s\n' "" "" "" "ms/s" "ms/s" "ms/s" "kB" "kB"
for ((round = 0; round < rounds; round++)); do
  for i in "${!names[@]}"; do
    case "${labels[$i]}" in *"$only"*) ;; *) continue ;; esac
    window="$(window_of "${names[$i]}")"
    [ -n "$window" ] || { echo "atspi-cost: no ${names[$i]} window" >&2; continue; }
    app_pid="$(pid_of_window "$window")"
    start_client
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    sleep 12
    # With and without the client in turns (it is stopped with SIGSTOP), half the time each, in
    # the order with, without, without, with: what the application does on its own after coming
    # to the front (timers, a page's work) weighs on both sides alike.
    with_app=0 with_client=0 with_tick=0 with_ns=0 without_app=0 without_ns=0 with_rss=0 without_rss=0
    kill -0 "$client" 2>/dev/null || { echo "atspi-cost: tavrin-x stopped:" >&2; tail -n 20 "$work/client.log" >&2; exit 1; }
    for phase in with without without with; do
      if [ "$phase" = with ]; then kill -CONT "$client"; else kill -STOP "$client"; fi
      c0=$(cpu_ns "$client"); f0=$(thread_cpu_ns "$client" "Focus Sensor Qu"); a0=$(app_cpu_ns "$app_pid")
      t0=$(date +%s%N)
      sleep "$(awk -v s="$seconds" 'BEGIN { print s / 4 }')"
      c1=$(cpu_ns "$client"); f1=$(thread_cpu_ns "$client" "Focus Sensor Qu"); a1=$(app_cpu_ns "$app_pid")
      t1=$(date +%s%N)
      if [ "$phase" = with ]; then
        with_rss=$((with_rss + $(rss_kb $(tree_pids "$app_pid")) / 2))
        with_app=$((with_app + a1 - a0)) with_client=$((with_client + c1 - c0))
        with_tick=$((with_tick + f1 - f0)) with_ns=$((with_ns + t1 - t0))
      else
        without_rss=$((without_rss + $(rss_kb $(tree_pids "$app_pid")) / 2))
        without_app=$((without_app + a1 - a0)) without_ns=$((without_ns + t1 - t0))
      fi
    done
    stop_client
    last="$(awk -F'\t' '$1 == "applicationDidGetFocus" { doc = $3 } END { print doc }' "$work/events.tsv")"
    awk -v c="$with_client" -v f="$with_tick" -v a="$with_app" -v b="$without_app" -v tw="$with_ns" \
      -v tu="$without_ns" -v label="${labels[$i]}" -v last="$last" -v rw="$with_rss" -v ru="$without_rss" 'BEGIN {
        with = a / 1e6 / (tw / 1e9); without = b / 1e6 / (tu / 1e9)
        printf "%-22s %11.3f %11.3f %11.3f %11.3f %11.3f %11d %11d  %s\n", label, f / 1e6 / (tw / 1e9),
          c / 1e6 / (tw / 1e9), with, without, with - without, rw, ru, last }'
  done
done

# A browser's own work hides what one look-up costs it in the figures above: each browser is asked
# for its address 200 times in a row, the client stopped, and its CPU per look-up is printed (the
# client asks at most once a second, and while the title stays, after pauses of up to 16 s).
echo
for i in "${!names[@]}"; do
  case "${labels[$i]}" in *browser*) ;; *) continue ;; esac
  case "${labels[$i]}" in *"$only"*) ;; *) continue ;; esac
  window="$(window_of "${names[$i]}")"
  [ -n "$window" ] || continue
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  sleep 2
  printf '%-22s ' "${labels[$i]}"
  "$lookup_bin" "$(pid_of_window "$window")" 200
done

# LibreOffice Calc with its large sheet in front for --calc-seconds with the client running, then
# as long with it stopped: the CPU and memory (resident set) of soffice.bin in each.
[ "$calc_seconds" != 0 ] || exit 0
calc="$(window_of libreoffice-calc)"
[ -n "$calc" ] || exit 0
calc_pid="$(pid_of_window "$calc")"
echo
printf '%-34s %11s %14s %14s\n' "Calc, sheet of 10,000 cells" "CPU ms/s" "RSS start kB" "RSS end kB"
xdotool windowactivate --sync "$calc" >/dev/null 2>&1 || true
for phase in running stopped; do
  if [ "$phase" = running ]; then start_client; sleep 12; fi
  a0=$(cpu_ns "$calc_pid"); r0=$(rss_kb "$calc_pid"); t0=$(date +%s%N)
  sleep "$calc_seconds"
  a1=$(cpu_ns "$calc_pid"); r1=$(rss_kb "$calc_pid"); t1=$(date +%s%N)
  [ "$phase" = running ] && stop_client
  awk -v a=$((a1 - a0)) -v t=$((t1 - t0)) -v r0="$r0" -v r1="$r1" -v label="client $phase" \
    'BEGIN { printf "%-34s %11.3f %14d %14d\n", label, a / 1e6 / (t / 1e9), r0, r1 }'
done
