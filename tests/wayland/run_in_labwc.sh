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
session_name=run_in_labwc
source "$(dirname "$0")/../support/session.sh"
isolate_session "$0" "$@"
make_session_scratch
session_log "$scratch/compositor.log" "labwc's and its bus's log"
start_session_deadline

write_session_command "$scratch/session.sh" env MOUSE_COORDS_COMPOSITOR=labwc "$@"
# An empty configuration folder: labwc's defaults, none of the machine's.
mkdir -m 0755 "$scratch/config"

# -S ends the session when the program ends.
"${session_environment[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=3 "${as_session_user[@]}" \
    dbus-run-session -- labwc -C "$scratch/config" -S "$scratch/session.sh" \
    >"$scratch/compositor.log" 2>&1 &
await_compositor $! labwc
finish_session
