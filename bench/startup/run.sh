#!/usr/bin/env bash
# Start-up benchmark, run by hand: Tidewell beside a bare Qt 6 tray program,
# each started in the same private X server with openbox and trayer.
#   start    time from exec to the first window on screen (Tidewell: the
#            splash; the bare program: its tray icon), polled every few ms
#   rss      resident memory 10 s after start (VmRSS)
#   wakeups  context switches of all threads from 10 s to 20 s after start,
#            i.e. while idle between synchronizations (0 = never woke up)
# Usage: bench/startup/run.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tidewell bench_bare_tray >/dev/null
source tests/app/xtray.sh
xtray_require
xtray_start

# Tidewell from a copy with the shipped lists and no start-up query, so the
# network plays no part; the hourly schedule stays on.
xtray_app "$build"
app="$XTRAY_WORK/app"

switches() {
  local total=0 n f
  for f in /proc/"$1"/task/*/status; do
    n=$(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$f" 2>/dev/null || echo 0)
    total=$((total + n))
  done
  echo "$total"
}

measure() {
  local name=$1 t0 pid shown rss before after
  shift
  t0=$(date +%s%N)
  QT_QPA_PLATFORM=xcb "$@" >/dev/null 2>&1 &
  pid=$!
  xtray_pids+=($pid)
  until [ -n "$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null)" ]; do sleep 0.002; done
  shown=$(( ($(date +%s%N) - t0) / 1000000 ))
  sleep $(( 10 - shown / 1000 ))
  rss=$(awk '/VmRSS/ { print $2 }' /proc/$pid/status)
  before=$(switches "$pid")
  sleep 10
  after=$(switches "$pid")
  printf '%-10s start %5d ms   rss %7d kB   wakeups %d in 10 s\n' "$name" "$shown" "$rss" $((after - before))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$rss"
}

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (a / b - 1) * 100 }'; }
bare=$(measure bare "$build/bench/startup/bench_bare_tray" | tee /dev/stderr | tail -n1)
text=$(measure bare+text "$build/bench/startup/bench_bare_tray" --text | tee /dev/stderr | tail -n1)
tide=$(measure tidewell "$app/tidewell" | tee /dev/stderr | tail -n1)
echo "tidewell resident memory: $(percent "$tide" "$bare") against the bare tray program," \
  "$(percent "$tide" "$text") against the bare one with a text panel"
