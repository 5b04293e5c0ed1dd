#!/usr/bin/env bash
# Runs COMMAND [ARG...] as the one client of a private, headless mutter session with its own
# XWayland, D-Bus session bus, PipeWire and WirePlumber, and exits with COMMAND's status.
# Nothing of the caller's desktop is used: the bus, the runtime directory and the home are new
# and go away with the session. As root the session runs as nobody (uid 65534), as a desktop
# session runs as its user, in mount and network namespaces of its own so that its X sockets
# meet no other X server's; otherwise as the caller, whose /tmp/.X11-unix must exist (XWayland
# needs it) and whose other X servers mutter steps around by their lock files.
set -euo pipefail

session_uid=65534
# The virtual monitors, left to right: MOUSE_COORDS_MUTTER_MONITORS="1280x720 800x600".
# MOUSE_COORDS_MUTTER_LOGICAL=1 lays them out in logical pixels, where each may be scaled.
read -r -a monitors <<<"${MOUSE_COORDS_MUTTER_MONITORS:-1280x720}"
# Each service gets this long to come up before the run is given up as broken.
start_timeout_s=20

fail() {
    echo "run_in_mutter: $*" >&2
    exit 1
}

if [[ $# -lt 1 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

# Waits until path exists; fails when pid dies or time runs out first.
wait_for_path() {
    local path=$1 pid=$2 what=$3
    local tries=$((start_timeout_s * 20))
    while [[ ! -e "$path" ]]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "run_in_mutter: $what exited while starting" >&2
            return 1
        fi
        if ((tries-- <= 0)); then
            echo "run_in_mutter: $what did not start within ${start_timeout_s} s" >&2
            return 1
        fi
        sleep 0.05
    done
}

pids=()
log=

# The session itself, run as the user it belongs to, with HOME and XDG_RUNTIME_DIR already
# private and empty.
run_session() {
    local runtime=$XDG_RUNTIME_DIR
    log=$runtime/services.log
    stop_services() {
        local pid i
        for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
            pid=${pids[i]}
            kill -TERM "$pid" 2>/dev/null || continue
            # Give each a moment to leave cleanly, then end it.
            for _ in $(seq 40); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.05
            done
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
    }
    show_log() {
        [[ -s "$log" ]] && { echo "--- services' log:" >&2; tail -n 60 "$log" >&2; } || true
    }
    trap 'stop_services' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT

    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE \
        XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP HYPRLAND_INSTANCE_SIGNATURE SWAYSOCK
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
    export XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
    export NO_AT_BRIDGE=1
    if [[ -n "${MOUSE_COORDS_MUTTER_LOGICAL:-}" ]]; then
        # Monitors laid out in logical pixels, each scaled on its own, as a GNOME with
        # fractional scaling switched on does: the settings come from a file of the session's.
        export GSETTINGS_BACKEND=keyfile
        mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
        printf '[org/gnome/mutter]\nexperimental-features=[%s]\n' "'scale-monitor-framebuffer'" \
            >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
    else
        export GSETTINGS_BACKEND=memory
    fi
    # Lets a benchmark in the session count the session's processes: all descend from here.
    export MOUSE_COORDS_SESSION_ROOT=$$

    dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" \
        >>"$log" 2>&1 &
    pids+=($!)
    wait_for_path "$runtime/bus" "${pids[-1]}" dbus-daemon || { show_log; exit 1; }
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus

    pipewire >>"$log" 2>&1 &
    pids+=($!)
    wait_for_path "$runtime/pipewire-0" "${pids[-1]}" pipewire || { show_log; exit 1; }
    wireplumber >>"$log" 2>&1 &
    pids+=($!)

    # mutter runs COMMAND once its X server is up and ends when COMMAND does, but doesn't
    # pass on its status: COMMAND leaves it in a file. mutter's own stderr goes to the log,
    # COMMAND's output to ours.
    local status_file=$runtime/status
    local monitor_options=() monitor
    for monitor in "${monitors[@]}"; do
        monitor_options+=(--virtual-monitor "$monitor")
    done
    mutter --wayland --headless "${monitor_options[@]}" \
        --wayland-display mouse-coords-wayland -- \
        bash -c '"$@" 2>&1; echo $? >"$0"' "$status_file" "$@" 2>>"$log" &
    pids+=($!)
    local mutter_pid=$!
    local mutter_status=0
    wait "$mutter_pid" || mutter_status=$?
    unset 'pids[-1]'
    if [[ ! -s "$status_file" ]]; then
        show_log
        fail "mutter (status $mutter_status) ended before COMMAND finished"
    fi
    return "$(cat "$status_file")"
}

if [[ "${1:-}" == --session ]]; then
    shift
    run_session "$@"
    exit $?
fi

for tool in mutter Xwayland pipewire wireplumber dbus-daemon; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh --test)"
done
self=$(realpath "${BASH_SOURCE[0]}")

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -m 0700 "$home/runtime"
if [[ $(id -u) -ne 0 ]]; then
    HOME=$home XDG_RUNTIME_DIR=$home/runtime bash "$self" --session "$@" && status=0 ||
        status=$?
    exit "$status"
fi

chown -R "$session_uid:$session_uid" "$home"
# Its own X sockets: a private /tmp/.X11-unix and, for XWayland's abstract sockets, a network
# namespace of its own. The mount needs the directory, which an X server would create anyway.
HOME=$home XDG_RUNTIME_DIR=$home/runtime unshare --mount --net --propagation private -- \
    bash -c 'mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
             exec setpriv --reuid="$0" --regid="$0" --clear-groups -- bash "$@"' \
    "$session_uid" "$self" --session "$@" && status=0 || status=$?
exit "$status"
