#!/usr/bin/env bash
# Runs a test program in a headless Wayfire session of its own, with two outputs (1280×720 at
# scale 1, then 1920×1080 at scale 1.5), its Xwayland, the ipc and ipc-rules plugins and a
# private session bus, and exits with the program's status. The program is one of Wayfire's
# autostart programs, so it has WAYFIRE_SOCKET as the user's programs there have, and it ends
# the session when it ends. Usage: run_in_wayfire.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
# Wayfire tells the cursor's position over its IPC from 0.10 on; Debian 12 has no Wayfire and
# Debian 13 an older one. 77: skipped, for CTest.
if ! command -v wayfire >/dev/null; then
    echo "skipped: wayfire is not installed"
    exit 77
fi
version=$(wayfire --version 2>/dev/null | head -n1 | cut -d- -f1)
if [[ -z "$version" || $(printf '%s\n' 0.10 "$version" | sort -V | head -n1) != 0.10 ]]; then
    echo "skipped: wayfire ${version:-of an unknown version} is older than 0.10"
    exit 77
fi
session_name=run_in_wayfire
source "$(dirname "$0")/../support/session.sh"
isolate_session "$0" "$@"
make_session_scratch
session_log "$scratch/compositor.log" "Wayfire's and its bus's log"
start_session_deadline

# Wayfire has no option that ends it with a program of its own: the session's command does.
after_command="kill \$(cat $scratch/wayfire.pid)"
write_session_command "$scratch/session.sh" env MOUSE_COORDS_COMPOSITOR=wayfire "$@"
# Where the user's own configuration is; nothing but what the test needs. Headless outputs
# take any mode.
mkdir -p "$scratch/home/.config"
cat >"$scratch/home/.config/wayfire.ini" <<CONFIG
[core]
plugins = ipc ipc-rules autostart
xwayland = true

[autostart]
autostart_wf_shell = false
test = $scratch/session.sh

[output:HEADLESS-1]
mode = 1280x720
position = 0,0
scale = 1.0

[output:HEADLESS-2]
mode = 1920x1080
position = 1280,0
scale = 1.5
CONFIG
chown -R --reference="$scratch/home" "$scratch/home/.config"

"${session_environment[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=2 "${as_session_user[@]}" \
    dbus-run-session -- sh -c 'echo $$ >"$0" && exec wayfire' "$scratch/wayfire.pid" \
    >"$scratch/compositor.log" 2>&1 &
await_compositor $! Wayfire
finish_session
