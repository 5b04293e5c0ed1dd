#!/usr/bin/env bash
# Runs a test program in a headless sway session of its own, with its Xwayland and a private
# session bus, and exits with the program's status. With MOUSE_COORDS_SOFTWARE_CURSOR=1, sway
# draws the cursor itself (WLR_NO_HARDWARE_CURSORS=1), as on many virtual machines and NVIDIA
# set-ups, and the program is told so. Usage: run_in_sway.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
session_name=run_in_sway
source "$(dirname "$0")/../support/session.sh"
isolate_session "$0" "$@"
make_session_scratch
session_log "$scratch/compositor.log" "sway's and its bus's log"
start_session_deadline

after_command="swaymsg exit"
software_cursor=()
if [[ "${MOUSE_COORDS_SOFTWARE_CURSOR:-}" == 1 ]]; then
    software_cursor=(WLR_NO_HARDWARE_CURSORS=1 MOUSE_COORDS_SOFTWARE_CURSOR=1)
fi
write_session_command "$scratch/session.sh" env MOUSE_COORDS_COMPOSITOR=sway \
    MOUSE_COORDS_EXPECTED_DESKTOP="Wayland デスクトップ「sway」" "$@"
printf 'xwayland enable\nexec %s\n' "$scratch/session.sh" >"$scratch/config"

"${session_environment[@]}" "${software_cursor[@]}" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_session_user[@]}" \
    dbus-run-session -- sway --config "$scratch/config" >"$scratch/compositor.log" 2>&1 &
await_compositor $! sway
finish_session
