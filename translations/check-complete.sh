#!/bin/sh
# Fails when a text of the sources has no German: lupdate over the sources into a copy of the .ts
# file marks such a text "unfinished".   check-complete.sh LUPDATE TS SOURCE...
set -eu
lupdate="$1"; ts="$2"; shift 2
copy="$(mktemp --suffix=.ts)"
trap 'rm -f "$copy"' EXIT
cp "$ts" "$copy"
"$lupdate" "$@" -ts "$copy" -no-obsolete -locations none -target-language de >/dev/null
if grep -B3 'type="unfinished"' "$copy"; then
  echo "texts without German: run the update-translations target and give them their German" >&2
  exit 1
fi
