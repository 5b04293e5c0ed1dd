#!/usr/bin/env bash
# Runs a command as the session command of a headless KWin Wayland session of its own: a virtual
# 1280 x 720 output, Xwayland, a private session bus and a private runtime directory. KWin starts
# the command once its Xwayland is up, with DISPLAY, XAUTHORITY and WAYLAND_DISPLAY pointing at
# it. Exits with the command's status, or non-zero with a message when the session can't start.
#
# Usage: run_in_kwin.sh COMMAND [ARGUMENT...]
# MOUSE_COORDS_KWIN_BY_TEST=1: start no KWin, and leave starting them to the command.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

for tool in kwin_wayland Xwayland dbus-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "run_in_kwin: $tool is missing (scripts/install-deps.sh --test installs it)" >&2
        exit 1
    fi
done

session_name=run_in_kwin
source "$(dirname "$0")/../support/session.sh"
isolate_session "$0" "$@"
# KWin runs as the caller, as it always has here: its file capability is dropped below instead.
make_session_scratch --as-caller
session_log "$scratch/bus.log" "the session bus's log"
session_log "$scratch/kwin.log" "KWin's log"
start_session_deadline
# Lets a benchmark in the session count the session's processes: all of them descend from here.
export MOUSE_COORDS_SESSION_ROOT=$$

# Nothing of a session this script didn't start may leak in.
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY WAYLAND_SOCKET DBUS_SESSION_BUS_ADDRESS \
    MOUSE_COORDS_TEST_DISPLAY SESSION_MANAGER XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    HYPRLAND_INSTANCE_SIGNATURE SWAYSOCK QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$scratch/run"
# KWin writes its configuration and caches under the home directory.
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p -m 700 "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# The session's own bus.
address_file="$scratch/bus-address"
dbus-daemon --session --nofork --address="unix:path=$scratch/bus" --print-address=3 \
    3>"$address_file" 2>"$scratch/bus.log" &
bus_pid=$!
on_session_exit end_process "$bus_pid"
wait_for --while "$bus_pid" 5 "the private session bus's address" test -s "$address_file" ||
    exit 1
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address_file")
export DBUS_SESSION_BUS_ADDRESS

# The packaged binary carries a file capability that exec refuses inside a container; a copy
# has none. The copy keeps the file name: the Qt platform plugin of KWin loads only into a
# program named kwin_wayland.
mkdir "$scratch/bin"
cp "$(command -v kwin_wayland)" "$scratch/bin/kwin_wayland"

# With MOUSE_COORDS_KWIN_BY_TEST=1 the command starts and ends its KWins itself, to see one die
# and another come: it runs here, beside them, with the binary's copy in MOUSE_COORDS_KWIN_BINARY
# and the bus's process in MOUSE_COORDS_BUS_PID.
if [[ -n "${MOUSE_COORDS_KWIN_BY_TEST:-}" ]]; then
    MOUSE_COORDS_KWIN_BINARY="$scratch/bin/kwin_wayland" MOUSE_COORDS_BUS_PID=$bus_pid \
        XDG_SESSION_TYPE=wayland run_bounded "$@"
    exit
fi

status_file="$scratch/status"
# KWin passes on no arguments of its own; a script carries the command's. Its output goes to
# this script's, not into KWin's log.
{
    echo '#!/usr/bin/env bash'
    echo 'exec >&7 2>&8 7>&- 8>&-'
    printf '%q ' "$@"
    printf '\necho $? >%q\n' "$status_file"
} >"$scratch/session-command"
chmod +x "$scratch/session-command"
# KWin ends the session when its command ends; the command's status goes through a file, as
# KWin's own is not the command's.
KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP=KDE MOUSE_COORDS_KWIN_SESSION=1 \
    "$scratch/bin/kwin_wayland" --virtual --xwayland --width 1280 --height 720 --no-lockscreen \
    --socket "mouse-coords-kwin-$$" --exit-with-session "$scratch/session-command" \
    7>&1 8>&2 >"$scratch/kwin.log" 2>&1 &
kwin_pid=$!
on_session_exit end_process "$kwin_pid"
await_compositor "$kwin_pid" KWin

if [[ ! -s "$status_file" ]]; then
    session_say "KWin did not run the command to its end"
    show_session_logs
    exit 1
fi
exit "$(cat "$status_file")"
