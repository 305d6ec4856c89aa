#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds the release configuration and
# starts Tidewell from the build folder, with its dat/ folder beside it.
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tidewell
exec "$build/bin/tidewell"
