#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds the release configuration and
# starts Tidewell from the build folder, with its dat/ folder beside it.
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
build=build/run  # not build/release: that one is the test configuration
# The test suite needs packages a plain run does not install.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tidewell
exec "$build/bin/tidewell"
