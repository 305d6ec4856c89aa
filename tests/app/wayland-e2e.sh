#!/usr/bin/env bash
# The program under a Wayland compositor: weston with its headless back end in
# a private runtime folder. The window test (splash and Options) runs under
# it, then the real program starts there, lives past the splash and ends on
# SIGTERM with both data files written.
# Usage: wayland-e2e.sh PROGRAM WINDOW_TEST TEST_DAT_FOLDER (exit 77: skipped).
set -euo pipefail
program=$1
window_test=$2
testdat=$3

command -v weston >/dev/null || { echo "skipped: weston is not installed"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 ||
  { echo "skipped: Qt's Wayland platform (qt6-wayland) is not installed"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

until_ok() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
  shift
  until "$@"; do
    [ "$(date +%s%N)" -gt "$deadline" ] && return 1
    sleep 0.05
  done
}

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY=tidewell-test
unset DISPLAY
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --no-config --idle-time=0 \
  >"$work/weston.log" 2>&1 &
pids+=($!)
until_ok 15 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ||
  { cat "$work/weston.log" >&2; echo "FAILED: weston did not start" >&2; exit 1; }
export QT_QPA_PLATFORM=wayland
# In a sanitizer build: Qt's Wayland plugins leave allocations behind in
# modules that are unloaded at exit, which the leak checker can neither free
# nor name. The same code of ours runs with leak checking in the offscreen tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

echo "== the windows"
"$window_test" || { echo "FAILED: the window test" >&2; exit 1; }

echo "== the program"
app=$work/app
mkdir -p "$app"
cp "$program" "$app/tidewell"
cp -r "$testdat" "$app/dat"
"$app/tidewell" >"$work/tidewell.log" 2>&1 &
pid=$!
pids+=($pid)
fail() {
  echo "FAILED: $*" >&2
  echo "-- program output:" >&2
  cat "$work/tidewell.log" >&2 || true
  exit 1
}
# Past the splash and the first tick (3 s): the program must still be running.
sleep 4
kill -0 "$pid" 2>/dev/null || fail "the program ended by itself"
kill -TERM "$pid"
until_ok 20 eval '! kill -0 "$pid" 2>/dev/null' || fail "SIGTERM did not end the program"
wait "$pid" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the program exited with status $status"
grep -q '^IntervalH=1' "$app/dat/config.dat" || fail "config.dat was not written"
echo "passed"
