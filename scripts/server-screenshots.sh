#!/usr/bin/env bash
# Takes the screenshots of the server page's message boxes in docs/ (a downloaded list and
# the report question, English and German) under Xvfb with openbox as window manager.
# Usage: scripts/server-screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/shots
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target server_shots >/dev/null

display=91
while [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
wm=
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
DISPLAY=:$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1  # openbox takes over the screen

DISPLAY=:$display QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$build/tests/servers/server_shots" docs
