#!/usr/bin/env bash
# Takes the screenshots of the server page's message boxes in docs/ (a downloaded list and
# the report question, English and German) under Xvfb with openbox as window manager.
# Usage: scripts/server-screenshots.sh
exec "$(dirname "$0")/dialog-screenshots.sh" tests/servers/server_shots
