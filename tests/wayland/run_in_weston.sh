#!/usr/bin/env bash
# Runs a test program in a headless weston session of its own, with its Xwayland and a
# private session bus, and exits with the program's status. weston lets no ordinary program
# read the pointer. Usage: run_in_weston.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
session_name=run_in_weston
source "$(dirname "$0")/../support/session.sh"
isolate_session "$0" "$@"
make_session_scratch
session_log "$scratch/compositor.log" "weston's and its bus's log"
start_session_deadline

write_session_command "$scratch/session.sh" \
    env MOUSE_COORDS_EXPECTED_DESKTOP="この Wayland デスクトップ" "$@"
# weston runs the program once it is up and ends when the program does.
printf '[autolaunch]\npath=%s\nwatch=true\n' "$scratch/session.sh" >"$scratch/weston.ini"

"${session_environment[@]}" "${as_session_user[@]}" \
    dbus-run-session -- weston --config="$scratch/weston.ini" --backend=headless-backend.so \
    --xwayland --socket=mouse-coords-test --idle-time=0 >"$scratch/compositor.log" 2>&1 &
await_compositor $! weston
finish_session
