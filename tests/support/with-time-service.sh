#!/usr/bin/env bash
# Runs a command as on a desktop that keeps its clock with a time service: a
# process named chronyd runs (a copy of sleep), and the system bus (a private
# dbus-daemon that DBUS_SYSTEM_BUS_ADDRESS names) carries the stand-in
# time-and-date service with NTP on and the clock synchronized. The tests run
# under it must pass as they do without: they bring stand-ins of their own.
# Usage: with-time-service.sh STANDIN COMMAND... (exit 77: dbus-daemon is not installed)
set -u
standin=$1
shift
daemon=/usr/bin/dbus-daemon
[ -x "$daemon" ] || { echo "skipped: dbus-daemon is not installed"; exit 77; }

# The clean-up and the waits of the X session scripts.
source "$(dirname "$0")/../app/xtray.sh"
XTRAY_WORK=$(mktemp -d)
trap xtray_cleanup EXIT
work=$XTRAY_WORK

cp /bin/sleep "$work/chronyd"
"$work/chronyd" 600 &
xtray_pids+=($!)

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
"$daemon" --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/address" >"$work/bus.log" 2>&1 &
xtray_pids+=($!)
xtray_while_alive $! test -s "$work/address" || { echo "the private system bus did not start" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")

"$standin" --ntp 1 --synced 1 --auth yes --hang 0 --log "$work/calls" >"$work/standin.out" 2>&1 &
xtray_pids+=($!)
xtray_while_alive $! grep -q READY "$work/standin.out" ||
  { echo "the stand-in time service did not start" >&2; exit 1; }

echo "running beside a process named chronyd and a time service on $DBUS_SYSTEM_BUS_ADDRESS"
"$@"
