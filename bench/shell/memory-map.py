#!/usr/bin/env python3
"""Where a process's resident memory is, from /proc/PID/smaps.

    memory-map.py PID [TOP]

Prints RSS, PSS and anonymous totals, the mappings that hold the most RSS (a library's rows are
added up: its text, data and relocated pages), and the same figures in groups. A shared library's
RSS counts every page of it mapped into this process, also pages the kernel mapped around a touched
one (fault-around) when they were in the page cache already. Figures only.
"""
import collections
import re
import sys

GROUPS = [
    ("Qt libraries and plugins", re.compile(r"libQt6|/qt6/plugins/")),
    ("the HTTP client and its TLS, auth, protocol and compression libraries", re.compile(
        r"libcpp-httplib|libcurl|libssl|libcrypto|libgnutls|libp11-kit|libnettle|libhogweed|libgmp|libtasn1|libkrb5|"
        r"libk5crypto|libgssapi|libldap|liblber|libsasl|librtmp|libssh2|libnghttp2|libidn2|libpsl|"
        r"libunistring|libbrotli|libzstd|libkeyutils|libcom_err")),
    ("ICU", re.compile(r"libicu")),
    ("fonts, text shaping, images", re.compile(
        r"/fonts/|fontconfig|libfreetype|libharfbuzz|libpng|libjpeg|libturbojpeg|libpixman|libgraphite")),
    ("X11, xcb, GL", re.compile(r"libX|libxcb|libxkb|libGL|libEGL|libOpenGL|memfd:xorg|SYSV")),
    ("C and C++ runtime", re.compile(r"libc\.so|libstdc\+\+|libm\.so|libgcc_s|ld-linux")),
    ("heap, thread stacks, malloc arenas", re.compile(r"^\[(heap|anon|stack)")),
]


def main():
    pid, top = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 15
    rss = collections.Counter()
    pss = collections.Counter()
    anon = collections.Counter()
    name = None
    for line in open(f"/proc/{pid}/smaps"):
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            fields = line.split(None, 5)
            name = fields[5].strip() if len(fields) > 5 else "[anon]"
            if re.match(r"^\[stack:", name):
                name = "[stack]"
        elif line.startswith("Rss:"):
            rss[name] += int(line.split()[1])
        elif line.startswith("Pss:"):
            pss[name] += int(line.split()[1])
        elif line.startswith("Anonymous:"):
            anon[name] += int(line.split()[1])
    mb = lambda kb: kb / 1024
    print(f"  total: RSS {mb(sum(rss.values())):.1f} MB, PSS {mb(sum(pss.values())):.1f} MB, "
          f"anonymous {mb(sum(anon.values())):.1f} MB")
    print(f"  {'RSS kB':>7} {'PSS kB':>7} {'anon kB':>7}  mapping")
    for key, value in rss.most_common(top):
        print(f"  {value:7d} {pss[key]:7d} {anon[key]:7d}  {key}")
    print("  by group:")
    grouped = collections.Counter()
    for key, value in rss.items():
        group = next((title for title, pattern in GROUPS if pattern.search(key)), None)
        if group is None:
            executable = re.search(r"/tavrin-x( \(deleted\))?$", key)
            group = "this program's executable" if executable else "everything else"
        grouped[group] += value
    for group, value in grouped.most_common():
        print(f"  {value:7d} kB  {group}")


if __name__ == "__main__":
    try:
        main()
    except BrokenPipeError:  # read by `head`
        sys.exit(0)
