#!/bin/sh
# Stand-in for the ping program: appends each call to $HANDOFF_CAPTURE/calls
# as NUL-terminated records (the number of arguments, then the arguments) and
# exits with $PING_EXIT (1, no reply, by default).
PATH=/usr/bin:/bin
printf '%s\0' "$#" "$@" >> "$HANDOFF_CAPTURE/calls"
exit "${PING_EXIT:-1}"
