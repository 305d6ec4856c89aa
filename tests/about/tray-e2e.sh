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
xtray_start || exit 1
# No session bus: Qt uses the XEmbed tray, not a StatusNotifierItem.
env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$1"
