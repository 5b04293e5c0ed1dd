#!/usr/bin/env bash
# Runs a test program in a headless labwc session of its own, with three outputs, its Xwayland
# (started when an X11 program first connects) and a private session bus, and exits with the
# program's status. Usage: run_in_labwc.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
# Debian 12 and 13 have no labwc with cursor capture, and the test command installs none there;
# the Debian unstable root does. 77: skipped, for CTest.
if ! command -v labwc >/dev/null; then
    echo "skipped: labwc is not installed"
    exit 77
fi
source "$(dirname "$0")/session_scratch.sh"
isolate_x_sockets "$0" "$@"
make_session_scratch

write_session_command "$scratch/session.sh" env MOUSE_COORDS_COMPOSITOR=labwc "$@"
# An empty configuration folder: labwc's defaults, none of the machine's.
mkdir -m 0755 "$scratch/config"

# -S ends the session when the program ends.
"${session_environment[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=3 timeout --kill-after=5 300 "${as_session_user[@]}" \
    dbus-run-session -- labwc -C "$scratch/config" -S "$scratch/session.sh" \
    >"$scratch/compositor.log" 2>&1 || true
finish_session
