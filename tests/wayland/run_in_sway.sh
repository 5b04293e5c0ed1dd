#!/usr/bin/env bash
# Runs a test program in a headless sway session of its own, with its Xwayland and a private
# session bus, and exits with the program's status. sway 1.10 and older let no ordinary program
# read the pointer; 1.11 and later offer cursor capture. Usage: run_in_sway.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
source "$(dirname "$0")/session_scratch.sh"
isolate_x_sockets "$0" "$@"
make_session_scratch

after_command="swaymsg exit"
write_session_command "$scratch/session.sh" env MOUSE_COORDS_COMPOSITOR=sway \
    MOUSE_COORDS_EXPECTED_DESKTOP="Wayland デスクトップ「sway」" "$@"
printf 'xwayland enable\nexec %s\n' "$scratch/session.sh" >"$scratch/config"

"${session_environment[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    timeout --kill-after=5 300 "${as_session_user[@]}" \
    dbus-run-session -- sway --config "$scratch/config" >"$scratch/compositor.log" 2>&1 || true
finish_session
