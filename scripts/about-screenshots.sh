#!/usr/bin/env bash
# Takes the screenshots of the About dialog in docs/ (English and German) under
# Xvfb with openbox as window manager. Usage: scripts/about-screenshots.sh
exec "$(dirname "$0")/dialog-screenshots.sh" tests/about/about_shots
