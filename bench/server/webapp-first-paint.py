#!/usr/bin/env python3
"""Time until Dunmere's web app shows a busy day, in headless Chromium.

Starts the staged dunmere (its own temporary data folder, a free port, TZ=UTC), stores a day of
N events (20,000 unless --events says otherwise) through the REST interface the client uses, then
opens the day in Debian's headless Chromium over chromedriver (fresh profile) several times and
prints, per load:
  - shown: from the start of the navigation until the day's timeline, tiles and totals are in the
    page and the frame after them has been drawn (the app's "dunmere:day-painted" mark);
  - data: the /api/day request from its start to its last byte, and its size;
  - the page's element count, and the longest script task after the data arrived (the page stays
    usable when no task blocks it for long).
--screenshot FILE keeps a screenshot of the last load, with a block selected, to look at, and one of
its timeline and tiles as first shown (FILE with "-timeline" before its extension).

  bench/server/webapp-first-paint.py [--build build | --dunmere PATH] [--events 20000] [--loads 5]
                                     [--screenshot F] [--verbose]
"""
import argparse
import base64
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

DAY = "2024-05-01"
DAY_START_MS = 1714521600000  # 2024-05-01T00:00:00Z
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stamp(ms):
    seconds, millis = divmod(ms, 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".%03dZ" % millis


def envelope(kind, payload, at, application):
    # As the client sends it: the payload pretty-printed and in Base64 under "data".
    data = base64.b64encode(json.dumps(payload, indent=2).encode()).decode()
    return json.dumps({"data": data, "deviceid": "bench-device", "userid": "bench-user",
                       "sensorid": "IdleSensor" if kind.startswith("userIdle") else "FocusSensor",
                       "timestamp": at, "type": kind, "application": application}, indent=2)


APPS = [("Firefox", "https://example.org/articles/%d", "An article about things, part %d"),
        ("Mousepad", "/home/me/notes/chapter-%d.txt", "chapter-%d.txt - Mousepad"),
        ("XTerm", "", "me@desk: ~/src/project-%d"),
        ("Thunderbird", "", "Inbox - message %d"),
        ("Chromium", "https://docs.example.com/page/%d", "Documentation page %d")]


def day_events(count):
    """`count` events over one day: focus changes (a lose and a get event each) every few seconds
    from 07:00, with an idle period every 500 changes."""
    events = []
    start = DAY_START_MS + 7 * 3600 * 1000
    step = (16 * 3600 * 1000) // max(1, count // 2)
    previous = None
    i = 0
    while len(events) < count:
        at = start + i * step
        if i % 500 == 250 and len(events) + 2 <= count:
            events.append(("userIdleStart", {"timestamp": stamp(at), "idlesinceseconds": 300.0}, at, ""))
            events.append(("userIdleEnd", {"timestamp": stamp(at + step // 2), "idlesinceseconds": 0.0},
                           at + step // 2, ""))
        else:
            app, path, title = APPS[i % len(APPS)]
            n = (i * 7) % 40
            payload = {"timestamp": stamp(at), "path": path % n if path else "", "processid": str(4000 + i % 5),
                       "processname": app, "windowtitle": title % n, "screenshot": None,
                       "runtimeid": "", "windowhandle": ""}
            if previous and len(events) + 2 <= count:
                lost = dict(previous[1], timestamp=stamp(at))
                events.append(("applicationDidLoseFocus", lost, at, previous[0]))
            events.append(("applicationDidGetFocus", payload, at, app))
            previous = (app, payload)
        i += 1
    return events[:count]


def post_all(port, events):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    for kind, payload, at, app in events:
        body = envelope(kind, payload, stamp(at), app)
        conn.request("POST", "/events/" + kind, body, {"Content-Type": "application/json", "charset": "UTF-8"})
        answer = conn.getresponse()
        answer.read()
        if answer.status not in (200, 201):
            raise SystemExit("event refused: %d" % answer.status)
    conn.close()


def wait_for(url, tries=400):
    """Until `url` answers (every 50 ms, at most `tries` times: 20 s unless told)."""
    for _ in range(tries):
        try:
            urllib.request.urlopen(url)
            return
        except OSError:
            time.sleep(0.05)


def start_chromedriver(port):
    driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % port], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=dict(os.environ, TZ="UTC"))
    wait_for("http://127.0.0.1:%d/status" % port, 200)
    return driver


def stop(server, chromedriver, folder, timeout=20):
    """Ends chromedriver, closes dunmere and removes its temporary folder."""
    if chromedriver:
        chromedriver.terminate()
        chromedriver.wait()
    server.stdin.write(b"close\n")
    server.stdin.flush()
    server.wait(timeout=timeout)
    shutil.rmtree(folder, ignore_errors=True)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wait_until_idle(pid):
    """Until the process used (almost) no CPU for two seconds in a row."""
    time.sleep(2.5)
    quiet = 0
    while quiet < 2:
        before = cpu_ticks(pid)
        time.sleep(1)
        quiet = quiet + 1 if cpu_ticks(pid) - before <= 1 else 0


def start_dunmere(dunmere, folder, port):
    """The dunmere at `dunmere` on `port` with its data in `folder` (TZ=UTC), once it answers."""
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), DUNMERE_PORT=str(port), TZ="UTC")
    server = subprocess.Popen([dunmere], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    wait_for("http://127.0.0.1:%d/Resources/Images/btn_first_highlighted.png" % port)
    return server


class Driver:
    def __init__(self, port, profile):
        self.base = "http://127.0.0.1:%d" % port
        caps = {"capabilities": {"alwaysMatch": {"goog:chromeOptions": {
            "binary": CHROMIUM,
            "args": ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--window-size=1400,1000", "--user-data-dir=" + profile]}}}}
        self.session = self.call("POST", "/session", caps)["sessionId"]
        self.do("POST", "/timeouts", {"script": 60000, "pageLoad": 60000})

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as answer:
                return json.loads(answer.read())["value"]
        except urllib.error.HTTPError as error:
            raise SystemExit("chromedriver %s %s: %s" % (method, path, error.read().decode()[:500]))

    def do(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def script(self, text):
        return self.do("POST", "/execute/async", {"script": text, "args": []})

    def quit(self):
        self.call("DELETE", "/session/" + self.session)


# Waits for the app's mark (or 30 s), then reports the load's figures.
MEASURE = """
const done = arguments[arguments.length - 1];
const started = performance.now();
(function wait() {
  const painted = performance.getEntriesByName("dunmere:day-painted")[0];
  if (!painted && performance.now() - started < 30000) { setTimeout(wait, 20); return; }
  const day = performance.getEntriesByType("resource").find((e) => e.name.includes("/api/day"));
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  done({
    shown: painted ? painted.startTime : null,
    firstContentfulPaint: paint ? paint.startTime : null,
    dataStart: day ? day.startTime : null,
    dataEnd: day ? day.responseEnd : null,
    dataTimes: day ? [day.connectStart, day.connectEnd, day.requestStart, day.responseStart, day.responseEnd].map(Math.round) : null,
    resources: performance.getEntriesByType("resource").map((e) => [e.name.replace(/^.*\//, ""), Math.round(e.startTime), Math.round(e.connectEnd), Math.round(e.requestStart), Math.round(e.responseStart), Math.round(e.responseEnd)]),
    dataBytes: day ? day.encodedBodySize : null,
    elements: document.getElementsByTagName("*").length,
    events: document.querySelector("#tiles .tile:nth-child(4) .value")?.textContent,
    marks: performance.getEntriesByType("mark").filter((e) => e.name.startsWith("dunmere:")).map((e) => [e.name.slice(8), Math.round(e.startTime)]),
    longest: (window.__longTasks || []).reduce((m, t) => Math.max(m, t), 0),
  });
})();
"""

# Records the long tasks of the page from now on (what blocks it after the data arrived is also
# measured by the render itself: see "shown" minus "data end").
LONG_TASKS = """
window.__longTasks = [];
new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push(e.duration); })
  .observe({ type: "longtask", buffered: true });
return true;
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--dunmere", help="the dunmere executable (default: the build's staged one)")
    parser.add_argument("--events", type=int, default=20000)
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--screenshot")
    parser.add_argument("--verbose", action="store_true", help="also each resource's timing")
    args = parser.parse_args()
    dunmere = args.dunmere or os.path.join(args.build, "stage", "lib", "orvella", "Orvella", "Dunmere", "dunmere")
    for program in (dunmere, CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            raise SystemExit("missing %s (build tr_program or dunmere; chromium and chromium-driver from apt)" % program)

    folder = tempfile.mkdtemp(prefix="dunmere-paint-")
    port, driver_port = free_port(), free_port()
    server = start_dunmere(dunmere, folder, port)
    chromedriver = None
    try:
        began = time.monotonic()
        post_all(port, day_events(args.events))
        print("stored %d events of %s in %.1f s" % (args.events, DAY, time.monotonic() - began))
        # The server builds the daily aggregates once it is quiet (the days from this one until
        # today); measure the page after that, as a user opening the day later would meet it.
        began = time.monotonic()
        wait_until_idle(server.pid)
        print("dunmere was busy building aggregates for %.1f s more" % (time.monotonic() - began))

        chromedriver = start_chromedriver(driver_port)
        shown = []
        for load in range(args.loads):
            profile = os.path.join(folder, "profile-%d" % load)  # a fresh profile every time
            driver = Driver(driver_port, profile)
            try:
                driver.do("POST", "/url", {"url": "http://127.0.0.1:%d/?day=%s" % (port, DAY)})
                driver.do("POST", "/execute/sync", {"script": LONG_TASKS, "args": []})
                figures = driver.script(MEASURE)
                if figures["shown"] is None:
                    raise SystemExit("the day was not shown within 30 s")
                shown.append(figures["shown"])
                print("load %d: shown after %.0f ms (first contentful paint %.0f ms; /api/day %.0f-%.0f ms, "
                      "%d KB); %d elements; events tile %s; longest task after load %.0f ms"
                      % (load + 1, figures["shown"], figures["firstContentfulPaint"] or -1,
                         figures["dataStart"] or -1, figures["dataEnd"] or -1, (figures["dataBytes"] or 0) // 1024,
                         figures["elements"], figures["events"], figures["longest"]))
                if args.verbose:
                    print("  /api/day connect, connected, request, first byte, last byte:", figures["dataTimes"])
                    print("  the app's marks [name, ms]:", figures["marks"])
                    print("  resources [name, start, connected, request, first byte, last byte]:", figures["resources"])
                if args.screenshot and load == args.loads - 1:
                    stem, extension = os.path.splitext(args.screenshot)
                    with open(stem + "-timeline" + (extension or ".png"), "wb") as out:
                        out.write(base64.b64decode(driver.do("GET", "/screenshot")))
                    # With a block of the documents' track selected, as a user would look at it.
                    driver.do("POST", "/execute/sync", {"script": "document.querySelector("
                              "'#track-docs .seg:nth-child(40)')?.click();"
                              "document.getElementById('details-body').scrollIntoView({block: 'end'});",
                              "args": []})
                    with open(args.screenshot, "wb") as out:
                        out.write(base64.b64decode(driver.do("GET", "/screenshot")))
            finally:
                driver.quit()
        print("day with %d events shown after %.0f ms (median of %d loads, fresh profile each)"
              % (args.events, statistics.median(shown), len(shown)))
    finally:
        stop(server, chromedriver, folder)


if __name__ == "__main__":
    sys.exit(main())
