#!/usr/bin/env python3
"""A day with the installed program, end to end.

The staged tavrin-x (the install layout in the build tree) runs with the Dunmere it starts itself on
the private desktop of scripts/private-desktop.sh: xterm, Mousepad with a file and Firefox ESR with a
local page take turns in front, then nobody touches anything until the client reports the user idle,
and a pointer movement ends that. An activity is recorded through Dunmere's REST interface, and
SIGTERM ends the client, which drains its events and closes Dunmere. Then:
  - Dunmere's web app in headless Chromium shows that day: the three applications with their times,
    the file's path and the page's address (and its site), the idle period, the activity, and a screenshot of a
    focus change;
  - every event the client's journal says the server accepted is a row in the database, and none is
    left unaccepted.

  day_test.py <stage folder> <private-desktop.sh>

Runs in a network namespace of its own: Dunmere's fixed port is free, and no other test's client
reaches it.
"""
import datetime
import glob
import json
import os
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

DUNMERE = "http://127.0.0.1:8182"
APPS = ["XTerm", "Mousepad", "Firefox ESR"]
IDLE_THRESHOLD = 5  # seconds without input before the client reports the user idle


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.1)


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.status, answer.read()


def day_events():
    now = int(time.time() * 1000)
    try:
        _, body = http("GET", f"{DUNMERE}/api/day?from={now - 3600000}&to={now + 3600000}")
    except OSError:
        return []
    return json.loads(body)["events"]


def journal_records(path):
    """(kind, sequence) of every readable record: kind 1 is an event, 2 an acknowledgement up to it."""
    records = []
    with open(path, "rb") as f:
        data = f.read()
    offset = 0
    while offset + 24 <= len(data) and data[offset:offset + 4] == b"TRXJ":
        kind = data[offset + 4]
        sequence, length = struct.unpack_from("<QI", data, offset + 8)
        records.append((kind, sequence))
        offset += 24 + length
    return records, offset == len(data)


class WebDriver:
    """Headless Chromium through Debian's chromedriver, spoken to over HTTP."""

    def __init__(self, profile):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.process = subprocess.Popen(["chromedriver", f"--port={port}"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for("chromedriver did not start", lambda: self._status(), 20)
        args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
                "--disable-background-networking", "--disable-component-update", "--window-size=1400,1000",
                f"--user-data-dir={profile}"]
        caps = {"capabilities": {"alwaysMatch": {"goog:chromeOptions": {"binary": "/usr/bin/chromium", "args": args}}}}
        self.session = self._command("POST", "/session", caps)["sessionId"]

    def _status(self):
        try:
            return http("GET", self.base + "/status")[0] == 200
        except OSError:
            return False

    def _command(self, method, path, body=None):
        _, answer = http(method, self.base + path, body if method == "POST" else None)
        answer = json.loads(answer)
        return answer if "sessionId" in answer else answer["value"]

    def open(self, url):
        self._command("POST", f"/session/{self.session}/url", {"url": url})

    def run(self, script):
        return self._command("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})

    def wait(self, what, condition):
        wait_for(what, lambda: self.run(f"return !!({condition});"), 20)

    def close(self):
        try:
            self._command("DELETE", f"/session/{self.session}")
        finally:
            self.process.terminate()
            self.process.wait()


def check_web_app(work, notes, page, activity):
    browser = WebDriver(os.path.join(work, "chromium"))
    try:
        day = datetime.date.today().isoformat()
        browser.open(f"{DUNMERE}/?day={day}")
        browser.wait("the web app did not load the day", f"document.body.dataset.loaded === '{day}'")
        totals = browser.run("return [...document.querySelectorAll('#totals-apps li')]"
                             ".map(li => [li.querySelector('.name')?.textContent, li.querySelector('.time')?.textContent]);")
        shown = {name: spent for name, spent in totals if name}
        for app in APPS:
            if not shown.get(app):
                fail(f"the day's applications lack {app} with its time: {totals}")
        # What each document block says when selected.
        documents = browser.run("return [...document.querySelectorAll('#track-docs .seg')]"
                                ".map(el => { el.click(); return document.getElementById('details-body').textContent; });")
        for wanted in (notes, page):
            if not any(wanted in text for text in documents):
                fail(f"no document block names {wanted}: {documents}")
        print(f"day_test: applications and their times: {shown}")
        sites = browser.run("return [...document.querySelectorAll('#totals-sites .name')].map(el => el.textContent);")
        if "127.0.0.1" not in sites:
            fail(f"the day's web sites lack the page's host: {sites}")
        idle = browser.run("return document.querySelectorAll('#track-idle .seg').length;")
        if idle < 1:
            fail("the day shows no idle period")
        acts = browser.run("return [...document.querySelectorAll('#track-acts .seg')].map(el => el.textContent);")
        if activity not in acts:
            fail(f"the day shows no activity {activity}: {acts}")
        # A focus change with a screenshot: select it, ask for the picture, and see it loaded.
        browser.run("document.querySelector('#track-apps .seg.shot').click();"
                    "document.getElementById('show-shot').click();")
        browser.wait("the screenshot of a focus change did not load",
                     "document.querySelector('img.shot-img')?.complete && "
                     "document.querySelector('img.shot-img').naturalWidth > 0")
    finally:
        browser.close()


def main():
    stage, desktop_script = sys.argv[1], sys.argv[2]
    if not os.environ.get("TR_PRIVATE_NETWORK"):
        flags = ["-n"] if os.getuid() == 0 else ["-r", "-n"]
        if subprocess.run(["unshare", *flags, "true"], stderr=subprocess.DEVNULL).returncode == 0:
            env = dict(os.environ, TR_PRIVATE_NETWORK="1")
            os.execvpe("unshare", ["unshare", *flags, sys.executable, *sys.argv], env)
        print("no network namespace can be made here: using the machine's loopback", file=sys.stderr)
        if subprocess.run(["curl", "-s", "-o", "/dev/null", DUNMERE]).returncode == 0:
            fail("port 8182 is in use by another program")
    else:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for tool in ("chromium", "chromedriver", "xdotool", "mousepad", "firefox-esr"):
        if not shutil.which(tool):
            fail(f"{tool} is missing (scripts/setup.sh installs it)")

    work = tempfile.mkdtemp(prefix="tavrin-day.")
    children = []
    try:
        env = dict(os.environ, TZ="UTC", HOME=os.path.join(work, "home"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_STATE_HOME=os.path.join(work, "state"),
                   XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        os.environ["TZ"] = "UTC"
        time.tzset()
        os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "tavrin-x"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "tavrin-x", "defaults.plist"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                    f"<key>MinimumIdleTime</key><real>{IDLE_THRESHOLD}</real>"
                    # A day after the first, with what the first start set: screenshots on, and the
                    # preferences window does not come to the front at start.
                    "<key>firstStart</key><true/><key>isBlacklist</key><true/>"
                    "<key>shouldRecordScreenshots</key><true/><key>screenshotQuality</key><integer>1</integer>"
                    "</dict></plist>\n")

        # The desktop: one round of turns, then no input until this test makes some.
        env_file = os.path.join(work, "desktop.env")
        desktop = subprocess.Popen([desktop_script, "--env", env_file, "--dir", os.path.join(work, "desktop"),
                                    "--turn", "3", "--idle", "3600", "--rounds", "1"], env=env,
                                   stdout=open(os.path.join(work, "desktop.log"), "w"), stderr=subprocess.STDOUT,
                                   start_new_session=True)
        children.append(desktop)

        def desktop_ready():
            if desktop.poll() is not None:
                fail("the private desktop ended: " + open(os.path.join(work, "desktop.log")).read())
            return os.path.exists(env_file) and "# ready" in open(env_file).read()

        wait_for("the private desktop did not come up", desktop_ready, 120)
        for line in open(env_file):
            if line.startswith("export "):
                name, value = line[len("export "):].strip().split("=", 1)
                env[name] = value.strip("'")
        notes, page = env["TAVRIN_DEMO_FILE"], env["TAVRIN_DEMO_PAGE"]

        log = open(os.path.join(work, "client.log"), "w")
        client = subprocess.Popen([os.path.join(stage, "bin", "tavrin-x")], env=env, stdout=log,
                                  stderr=subprocess.STDOUT)
        children.append(client)

        def focused(app):
            return any(e[1] == "applicationDidGetFocus" and e[3] == app for e in day_events())

        for app in APPS:
            wait_for(f"no focus on {app} was recorded", lambda: focused(app), 60)
        wait_for("the user was not reported idle", lambda: any(e[1] == "userIdleStart" for e in day_events()), 30)
        subprocess.run(["xdotool", "mousemove_relative", "10", "10"], env=env, check=True)
        wait_for("the idle period did not end", lambda: any(e[1] == "userIdleEnd" for e in day_events()), 30)

        # An activity of a project, through the REST interface.
        _, body = http("POST", f"{DUNMERE}/mirror/RMProjects", {"name": "Writing", "color": "#3584e4"})
        project = json.loads(body)["id"]
        start = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=20)
        activity = "Report on the day"
        status, _ = http("POST", f"{DUNMERE}/mirror/RMActivities",
                         {"activity": activity, "project": project, "start_date": start.strftime("%Y-%m-%dT%H:%M:%SZ"),
                          "end_date": (start + datetime.timedelta(seconds=15)).strftime("%Y-%m-%dT%H:%M:%SZ")})
        if status != 201:
            fail(f"the activity was not recorded: {status}")

        server = subprocess.run(["pgrep", "-P", str(client.pid)], capture_output=True, text=True).stdout.split()
        client.send_signal(signal.SIGTERM)
        try:
            client.wait(30)
        except subprocess.TimeoutExpired:
            fail("the client still runs 30 s after SIGTERM")
        wait_for("Dunmere still runs after the client quit",
                 lambda: all(not os.path.exists(f"/proc/{pid}") for pid in server), 30)

        # Dunmere again, alone, on the same data, for the web app.
        dunmere = subprocess.Popen([os.path.join(stage, "lib", "orvella", "Orvella", "Dunmere", "dunmere")], env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(dunmere)
        wait_for("Dunmere did not start again", lambda: day_events(), 20)
        check_web_app(work, notes, page, activity)
        dunmere.communicate(b"close\n", timeout=20)

        # Nothing the client sent is missing: the journal's last acknowledgement covers every
        # event of this run (sequence numbers count from 1 in a new journal), none waits, and the
        # database holds that many rows.
        records, whole = journal_records(os.path.join(env["XDG_STATE_HOME"], "tavrin-x", "events.journal"))
        if not whole:
            fail("the event journal ends in a damaged record")
        acknowledged = max((s for k, s in records if k == 2), default=0)
        waiting = [s for k, s in records if k == 1 and s > acknowledged]
        if waiting:
            fail(f"events {waiting} were never accepted by Dunmere")
        if acknowledged == 0:
            fail("the event journal holds no acknowledgement to compare with (was it cut short?)")
        database = glob.glob(os.path.join(env["XDG_DATA_HOME"], "orvella", "dunmere", "dunmere.sqlite"))[0]
        rows = sqlite3.connect(database).execute("SELECT COUNT(*) FROM events").fetchone()[0]
        if rows != acknowledged:
            fail(f"Dunmere holds {rows} events, the client had {acknowledged} accepted")
        print(f"day_test: {rows} events, all {acknowledged} accepted by Dunmere and shown in the web app")
    finally:
        for child in reversed(children):
            if child.poll() is None:
                if child.args[0].endswith("private-desktop.sh"):
                    os.killpg(child.pid, signal.SIGTERM)
                else:
                    child.kill()
                child.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
