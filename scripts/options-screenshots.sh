#!/usr/bin/env bash
# Takes the screenshots of the Options dialog in docs/ (both pages, English and
# German) under Xvfb with openbox as window manager. Usage: scripts/options-screenshots.sh
exec "$(dirname "$0")/dialog-screenshots.sh" tests/options/options_shots
