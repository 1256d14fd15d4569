#!/usr/bin/env python3
"""CPU of the whole system as a user runs it, and how soon focus changes are recorded.

    bench/shell/whole-system-cpu.py [--phase SECONDS] [--seed N] [BUILD_FOLDER]

On the private desktop of scripts/private-desktop.sh (Xvfb, openbox, the accessibility bus, xterm,
Mousepad and Firefox ESR), with trayer as the tray, it runs the staged tavrin-x and a Dunmere of its
own on a free loopback port (the client's server address points there, so the client polls it as it
polls its own), and drives the desktop through three phases of --phase seconds each (default 60):

  steady  a switch to the next application every 10 s
  fast    stays of 0.3 to 2.5 s (every fourth exactly 0.3 s)
  idle    nothing happens

For each phase it prints the CPU time per second of wall time of the client and of Dunmere (all
their threads, from /proc/PID/task/*/schedstat), and for the focus changes of the first two phases
(as an X client sees _NET_ACTIVE_WINDOW change, through `xprop -spy`) how many got their get-focus
event in Dunmere and how long after the change that event's timestamp lies (median, 90th
percentile, most). At the end: the client's resident and proportional memory. With --threads, also the client's CPU
and wake-ups (times a thread got the CPU, from schedstat) per second for each of its
threads and phases. Figures only: nothing here passes or fails.

Needs xdotool, xprop, stdbuf, trayer (optional) and what scripts/private-desktop.sh needs.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLASSES = ["xterm", "mousepad", "firefox"]
SHORT_STAY = 0.3


def wait_for(what, seconds, check, interval=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(interval)
    sys.exit(f"whole-system-cpu: {what} did not come within {seconds} s")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def task_times(pid):
    """On-CPU nanoseconds of every thread of `pid`, by thread id."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return times
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                times[tid] = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
            pass
    return times


def cpu_ms_between(before, after):
    return sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e6


def thread_counters(pid):
    """By thread id: its name, on-CPU nanoseconds and how often it was switched out (it waited)."""
    counters = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return counters
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                fields = f.read().split()
            counters[tid] = (name, int(fields[0]), int(fields[2]))
        except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
            pass
    return counters


def per_thread(before, after, span):
    """(name, CPU ms/s, wake-ups/s) of each thread name, dearest first."""
    totals = {}
    for tid, (name, ns, switches) in after.items():
        _, ns0, switches0 = before.get(tid, (name, 0, 0))
        cpu, wakeups = totals.get(name, (0.0, 0.0))
        totals[name] = (cpu + (ns - ns0) / 1e6 / span, wakeups + (switches - switches0) / span)
    return sorted(((name, cpu, w) for name, (cpu, w) in totals.items()), key=lambda t: -t[1])


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("Rss:", "Pss:"):
                values[parts[0][:-1]] = int(parts[1]) / 1024
    return values


class ActiveWindowSpy:
    """The moments _NET_ACTIVE_WINDOW changes, as another X client hears of them."""

    def __init__(self, env):
        self.changes = []
        self.process = subprocess.Popen(["stdbuf", "-oL", "xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"],
                                        env=env, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            at = time.time()
            word = line.strip().split()[-1]
            try:
                self.changes.append((at, int(word, 16)))
            except ValueError:
                pass

    def stop(self):
        self.process.terminate()
        self.process.wait()


def start_desktop(work):
    env_file = os.path.join(work, "env")
    desktop = subprocess.Popen(
        [os.path.join(ROOT, "scripts", "private-desktop.sh"), "--env", env_file, "--dir",
         os.path.join(work, "desktop"), "--turn", "100000", "--idle", "1"],
        stdout=open(os.path.join(work, "desktop.log"), "w"), stderr=subprocess.STDOUT, start_new_session=True)

    def ready():
        if desktop.poll() is not None:
            sys.exit("whole-system-cpu: the private desktop did not start:\n" +
                     open(os.path.join(work, "desktop.log")).read())
        return os.path.exists(env_file) and "# ready" in open(env_file).read()

    wait_for("the private desktop", 120, ready)
    env = dict(os.environ)
    env.pop("WAYLAND_DISPLAY", None)
    for line in open(env_file):
        if line.startswith("export "):
            name, _, value = line[len("export "):].strip().partition("=")
            env[name] = value.strip("'")
    return desktop, env


def windows_of(env):
    ids = []
    for cls in CLASSES:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", cls], env=env,
                             capture_output=True, text=True).stdout.split()
        if not out:
            sys.exit(f"whole-system-cpu: no {cls} window")
        ids.append(int(out[-1]))
    return ids


def activate(env, window):
    subprocess.run(["xdotool", "windowactivate", str(window)], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def run_phases(env, windows, phase, seed, pids):
    """Runs the three phases; returns [(name, start, end, cpu ms by process)] and the fast phase's stays."""
    results = []
    stays = []
    rng = random.Random(seed)
    current = 0

    def measure(name, body):
        before = {name: task_times(pid) for name, pid in pids.items()}
        threads_before = thread_counters(pids["client"])
        start = time.time()
        body()
        end = time.time()
        after = {name: task_times(pid) for name, pid in pids.items()}
        threads = per_thread(threads_before, thread_counters(pids["client"]), end - start)
        results.append((name, start, end, {p: cpu_ms_between(before[p], after[p]) for p in pids}, threads))

    def steady():
        nonlocal current
        begin = time.monotonic()
        for i in range(int(phase // 10)):
            current = (current + 1) % len(windows)
            activate(env, windows[current])
            time.sleep(max(0.0, begin + (i + 1) * 10 - time.monotonic()))

    def fast():
        nonlocal current
        begin = time.monotonic()
        n = 0
        while time.monotonic() - begin < phase - 2.5:
            stay = SHORT_STAY if n % 4 == 3 else rng.uniform(SHORT_STAY, 2.5)
            current = (current + 1) % len(windows)
            activate(env, windows[current])
            stays.append(stay)
            n += 1
            time.sleep(stay)
        # The last stay ends with the phase.
        time.sleep(max(0.0, begin + phase - time.monotonic()))

    measure("steady", steady)
    measure("fast", fast)
    measure("idle", lambda: time.sleep(phase))
    return results, stays


def get_focus_events(database):
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    rows = connection.execute(
        "SELECT ts_ms, application FROM events WHERE type = 'applicationDidGetFocus' ORDER BY ts_ms").fetchall()
    connection.close()
    return [(ts / 1000.0, application) for ts, application in rows]


def focus_changes(changes, start, end):
    """The moments a window came to the front between `start` and `end`: openbox sets None between
    two windows, and xprop may print the same window twice."""
    seen = []
    for t, w in changes:
        if not (start - 0.05 <= t <= end + 0.5) or w == 0:
            continue
        if not seen or seen[-1][1] != w:
            seen.append((t, w))
    return seen


def analyse(changes, events, phases):
    """Matches each focus change of the steady and fast phases with its get-focus event."""
    start, end = phases[0][1], phases[1][2]
    seen = focus_changes(changes, start, end)
    # A change told just before the event was stamped may reach xprop a little later than the
    # client: events up to this much before the change count as its own.
    slack = 0.05
    following = [seen[i + 1][0] if i + 1 < len(seen) else end for i in range(len(seen))]
    # Which application each window is: the first event in each stay of 1.5 s or more.
    votes = {}
    for (t, w), until in zip(seen, following):
        first = next((e for e in events if e[0] >= t - slack), None)
        if until - t >= 1.5 and first and first[0] < until:
            votes.setdefault(w, []).append(first[1])
    names = {w: max(set(v), key=v.count) for w, v in votes.items()}
    delays = []
    recorded = 0
    short_total = 0
    recorded_short = 0
    for (t, w), until in zip(seen, following):
        match = next((e for e in events if t - slack <= e[0] <= until + slack and e[1] == names.get(w)), None)
        if match:
            recorded += 1
            delays.append(match[0] - t)
        if t >= phases[1][1] and until - t < SHORT_STAY + 0.1:
            short_total += 1
            recorded_short += bool(match)
    return seen, names, delays, recorded, recorded_short, short_total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--phase", type=float, default=60)
    parser.add_argument("--seed", type=int, default=27)
    parser.add_argument("--threads", action="store_true",
                        help="also the client's CPU and wake-ups per second by thread, for each phase")
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    stage = os.path.join(os.path.abspath(args.build), "stage")
    client_binary = os.path.join(stage, "bin", "tavrin-x")
    dunmere_binary = os.path.join(stage, "lib", "orvella", "Orvella", "Dunmere", "dunmere")
    for path in (client_binary, dunmere_binary):
        if not os.access(path, os.X_OK):
            sys.exit(f"whole-system-cpu: {path} is missing (build the program first)")

    work = tempfile.mkdtemp(prefix="whole-system-cpu.")
    started = []
    desktop = None
    try:
        desktop, env = start_desktop(work)
        for name in ("config", "state", "data", "runtime"):
            os.makedirs(os.path.join(work, name), mode=0o700)
        env.update(XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        if shutil.which("trayer"):
            started.append(subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                 "--SetDockType", "true", "--transparent", "false"], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL))

        port = free_port()
        dunmere = subprocess.Popen([dunmere_binary], env=dict(env, DUNMERE_PORT=str(port)), stdin=subprocess.PIPE,
                                   stdout=open(os.path.join(work, "dunmere.log"), "w"), stderr=subprocess.STDOUT)
        started.append(dunmere)
        wait_for("Dunmere", 30, lambda: port_open(port))

        os.makedirs(os.path.join(work, "config", "tavrin-x"))
        with open(os.path.join(work, "config", "tavrin-x", "defaults.plist"), "w") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>firstStart</key><true/><key>isBlacklist</key><true/>
<key>shouldRecordScreenshots</key><true/><key>screenshotQuality</key><integer>1</integer>
<key>ServerAddress</key><string>http://127.0.0.1:{port}</string></dict></plist>
""")
        client_log = os.path.join(work, "client.log")
        client = subprocess.Popen([client_binary], env=env, stdout=open(client_log, "w"), stderr=subprocess.STDOUT,
                                  start_new_session=True)
        started.append(client)
        wait_for("the client", 60, lambda: "Tavrin X started." in open(client_log, errors="replace").read())
        windows = windows_of(env)
        activate(env, windows[0])
        # Let the applications and the client settle (Firefox joins the accessibility bus late).
        time.sleep(15)

        spy = ActiveWindowSpy(env)
        time.sleep(0.5)
        phases, _ = run_phases(env, windows, args.phase, args.seed, {"client": client.pid, "dunmere": dunmere.pid})
        spy.stop()
        mem = memory(client.pid)

        # The client hands over what it holds, then Dunmere closes and its database can be read.
        client.send_signal(signal.SIGINT)
        try:
            client.wait(30)
        except subprocess.TimeoutExpired:
            client.kill()
        dunmere.stdin.write(b"close\n")
        dunmere.stdin.close()
        dunmere.wait(30)
        database = os.path.join(work, "data", "orvella", "dunmere", "dunmere.sqlite")
        events = get_focus_events(database)

        print(f"build: {os.path.abspath(args.build)}; phases of {args.phase:.0f} s")
        print(f"{'phase':8} {'client ms/s':>12} {'Dunmere ms/s':>13} {'both ms/s':>10}")
        for name, start, end, cpu, _ in phases:
            span = end - start
            c, d = cpu["client"] / span, cpu["dunmere"] / span
            print(f"{name:8} {c:12.2f} {d:13.2f} {c + d:10.2f}")
        if args.threads:
            print("client threads: CPU ms/s, wake-ups/s")
            for name, _, _, _, threads in phases:
                print(f"  {name}: " + "; ".join(f"{t} {cpu:.2f}, {w:.1f}" for t, cpu, w in threads if cpu >= 0.005 or w >= 0.05))
        seen, names, delays, recorded, recorded_short, short_total = analyse(spy.changes, events, phases)
        print(f"applications by window: {', '.join(sorted(set(names.values())))}")
        print(f"focus changes (steady and fast phases): {len(seen)} seen, {recorded} recorded")
        if delays:
            ordered = sorted(delays)
            p90 = ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]
            print(f"detection delay: median {statistics.median(ordered) * 1000:.0f} ms, 90th percentile "
                  f"{p90 * 1000:.0f} ms, most {ordered[-1] * 1000:.0f} ms")
        print(f"stays of {SHORT_STAY} s recorded: {recorded_short} of {short_total}")
        print(f"client memory at the end: RSS {mem.get('Rss', 0):.1f} MB, PSS {mem.get('Pss', 0):.1f} MB")
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.kill()
        if desktop and desktop.poll() is None:
            os.killpg(desktop.pid, signal.SIGTERM)
            try:
                desktop.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(desktop.pid, signal.SIGKILL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
