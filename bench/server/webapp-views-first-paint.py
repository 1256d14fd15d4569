#!/usr/bin/env python3
"""Time until the settings page and the month's reports (its timesheet and entry list) are on the
screen, with a year of data, in headless Chromium.

Starts the staged dunmere (temporary data folder, free port, TZ=UTC), stores a year of working days
(2024: about 330 events each on weekdays, lunches away, rules and time assigned by hand) through
the client's REST interface, lets it build its daily aggregates, then opens each view several times
in a fresh profile and prints the time from the start of the navigation until the page's mark a
frame after it showed its data ("dunmere:settings-painted", "dunmere:reports-painted"), and on the
month's reports the time from opening its entry list until that is on the screen.

  bench/server/webapp-views-first-paint.py [--build build | --dunmere PATH] [--per-day 330] [--loads 5]
                                           [--screenshot-folder DIR]
"""
import argparse
import base64
import importlib.util
import json
import os
import statistics
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
# The day view's benchmark brings the server, the events and chromedriver.
_spec = importlib.util.spec_from_file_location("first_paint", os.path.join(HERE, "webapp-first-paint.py"))
first_paint = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(first_paint)

YEAR_START_MS = 1704067200000  # 2024-01-01T00:00:00Z
DAY_MS = 86400000
VIEWS = [("settings", "/settings.html", "dunmere:settings-painted"),
         ("reports, month of May (its timesheet)", "/reports.html?view=month&day=2024-05-15",
          "dunmere:reports-painted"),
         ("reports, year", "/reports.html?view=year&day=2024-05-15", "dunmere:reports-painted")]
# Opened on the month's reports: from the click to the list on the screen.
ENTRIES = """
const done = arguments[arguments.length - 1];
const clicked = performance.now();
document.querySelector("#ts-entries-box summary").click();
(function wait() {
  const painted = performance.getEntriesByName("dunmere:entries-painted")[0];
  if (!painted && performance.now() - clicked < 30000) { setTimeout(wait, 20); return; }
  done({ shown: painted ? painted.startTime - clicked : null, entries: document.querySelectorAll("#ts-entries tbody tr").length });
})();
"""

MEASURE = """
const [mark, done] = [arguments[0], arguments[arguments.length - 1]];
const started = performance.now();
(function wait() {
  const painted = performance.getEntriesByName(mark)[0];
  if (!painted && performance.now() - started < 30000) { setTimeout(wait, 20); return; }
  done({ shown: painted ? painted.startTime : null, elements: document.getElementsByTagName("*").length,
         entries: document.querySelectorAll("#ts-entries tbody tr").length });
})();
"""


def year_events(per_day):
    """Weekdays of 2024 from 08:00: focus changes every few seconds, a lunch hour away."""
    events = []
    for day in range(366):
        start = YEAR_START_MS + day * DAY_MS
        if time.gmtime(start / 1000).tm_wday >= 5:
            continue
        day_events = first_paint.day_events(per_day)
        shift = start - first_paint.DAY_START_MS
        events.extend((kind, dict(payload, timestamp=first_paint.stamp(at + shift)), at + shift, app)
                      for kind, payload, at, app in day_events)
    return events


def request(port, method, path, body):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=json.dumps(body).encode(),
                                 method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req) as answer:
        return answer.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    parser.add_argument("--dunmere")
    parser.add_argument("--per-day", type=int, default=330)
    parser.add_argument("--loads", type=int, default=5)
    parser.add_argument("--screenshot-folder")
    args = parser.parse_args()
    dunmere = args.dunmere or os.path.join(args.build, "stage", "lib", "orvella", "Orvella", "Dunmere", "dunmere")
    for program in (dunmere, first_paint.CHROMIUM, first_paint.CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            raise SystemExit("missing %s (build dunmere; chromium and chromium-driver from apt)" % program)

    folder = tempfile.mkdtemp(prefix="dunmere-views-")
    port, driver_port = first_paint.free_port(), first_paint.free_port()
    server = first_paint.start_dunmere(dunmere, folder, port)
    chromedriver = None
    try:
        events = year_events(args.per_day)
        began = time.monotonic()
        first_paint.post_all(port, events)
        print("stored %d events of 2024 in %.1f s" % (len(events), time.monotonic() - began))
        for project, app in (("Acme", "Firefox"), ("Writing", "Mousepad"), ("Mail", "Thunderbird")):
            request(port, "POST", "/api/rules", {"project": project, "conditions": [
                {"field": "application", "match": "contains", "value": app}]})
        for day in range(0, 366, 7):
            at = YEAR_START_MS + day * DAY_MS + 12 * 3600 * 1000
            request(port, "POST", "/api/edits", {"start": at, "end": at + 1800000, "project": "Globex",
                                                 "note": "Call %d" % day})
        request(port, "PUT", "/api/rates", {"Acme": 95, "Globex": 120})
        request(port, "PUT", "/api/settings", {"dayStartHour": 4})
        began = time.monotonic()
        first_paint.wait_until_idle(server.pid)
        print("dunmere was busy building aggregates for %.1f s more" % (time.monotonic() - began))

        chromedriver = first_paint.start_chromedriver(driver_port)
        opened = []
        for name, path, mark in VIEWS:
            shown = []
            for load in range(args.loads):
                driver = first_paint.Driver(driver_port, os.path.join(folder, "profile-%d" % len(shown) + name[:3]))
                try:
                    driver.do("POST", "/url", {"url": "http://127.0.0.1:%d%s" % (port, path)})
                    figures = driver.do("POST", "/execute/async", {"script": MEASURE, "args": [mark]})
                    if figures["shown"] is None:
                        raise SystemExit("%s was not shown within 30 s" % name)
                    shown.append(figures["shown"])
                    print("%s, load %d: shown after %.0f ms; %d elements"
                          % (name, load + 1, figures["shown"], figures["elements"]))
                    if "month" in path:
                        listed = driver.do("POST", "/execute/async", {"script": ENTRIES, "args": []})
                        if listed["shown"] is None:
                            raise SystemExit("the entries were not listed within 30 s")
                        opened.append(listed["shown"])
                        print("  its %d entries listed %.0f ms after the click" % (listed["entries"], listed["shown"]))
                    if args.screenshot_folder and load == args.loads - 1:
                        os.makedirs(args.screenshot_folder, exist_ok=True)
                        for look in ("light", "dark"):
                            if look == "dark":
                                # The dark look, as the setting chooses it.
                                driver.do("POST", "/execute/sync", {"script": 'document.documentElement.dataset.theme = "dark"; return true;', "args": []})
                                time.sleep(0.3)
                            stem = name.split(",")[0].replace(" ", "-").replace("'", "")
                            with open(os.path.join(args.screenshot_folder, "%s-%d-%s.png" % (stem, len(name), look)),
                                      "wb") as out:
                                out.write(base64.b64decode(driver.do("GET", "/screenshot")))
                finally:
                    driver.quit()
            print("%s: shown after %.0f ms (median of %d loads, a year of data)"
                  % (name, statistics.median(shown), len(shown)))
        print("the month's entries listed %.0f ms after the click (median of %d)"
              % (statistics.median(opened), len(opened)))
    finally:
        first_paint.stop(server, chromedriver, folder)


if __name__ == "__main__":
    sys.exit(main())
