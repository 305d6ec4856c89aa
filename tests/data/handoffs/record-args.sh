#!/bin/sh
# Stand-in for ping or sendmail: keeps its arguments (one per NUL-terminated
# record) and its standard input in $HANDOFF_CAPTURE, then exits with
# $HANDOFF_EXIT (0 by default). Tests may hand it a PATH without the usual tools.
PATH=/usr/bin:/bin
printf '%s\0' "$0" "$@" > "$HANDOFF_CAPTURE/argv"
cat > "$HANDOFF_CAPTURE/stdin"
exit "${HANDOFF_EXIT:-0}"
