#!/usr/bin/env bash
# Takes the screenshots of the tray program in docs/: the splash
# (docs/splash.png) and the tray icon with its menu open (docs/tray-menu.png),
# in Xvfb with openbox and the trayer notification area.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tidewell >/dev/null
docs=$PWD/docs
source tests/app/xtray.sh
xtray_require
xtray_start

# A copy with the shipped lists, the start-up query switched off.
xtray_app "$build"
app="$XTRAY_WORK/app"
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$app/tidewell" >/dev/null 2>&1 &
pid=$!
xtray_pids+=($pid)

sized() { xtray_sized "$pid" "$@"; }
small() { xtray_icon "$pid"; }
menu() { xtray_menu "$pid"; }
# Takes the screen area WxH+X+Y into a file, the bare (black) desktop around the
# windows coloured in from the top left corner.
shoot() {
  import -window root -crop "$1" +repage "$XTRAY_WORK/shot.png"
  /usr/bin/convert "$XTRAY_WORK/shot.png" -fill '#3a6ea5' -draw 'color 0,0 floodfill' "$2"
}
# Waits until the window has been painted: its pixels are not all one colour.
painted() { [ "$(import -window "$1" -format '%k' info: 2>/dev/null || echo 1)" -gt 1 ]; }

xtray_until 15 sized 228 61 >/dev/null
splash=$(sized 228 61)
xtray_until 5 painted "$splash"
# The splash with a margin of the desktop around it.
eval "$(xdotool getwindowgeometry --shell "$splash")"
shoot "$((WIDTH + 40))x$((HEIGHT + 40))+$((X - 20))+$((Y - 20))" "$docs/splash.png"

xtray_until 15 small >/dev/null
icon=$(small)
# Clicked low on the icon, so the menu opens below it and leaves it in view.
xdotool mousemove --window "$icon" 11 28 click 3
xtray_until 10 menu >/dev/null
xtray_until 5 painted "$(menu)"
# The top right corner: the notification area with the icon and the menu below it.
shoot 320x140+704+0 "$docs/tray-menu.png"
xdotool key Escape
kill "$pid"
wait "$pid" || true
echo "wrote docs/splash.png and docs/tray-menu.png"
