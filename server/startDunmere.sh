#!/bin/sh
# Starts Dunmere from the folder this script lives in. `exec` keeps the same process, so the
# caller's standard input (its "close" line or its end) reaches the server directly.
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/dunmere" "$@"
