#!/usr/bin/env bash
# Runs the tray test binary given as $1 in a private virtual X server with
# openbox and a real notification area (trayer). Exits 77 (skipped) when one
# of the tools is missing.
set -u
source "$(dirname "$0")/../app/xtray.sh"
if missing=$(xtray_missing); then
  echo "skipped: $missing is not installed"
  exit 77
fi
xtray_start notray || exit 1
# trayer keeps its window unmapped until an icon arrives, so there is nothing
# to wait for here: the test waits for its icon to be embedded.
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent false >"$XTRAY_WORK/trayer.log" 2>&1 &
xtray_pids+=($!)
# No session bus: Qt uses the XEmbed tray, not a StatusNotifierItem.
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$1"
