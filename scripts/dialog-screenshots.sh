#!/usr/bin/env bash
# Builds one of the dialog screenshot programs and runs it under Xvfb with
# openbox as window manager, writing its pictures into docs/. Called by
# scripts/about-screenshots.sh, options-screenshots.sh and server-screenshots.sh.
# Usage: scripts/dialog-screenshots.sh PROGRAM   (its path in the build folder,
# e.g. tests/about/about_shots; the build folder is $BUILD_DIR, default build/shots)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$1
build=${BUILD_DIR:-build/shots}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "$(basename "$program")" >/dev/null

source tests/app/xtray.sh
xtray_require notray
xtray_start notray

mkdir -p docs
QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$build/$program" docs
