#!/bin/sh
# A mail program that hangs: it neither reads nor exits. Leaves its pid in
# $HANDOFF_CAPTURE so the test can see it was stopped.
echo $$ > "$HANDOFF_CAPTURE/pid"
exec sleep 600
