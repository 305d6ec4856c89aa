# Sourced by the end-to-end tests, the screenshot scripts and the start-up
# benchmark: a private X server (Xvfb on a free display) with openbox and the
# trayer notification area, torn down on exit. Sets DISPLAY and XTRAY_WORK.
# Needs: Xvfb, openbox, xprop; with the notification area also trayer, xdotool.

xtray_pids=()

xtray_cleanup() {
  local pid
  for pid in "${xtray_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${xtray_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${XTRAY_WORK:-}" ] && rm -rf "$XTRAY_WORK"
}

# Polls a command until it succeeds; false after the deadline (seconds).
xtray_until() {
  local deadline=$(( $(date +%s%N) + $1 * 1000000000 ))
  shift
  until "$@"; do
    [ "$(date +%s%N)" -gt "$deadline" ] && return 1
    sleep 0.05
  done
}

# xtray_while_alive PID CMD...: polls CMD until it succeeds; false once the
# process PID has ended. No deadline of its own: on a loaded machine a start
# takes what it takes, and the test's own time-out bounds it.
xtray_while_alive() {
  local pid=$1
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || "$@" || return 1
    sleep 0.05
  done
}

# xtray_missing [notray]: prints the first tool that is not installed; false
# when all are there (notray: those for a session without a notification area).
xtray_missing() {
  local tool tools=(Xvfb openbox xprop)
  [ "${1:-}" = notray ] || tools+=(trayer xdotool)
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "$tool"; return 0; }
  done
  return 1
}

# xtray_require [notray]: for the scripts run by hand, ends with a hint when a
# tool is missing.
xtray_require() {
  local missing
  if missing=$(xtray_missing "$@"); then
    echo "$missing is not installed (scripts/deps.sh test installs it)" >&2
    exit 1
  fi
}

# xtray_start [notray]: notray leaves the notification area out (xtray_start_tray adds it).
xtray_start() {
  XTRAY_WORK=$(mktemp -d)
  trap xtray_cleanup EXIT
  # Each piece is waited for until it is ready or has died, never for a set
  # time: under a loaded machine (the whole suite in parallel) Xvfb alone took
  # more than the 10 s that used to be allowed.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$XTRAY_WORK/display" \
    >"$XTRAY_WORK/xvfb.log" 2>&1 &
  xtray_pids+=($!)
  xtray_while_alive $! test -s "$XTRAY_WORK/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$XTRAY_WORK/display")"
  openbox >"$XTRAY_WORK/openbox.log" 2>&1 &
  xtray_pids+=($!)
  # Windows mapped while the window manager is still starting may stay unmanaged.
  xtray_while_alive $! xtray_wm_ready || { echo "openbox did not start" >&2; return 1; }
  [ "${1:-}" = notray ] || xtray_start_tray
}

xtray_start_tray() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >"$XTRAY_WORK/trayer.log" 2>&1 &
  xtray_pids+=($!)
  # An empty trayer often stays unmapped, so wait for its window, not for it to show.
  xtray_while_alive $! xdotool search --class trayer >/dev/null ||
    { echo "trayer did not start" >&2; return 1; }
}

xtray_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# The visible windows of a process, one "id width height" a line.
xtray_windows() {
  local w geometry
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    echo "$w $geometry"
  done
}

# The ids of a process's visible windows of one kind, one a line; false when
# there is none. xtray_sized PID W H: exactly that size; xtray_icon PID: small
# enough for a tray icon; xtray_menu PID: large enough for the tray menu.
xtray_sized() { xtray_windows "$1" | awk -v w="$2" -v h="$3" '$2 == w && $3 == h { print $1; f = 1 } END { exit !f }'; }
xtray_icon() { xtray_windows "$1" | awk '$2 <= 64 && $3 <= 64 { print $1; f = 1 } END { exit !f }'; }
xtray_menu() { xtray_windows "$1" | awk '$2 > 64 && $3 > 40 { print $1; f = 1 } END { exit !f }'; }

# xtray_app BUILD_DIR: a copy of the program built there in $XTRAY_WORK/app,
# with the shipped lists and the start-up query switched off.
xtray_app() {
  local app="$XTRAY_WORK/app" dat
  dat="$(dirname "${BASH_SOURCE[0]}")/../../dat"
  mkdir -p "$app/dat"
  cp "$1/bin/tidewell" "$app/"
  cp "$dat/server.dat" "$app/dat/"
  sed 's/^AutoStart=.*/AutoStart=0/' "$dat/config.dat" >"$app/dat/config.dat"
}
