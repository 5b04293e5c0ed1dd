#!/bin/sh
# Runs PROGRAM once the session's Xwayland is known to list no pointer device: the seat has no
# pointer, as on a touch-only machine or a remote session before its first motion. Xwayland 23.1
# and later then carry nothing of their old names either (their outputs take the compositor's),
# so only their XWAYLAND extension tells the program where it is.
# Usage: without_pointer.sh PROGRAM [ARGUMENT...]
devices=$(xinput list --name-only) || exit 1
if echo "$devices" | grep -q xwayland-pointer; then
    echo "FAIL: Xwayland lists a pointer device, so the seat has one" >&2
    exit 1
fi
exec "$@"
