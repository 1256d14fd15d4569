#!/usr/bin/env python3
"""Time until the views that put a day right are shown with a year of data, in headless Chromium.

Starts the staged dunmere (its own temporary data folder, a free port, TZ=UTC) and stores a year
through the REST interface the client uses: every weekday of 2024 a working day of focus changes
(about 330 events: five applications taking turns, a lunch break) and two activities from the
tray on ten projects. Once the server is quiet, it opens in a fresh profile of Debian's headless
Chromium each time, several times, and prints per load the time from the start of the navigation
until the page's "dunmere:day-painted" mark (the frame after the view is in the page):
  - the Projects & data page (its projects, with their activities' count and time);
  - a day's timeline with an activity's details and its change form open;
and the server's answer time for the preview of deleting a whole application's year.
--screenshot STEM keeps screenshots of each view, light and dark (STEM-<view>-<look>.png).

  bench/server/corrections-first-paint.py [--build build] [--loads 5] [--screenshot STEM]
"""
import argparse
import base64
import http.client
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("first_paint", os.path.join(HERE, "webapp-first-paint.py"))
paint = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(paint)

YEAR_START_MS = 1704067200000  # 2024-01-01T00:00:00Z
DAY_MS = 86400000
PROJECTS = ["Acme Website", "Globex", "Initech", "Umbrella", "Hooli", "Stark", "Wayne", "Tyrell", "Cyberdyne", "Soylent"]
SHOWN_DAY = "2024-05-01"

# Waits for the page's mark (or 30 s), then the time it was set.
MEASURE = """
const done = arguments[arguments.length - 1];
const started = performance.now();
(function wait() {
  const painted = performance.getEntriesByName("dunmere:day-painted")[0];
  if (!painted && performance.now() - started < 30000) { setTimeout(wait, 20); return; }
  done({ shown: painted ? painted.startTime : null, elements: document.getElementsByTagName("*").length });
})();
"""

# The dark look, as the setting chooses it.
DARK = 'document.documentElement.dataset.theme = "dark"; return true;'



def year_events():
    """Focus changes every 90 s from 9:00 to 17:30 on weekdays, lunch 12:30-13:15 away."""
    events = []
    for d in range(366):
        day = YEAR_START_MS + d * DAY_MS
        if time.gmtime(day / 1000).tm_wday >= 5:
            continue
        at, i = day + 9 * 3600000, 0
        while at < day + 17 * 3600000 + 1800000:
            if at >= day + 12 * 3600000 + 1800000 and at < day + 13 * 3600000 + 900000:
                events.append(("userIdleStart", {"timestamp": paint.stamp(at), "idlesinceseconds": 0.0}, at, "Idle Sensor"))
                at = day + 13 * 3600000 + 900000
                events.append(("userIdleEnd", {"timestamp": paint.stamp(at), "idlesinceseconds": 0.0}, at, "Idle Sensor"))
            app, path, title = paint.APPS[i % len(paint.APPS)]
            n = (i * 7 + d) % 40
            events.append(("applicationDidGetFocus", {
                "timestamp": paint.stamp(at), "path": path % n if path else "", "processid": "4000",
                "processname": app, "windowtitle": title % n, "screenshot": None, "runtimeid": "",
                "windowhandle": ""}, at, app))
            at += 90000
            i += 1
        events.append(("applicationDidLoseFocus", dict(events[-1][1], timestamp=paint.stamp(at)), at, events[-1][3]))
    return events


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request(method, path, json.dumps(body) if body is not None else None,
                 {"Content-Type": "application/json", "charset": "UTF-8"})
    answer = conn.getresponse()
    data = answer.read()
    conn.close()
    if answer.status not in (200, 201):
        raise SystemExit("%s %s: %d %s" % (method, path, answer.status, data[:300]))
    return json.loads(data)


def store_activities(port):
    ids = [request(port, "POST", "/mirror/RMProjects", {"name": name, "color": "#4a7fd0"})["id"] for name in PROJECTS]
    count = 0
    for d in range(366):
        day = YEAR_START_MS + d * DAY_MS
        if time.gmtime(day / 1000).tm_wday >= 5:
            continue
        for start, end in ((9.5, 11), (14, 15.5)):
            request(port, "POST", "/mirror/RMActivities", {
                "activity": "Work %d" % (count % 7), "start_date": paint.stamp(day + int(start * 3600000)),
                "end_date": paint.stamp(day + int(end * 3600000)), "id": "", "project": ids[count % len(ids)]})
            count += 1
    return count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    dunmere = os.path.join(args.build, "stage", "lib", "orvella", "Orvella", "Dunmere", "dunmere")
    for program in (dunmere, paint.CHROMIUM, paint.CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            raise SystemExit("missing %s (build dunmere; chromium and chromium-driver from apt)" % program)
    folder = tempfile.mkdtemp(prefix="dunmere-corrections-")
    port, driver_port = paint.free_port(), paint.free_port()
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), DUNMERE_PORT=str(port), TZ="UTC")
    server = subprocess.Popen([dunmere], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    chromedriver = None
    try:
        paint.wait_for("http://127.0.0.1:%d/Resources/Images/btn_first_highlighted.png" % port, 400)
        began = time.monotonic()
        events = year_events()
        paint.post_all(port, events)
        activities = store_activities(port)
        print("stored %d events and %d activities of 2024 in %.1f s" % (len(events), activities, time.monotonic() - began))
        # A report of the year makes the server keep every day's aggregates, as months of use would.
        request(port, "GET", "/api/report?from=2024-01-01&to=2024-12-31")
        paint.wait_until_idle(server.pid)

        began = time.monotonic()
        plan = request(port, "POST", "/api/erase/preview", {"application": "Thunderbird"})
        print("preview of deleting Thunderbird's year: %.0f ms (%d events on %d days)"
              % ((time.monotonic() - began) * 1000, plan["events"], len(plan["days"])))

        chromedriver = paint.start_chromedriver(driver_port)
        base = "http://127.0.0.1:%d" % port
        views = {
            "manage": (base + "/manage.html", "document.querySelector('input[name=erase-what][value=application]').click();"
                       "document.getElementById('erase-app').value = 'Thunderbird';"
                       "document.getElementById('erase-preview').click();"
                       "setTimeout(() => document.getElementById('erase-result').scrollIntoView({block: 'end'}), 500);"),
            "activity": (base + "/?day=" + SHOWN_DAY, "document.querySelector('#track-acts .seg').click();"
                         "document.getElementById('details').scrollIntoView({block: 'end'});"),
        }
        if args.screenshot:
            # A timer left running over lunch, the lunch answered as a break: the day view offers
            # to end the timer where the break began (looked at, not timed).
            project = request(port, "GET", "/api/projects")[0]["id"]
            day = YEAR_START_MS + 121 * DAY_MS  # 1 May 2024
            request(port, "POST", "/mirror/RMActivities", {"activity": "Forgotten", "id": "", "project": str(project),
                    "start_date": paint.stamp(day + 11 * 3600000 + 1800000), "end_date": paint.stamp(day + 13 * 3600000 + 1800000)})
            request(port, "POST", "/api/away", {"start": day + 12 * 3600000 + 1800000, "end": day + 13 * 3600000 + 900000, "project": None})
            views["break"] = (base + "/?day=" + SHOWN_DAY, "document.querySelector('#track-idle .seg.idle').click();"
                              "document.getElementById('details').scrollIntoView({block: 'end'});")
        for name, (url, then) in views.items():
            shown = []
            for load in range(args.loads):
                driver = paint.Driver(driver_port, os.path.join(folder, "profile-%s-%d" % (name, load)))
                try:
                    driver.do("POST", "/url", {"url": url})
                    figures = driver.script(MEASURE)
                    if figures["shown"] is None:
                        raise SystemExit("%s was not shown within 30 s" % name)
                    shown.append(figures["shown"])
                    if args.screenshot and load == args.loads - 1:
                        driver.do("POST", "/execute/sync", {"script": then, "args": []})
                        time.sleep(1.5)
                        for look in ("light", "dark"):
                            if look == "dark":
                                driver.do("POST", "/execute/sync", {"script": DARK, "args": []})
                            with open("%s-%s-%s.png" % (args.screenshot, name, look), "wb") as out:
                                out.write(base64.b64decode(driver.do("GET", "/screenshot")))
                finally:
                    driver.quit()
            print("%s view with a year of data shown after %.0f ms (median of %d loads, fresh profile each; %s)"
                  % (name, statistics.median(shown), len(shown), ", ".join("%.0f" % s for s in shown)))
    finally:
        paint.stop(server, chromedriver, folder, timeout=60)


if __name__ == "__main__":
    sys.exit(main())
