#!/usr/bin/env bash
# End-to-end: the real program in a private X server with a real notification
# area. The splash shows, after about 3 s it hides and the tray icon is there,
# a right click opens the menu, and choosing "Exit" ends the program with both
# data files written. With "late-tray" the notification area starts only
# after the splash has gone (as at log-in): the icon appears when it appears,
# and SIGTERM ends the program with the files written. With "display-lost"
# the X server dies under the program once the icon is there: the program
# ends (as Qt ends it, with status 1) and has written both files. With
# "second-start" a second start of the program, once the icon is there, hands
# over and ends, the first opens its Options dialog, and SIGTERM ends it with
# the files written.
# Usage: e2e.sh PROGRAM TEST_DAT_FOLDER [late-tray|display-lost|second-start] (exit 77: skipped).
set -euo pipefail
program=$1
testdat=$2
mode=${3:-}
here=$(dirname "$0")
source "$here/xtray.sh"

if missing=$(xtray_missing); then
  echo "skipped: $missing is not installed"
  exit 77
fi
if [ "$mode" = late-tray ]; then xtray_start notray; else xtray_start; fi

app="$XTRAY_WORK/app"
mkdir -p "$app"
cp "$program" "$app/tidewell"
cp -r "$testdat" "$app/dat"
# Closing Options writes the autostart entry: never into the user's own folder.
export XDG_CONFIG_HOME="$XTRAY_WORK/config"
start=$(date +%s%N)
QT_QPA_PLATFORM=xcb "$app/tidewell" >"$XTRAY_WORK/tidewell.log" 2>&1 &
pid=$!
xtray_pids+=($pid)

fail() {
  echo "FAILED: $*" >&2
  echo "-- windows of the program:" >&2
  xtray_windows "$pid" >&2 || true
  echo "-- all windows:" >&2
  xwininfo -root -tree 2>&1 | grep -v 'has no name' >&2 || true
  echo "-- program output:" >&2
  cat "$XTRAY_WORK/tidewell.log" >&2 || true
  exit 1
}

# A visible window of the program with exactly this size (its id on stdout).
splash_shown() { xtray_sized "$pid" 228 61 >/dev/null; }
splash_gone() { ! splash_shown; }
# The icon: a small visible window of the program once the splash has gone.
icon_shown() { splash_gone && xtray_icon "$pid" >/dev/null; }
menu_shown() { xtray_menu "$pid" >/dev/null; }
ended() { ! kill -0 "$pid" 2>/dev/null; }

no_window() { [ -z "$(xtray_windows "$pid")" ]; }

# The program's windows are waited for while it runs: a loaded machine slows
# its start, not its timer. The splash's time is counted from the start, so a
# late look at the splash can never make it seem short.
xtray_while_alive "$pid" splash_shown || fail "the splash (228x61) did not show"
if [ "$mode" = late-tray ]; then
  xtray_while_alive "$pid" no_window || fail "the splash did not hide"
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "splash hid after ${elapsed_ms} ms; no notification area yet"
  xtray_start_tray
  xtray_while_alive "$pid" icon_shown || fail "the icon did not appear with the notification area"
  echo "the icon appeared with the notification area"
  kill -TERM "$pid"
  xtray_until 20 ended || fail "SIGTERM did not end the program"
elif [ "$mode" = display-lost ]; then
  xtray_while_alive "$pid" icon_shown || fail "the splash did not give way to the tray icon"
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  kill -KILL "${xtray_pids[0]}"  # the X server
  xtray_until 20 ended || fail "the program outlived its display"
  echo "the program ended with its display"
elif [ "$mode" = second-start ]; then
  xtray_while_alive "$pid" icon_shown || fail "the splash did not give way to the tray icon"
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  # grep reads the whole list: with -q it would stop at the match, and xwininfo,
  # cut off mid-write, would fail the pipeline (pipefail) though the window is there.
  options_shown() { xwininfo -root -tree | grep -F '"Tidewell - Options"' >/dev/null; }
  options_shown && fail "Options was open before the second start"
  QT_QPA_PLATFORM=xcb timeout 20 "$app/tidewell" >"$XTRAY_WORK/second.log" 2>&1 &&
    second=0 || second=$?
  [ "$second" -eq 0 ] || fail "the second start ended with status $second: $(cat "$XTRAY_WORK/second.log")"
  xtray_while_alive "$pid" options_shown || fail "the running program did not open Options"
  echo "the second start handed over and ended; Options opened in the first"
  kill -0 "$pid" || fail "the first program ended"
  kill -TERM "$pid"
  xtray_until 20 ended || fail "SIGTERM did not end the program"
else
  xtray_while_alive "$pid" icon_shown || fail "the splash did not give way to the tray icon"
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "splash hid and the icon came after ${elapsed_ms} ms"

  icon=$(xtray_icon "$pid" | head -n1)
  xdotool mousemove --window "$icon" 8 8 click 3
  xtray_while_alive "$pid" menu_shown || fail "a right click on the icon opened no menu"
  read -r menu width height < <(xtray_windows "$pid" | awk '$2 > 64 && $3 > 40 { print; exit }')

  # "Exit" is the last item: click inside its row.
  xdotool mousemove --window "$menu" $(( width / 2 )) $(( height - 10 )) click 1
  xtray_until 20 ended || fail "choosing Exit did not end the program"
fi
[ "$elapsed_ms" -ge 2000 ] || fail "the splash went after ${elapsed_ms} ms, long before the first tick"
wait "$pid" && status=0 || status=$?
expected=0
[ "$mode" = display-lost ] && expected=1
[ "$status" -eq "$expected" ] || fail "the program exited with status $status"

# Save rewrites both files: the test config lacks the keys Save adds, and the
# server line without a location comes back with "???".
grep -q '^IntervalH=1' "$app/dat/config.dat" || fail "config.dat was not written"
grep -qF "$(printf 'no-location.example;???' | base64)" "$app/dat/server.dat" ||
  fail "server.dat was not written"
echo "passed"
