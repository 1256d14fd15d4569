#!/usr/bin/env bash
# The Debian package, built from this build tree and unpacked into a temporary root (nothing is
# installed on the machine): its file name and control fields, its layout, its desktop entry,
# icon and AppStream metadata, lintian, and its tavrin-x starting its dunmere from the unpacked
# tree on a private X display (Xvfb + openbox, two xterms taking turns).
#   package-test.sh <build folder> <version>
# Runs in a network namespace of its own, so that Dunmere's fixed port is free and private.
set -euo pipefail
build="$1"
version="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/lib.sh"
enter_private_network "$0" "$@"

work="$(mktemp -d -t tavrin-package.XXXXXX)"
trap 'stop_all; rm -rf "$work"' EXIT

# --- Build and unpack.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb="$work/out/tavrin-x_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack wrote: $(ls "$work/out")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tavrin-x ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends="$(field Depends)"
for needed in "libc6 (" "libsqlite3-0" "libxcb1" "at-spi2-core" "xdg-utils"; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done
root="$work/root"
dpkg-deb -x "$deb" "$root"

# --- Layout.
for path in \
  "usr/lib/orvella/Tavrin X/tavrin-x" \
  "usr/lib/orvella/Tavrin X/resources/scripts/ActiveFile.lua" \
  "usr/lib/orvella/Tavrin X/resources/scripts/UrlFromBrowser.lua" \
  "usr/lib/orvella/Tavrin X/resources/scripts/WindowTitle.lua" \
  "usr/lib/orvella/Tavrin X/resources/images/tavrin-x.svg" \
  "usr/lib/orvella/Orvella/Dunmere/dunmere" \
  "usr/lib/orvella/Orvella/Dunmere/startDunmere.sh" \
  "usr/lib/orvella/Orvella/Dunmere/web/index.html" \
  "usr/share/applications/tavrin-x.desktop" \
  "usr/share/icons/hicolor/scalable/apps/tavrin-x.svg" \
  "usr/share/man/man1/tavrin-x.1.gz" \
  "usr/share/man/man1/dunmere.1.gz" \
  "usr/lib/orvella/Tavrin X/resources/translations/tavrin-x_de.qm" \
  "usr/share/gnome-shell/extensions/tavrin-x@example.org/extension.js" \
  "usr/share/gnome-shell/extensions/tavrin-x@example.org/metadata.json" \
  "usr/share/doc/tavrin-x/copyright" \
  "usr/lib/systemd/system/dunmere@.service"; do
  [ -f "$root/$path" ] || fail "missing /$path"
done
service_exec="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root/usr/lib/systemd/system/dunmere@.service")"
[ -x "$root$service_exec" ] || fail "dunmere@.service starts $service_exec, which the package does not hold"
for program in "usr/lib/orvella/Tavrin X/tavrin-x" usr/lib/orvella/Orvella/Dunmere/dunmere \
  usr/lib/orvella/Orvella/Dunmere/startDunmere.sh; do
  [ -x "$root/$program" ] || fail "/$program is not executable"
done
[ -L "$root/usr/bin/tavrin-x" ] || fail "/usr/bin/tavrin-x is not a link"
[ "$(readlink "$root/usr/bin/tavrin-x")" = "../lib/orvella/Tavrin X/tavrin-x" ] ||
  fail "/usr/bin/tavrin-x points to $(readlink "$root/usr/bin/tavrin-x"), not relative into the bundle"
metainfo="$(ls "$root"/usr/share/metainfo/*.metainfo.xml)"
[ -n "$(find "$root" -path '*/build/*' -o -name '*.a' -o -name '*_tests')" ] && fail "build files in the package"

echo "package-test: $(basename "$deb") unpacked at $SECONDS s"

# --- Desktop entry, icon, metadata, lintian.
desktop="$root/usr/share/applications/tavrin-x.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate found faults in the desktop entry"
grep -qx 'Exec=/usr/bin/tavrin-x' "$desktop" || fail "the desktop entry does not start tavrin-x"
grep -qx 'Icon=tavrin-x' "$desktop" || fail "the desktop entry names another icon"
# The autostart copy of the entry is skipped once the program is gone.
grep -qx 'TryExec=/usr/bin/tavrin-x' "$desktop" || fail "the desktop entry has no TryExec for tavrin-x"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/tavrin-x.svg" || fail "the icon is no SVG"
grep -q '<launchable type="desktop-id">tavrin-x.desktop</launchable>' "$metainfo" ||
  fail "the AppStream metadata does not name the desktop entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream metadata lacks release $version"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli validate failed"; }
fi
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
fi

echo "package-test: checks of the files done at $SECONDS s"

# --- The unpacked programs on a private display: the client finds its resources and starts
# the unpacked Dunmere, which records the focus changes; SIGTERM ends both.
export HOME="$work/home"
mkdir -p "$HOME"
start_display
start_accessibility
start_xterm one
start_xterm two
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
# A runtime folder of its own: the single-instance socket of a client already running elsewhere
# is not reached.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
"$root/usr/bin/tavrin-x" >"$work/client.log" 2>&1 &
client=$!
wait_until 20 grep -q "Dunmere started." "$work/client.log" || { cat "$work/client.log" >&2; fail "no Dunmere start"; }
grep -qF "Dunmere Base URL: $root/usr/lib/orvella/Orvella/Dunmere/" "$work/client.log" ||
  { cat "$work/client.log" >&2; fail "the client looked for Dunmere outside the unpacked tree"; }
wait_until 20 curl -sf -o /dev/null "$DUNMERE/Resources/Images/btn_first_highlighted.png" ||
  fail "the unpacked Dunmere does not answer"
server="$(pgrep -f "^$root/usr/lib/orvella/Orvella/Dunmere/dunmere" || true)"
[ -n "$server" ] || fail "no dunmere process from the unpacked tree"
activate one
activate two
wait_until 30 sh -c "curl -sf '$(day_url)' | grep -q '\"XTerm\",\"\",\"two\"'" ||
  { curl -s "$(day_url)" >&2; cat "$work/client.log" >&2; fail "the focus on xterm 'two' was not recorded"; }
kill -TERM "$client"
wait_until 30 sh -c "! kill -0 $client 2>/dev/null && ! kill -0 $server 2>/dev/null" ||
  fail "client or server still running 30 s after SIGTERM"
wait "$client" 2>/dev/null || true
[ -s "$XDG_DATA_HOME/orvella/dunmere/dunmere.sqlite" ] || fail "no database in the user's data folder"
# Without a system bus (as in a container) sleep and wake go unnoticed, and openbox has no tray;
# nothing else may fail.
if grep "\[error\]" "$work/client.log" | grep -v -e "Cannot reach the system bus" -e "No system tray is available" >&2; then
  fail "the client logged errors"
fi
echo "package-test: $(basename "$deb") passed"
