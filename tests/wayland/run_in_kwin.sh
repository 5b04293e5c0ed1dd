#!/usr/bin/env bash
# Runs a command as the session command of a headless KWin Wayland session of its own: a virtual
# 1280 x 720 output, Xwayland, a private session bus and a private runtime directory. KWin starts
# the command once its Xwayland is up, with DISPLAY, XAUTHORITY and WAYLAND_DISPLAY pointing at
# it. Exits with the command's status, or non-zero with a message when the session can't start.
#
# Usage: run_in_kwin.sh COMMAND [ARGUMENT...]
# MOUSE_COORDS_KWIN_BY_TEST=1: start no KWin, and leave starting them to the command.
# MOUSE_COORDS_KWIN_TIMEOUT (seconds, default 150) ends a session that hangs, so that KWin and
# Xwayland never outlive a test that CTest gave up on.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARGUMENT...]" >&2
    exit 2
fi

# As root, a mount and network namespace of its own with an empty /tmp/.X11-unix keeps this
# session's X sockets (the path ones and the abstract ones) apart from every other X server on
# the machine.
if [[ $(id -u) -eq 0 && -z "${MOUSE_COORDS_KWIN_UNSHARED:-}" ]] &&
    unshare --mount --net true 2>/dev/null; then
    export MOUSE_COORDS_KWIN_UNSHARED=1
    exec unshare --mount --net -- bash -c \
        'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix 2>/dev/null ||
             { mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix; }
         exec "$0" "$@"' "$0" "$@"
fi

for tool in kwin_wayland Xwayland dbus-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "run_in_kwin: $tool is missing (scripts/install-deps.sh --test installs it)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
chmod 700 "$work"
# Lets a benchmark in the session count the session's processes: all of them descend from here.
export MOUSE_COORDS_SESSION_ROOT=$$
kwin_pid=""
bus_pid=""
clean_up() {
    [[ -n "$kwin_pid" ]] && kill "$kwin_pid" 2>/dev/null && wait "$kwin_pid" 2>/dev/null
    [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

# Nothing of a session this script didn't start may leak in.
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY WAYLAND_SOCKET DBUS_SESSION_BUS_ADDRESS \
    MOUSE_COORDS_TEST_DISPLAY SESSION_MANAGER XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    HYPRLAND_INSTANCE_SIGNATURE SWAYSOCK QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# KWin writes its configuration and caches under the home directory.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p -m 700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# The session's own bus, a child of this script so that it is reaped with it.
address_file="$work/bus-address"
dbus-daemon --session --nofork --address="unix:path=$work/bus" --print-address=3 \
    3>"$address_file" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 100); do
    [[ -s "$address_file" ]] && break
    sleep 0.05
done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address_file")
export DBUS_SESSION_BUS_ADDRESS
if [[ -z "$DBUS_SESSION_BUS_ADDRESS" ]]; then
    echo "run_in_kwin: the private session bus did not start; its output:" >&2
    cat "$work/bus.log" >&2
    exit 1
fi

# The packaged binary carries a file capability that exec refuses inside a container; a copy
# has none. The copy keeps the file name: the Qt platform plugin of KWin loads only into a
# program named kwin_wayland.
mkdir "$work/bin"
cp "$(command -v kwin_wayland)" "$work/bin/kwin_wayland"

# With MOUSE_COORDS_KWIN_BY_TEST=1 the command starts and ends its KWins itself, to see one die
# and another come: it runs here, beside them, with the binary's copy in MOUSE_COORDS_KWIN_BINARY
# and the bus's process in MOUSE_COORDS_BUS_PID.
if [[ -n "${MOUSE_COORDS_KWIN_BY_TEST:-}" ]]; then
    MOUSE_COORDS_KWIN_BINARY="$work/bin/kwin_wayland" MOUSE_COORDS_BUS_PID=$bus_pid \
        XDG_SESSION_TYPE=wayland \
        timeout --kill-after=5 "${MOUSE_COORDS_KWIN_TIMEOUT:-150}" "$@"
    exit
fi

status_file="$work/status"
# KWin passes on no arguments of its own; a script carries the command's. Its output goes to
# this script's, not into KWin's log.
{
    echo '#!/usr/bin/env bash'
    echo 'exec >&7 2>&8 7>&- 8>&-'
    printf '%q ' "$@"
    printf '\necho $? >%q\n' "$status_file"
} >"$work/session-command"
chmod +x "$work/session-command"
# KWin ends the session when its command ends; the command's status goes through a file, as
# KWin's own is not the command's.
KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP=KDE MOUSE_COORDS_KWIN_SESSION=1 \
    timeout --kill-after=5 "${MOUSE_COORDS_KWIN_TIMEOUT:-150}" \
    "$work/bin/kwin_wayland" --virtual --xwayland --width 1280 --height 720 --no-lockscreen \
    --socket "mouse-coords-kwin-$$" --exit-with-session "$work/session-command" \
    7>&1 8>&2 >"$work/kwin.log" 2>&1 &
kwin_pid=$!
wait "$kwin_pid" || true
kwin_pid=""

if [[ ! -s "$status_file" ]]; then
    echo "run_in_kwin: KWin did not run the command; its output:" >&2
    cat "$work/kwin.log" >&2
    exit 1
fi
exit "$(cat "$status_file")"
