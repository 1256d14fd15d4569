#!/usr/bin/env python3
"""Wake-ups of every thread of a process, from `strace -f -tt -T` output of its waiting calls.

    thread-wakeups.py STRACE_OUTPUT SECONDS [TID=NAME ...]

A wake-up is a blocking wait that returned: poll/ppoll/select with a timeout other than 0, every
epoll wait, a futex WAIT, a sleep. Polls with timeout 0 only look and are left out. For each
thread and call it prints the count, the count per minute, how many ended by their timeout (a
timer) rather than by an event, and the most common gap between two wake-ups (the period of what
wakes it). Figures only.
"""
import collections
import re
import statistics
import sys

LINE = re.compile(r"^(\d+)\s+(\d\d):(\d\d):(\d\d\.\d+)\s+(.*)$")
RESUMED = re.compile(r"<\.\.\. (\w+) resumed>(.*)")
CALL = re.compile(r"(\w+)\((.*)")
WAITS = {"poll", "ppoll", "select", "pselect6", "epoll_wait", "epoll_pwait", "futex", "nanosleep",
         "clock_nanosleep"}


def seconds(h, m, s):
    return int(h) * 3600 + int(m) * 60 + float(s)


def is_blocking(name, text):
    if name in ("poll", "ppoll"):
        timeout = re.search(r"\],\s*\d+,\s*(-?\d+|\{[^}]*\}|NULL)", text)
        return not (timeout and timeout.group(1) in ("0", "{tv_sec=0, tv_nsec=0}"))
    if name == "futex":
        return "FUTEX_WAIT" in text
    return True


def main():
    path, span = sys.argv[1], float(sys.argv[2])
    names = dict(arg.split("=", 1) for arg in sys.argv[3:])
    pending = {}
    ends = collections.defaultdict(list)  # (tid, call) -> times the wait returned
    timeouts = collections.Counter()
    for line in open(path, errors="replace"):
        m = LINE.match(line)
        if not m:
            continue
        tid, h, mi, s, rest = m.groups()
        t = seconds(h, mi, s)
        r = RESUMED.match(rest)
        if r:
            name, tail = r.groups()
            text = pending.pop(tid, "") + tail
        else:
            c = CALL.match(rest)
            if not c:
                continue
            name = c.group(1)
            if "<unfinished ...>" in rest:
                pending[tid] = rest
                continue
            text = rest
        if name not in WAITS or not is_blocking(name, text):
            continue
        ends[(tid, name)].append(t)
        if "Timeout" in text or "ETIMEDOUT" in text:
            timeouts[(tid, name)] += 1
    print(f"  {'thread':<24} {'call':<8} {'wake-ups':>8} {'/min':>6} {'timer':>6}  usual gap")
    for tid in sorted(names, key=int):
        rows = [(call, times) for (t, call), times in ends.items() if t == tid]
        if not rows:
            print(f"  {tid + ' ' + names[tid]:<24} {'-':<8} {0:8d} {0:6.0f} {0:6d}")
            continue
        for call, times in sorted(rows):
            gaps = [round(b - a, 1) for a, b in zip(times, times[1:]) if b - a >= 0.05]
            usual = f"{statistics.mode(gaps):.1f} s" if gaps else "-"
            print(f"  {tid + ' ' + names[tid]:<24} {call:<8} {len(times):8d} {len(times) * 60 / span:6.0f} "
                  f"{timeouts[(tid, call)]:6d}  {usual}")


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:  # read by `head`
        sys.exit(0)
