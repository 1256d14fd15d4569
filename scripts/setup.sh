#!/usr/bin/env bash
# Installs every Debian package the project needs that is not installed yet.
#   scripts/setup.sh           what building and running Tavrin X needs (scripts/deps/*.list)
#   scripts/setup.sh --tests   that, and what only the tests need (scripts/deps/test/*.list)
# Package names are one per line ('#' starts a comment).
# Non-interactive and idempotent: runs apt-get update at most once, and only
# when something is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=("$here"/deps/*.list)
if [ "${1:-}" = "--tests" ]; then
  shopt -s nullglob
  lists+=("$here"/deps/test/*.list)
  shopt -u nullglob
fi

wanted=()
for list in "${lists[@]}"; do
  while IFS= read -r line; do
    line="${line%%#*}"
    line="$(echo "$line" | xargs)"
    [ -n "$line" ] && wanted+=("$line")
  done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
