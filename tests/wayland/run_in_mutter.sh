#!/usr/bin/env bash
# Runs COMMAND [ARG...] as a client of a private, headless mutter session with its own
# XWayland, D-Bus session bus, PipeWire and WirePlumber, and exits with COMMAND's status.
# With MOUSE_COORDS_MUTTER_X11=on-demand, XWayland starts only when an X11 client first
# connects, as in a desktop's session, instead of with mutter.
# With MOUSE_COORDS_GNOME_SHELL=1 (run_in_gnome_shell.sh) the compositor is GNOME Shell, with
# its accessibility bus, an empty system bus of its own, and IBus run as a desktop's systemd
# runs it (MOUSE_COORDS_SYSTEMD_STAND_IN names the stand-in for systemd, built with the tests);
# COMMAND starts once it has left the overview it starts in.
# Nothing of the caller's desktop is used: the buses, the runtime directory and the home are
# new and go away with the session, and so does every process it started
# (tests/support/session.sh). As root the session runs as nobody (uid 65534), as a desktop
# session runs as its user, with X sockets of its own; otherwise as the caller, whose
# /tmp/.X11-unix must exist (XWayland needs it) and whose other X servers mutter steps around
# by their lock files.
set -euo pipefail

session_uid=65534
# The virtual monitors, left to right: MOUSE_COORDS_MUTTER_MONITORS="1280x720 800x600".
# MOUSE_COORDS_MUTTER_LOGICAL=1 lays them out in logical pixels, where each may be scaled.
read -r -a monitors <<<"${MOUSE_COORDS_MUTTER_MONITORS:-1280x720}"
is_shell=false
[[ -n "${MOUSE_COORDS_GNOME_SHELL:-}" ]] && is_shell=true
session_name=run_in_mutter
$is_shell && session_name=run_in_gnome_shell
source "$(dirname "${BASH_SOURCE[0]}")/../support/session.sh"
# Each service gets this long to come up before the run is given up as broken.
start_timeout_s=30

fail() {
    session_say "$*"
    exit 1
}

if [[ $# -lt 1 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

# wait_until PID WHAT COMMAND...: waits until COMMAND succeeds; fails when PID dies or time
# runs out first, with the services' last log lines.
wait_until() {
    wait_for --while "$1" "$start_timeout_s" "${@:2}"
}

# A shell that doesn't answer fails the call in seconds, within the wait around it.
shell_call() {
    gdbus call --session --timeout 5 --dest org.gnome.Shell --object-path /org/gnome/Shell "$@"
}

# The X display XWayland serves, by the socket that wasn't there before GNOME Shell started.
new_x_display() {
    local socket
    for socket in /tmp/.X11-unix/X*; do
        [[ -S "$socket" ]] || continue
        if ! grep -qxF "$socket" <<<"$x_sockets_before"; then
            echo ":${socket#/tmp/.X11-unix/X}"
            return 0
        fi
    done
    return 1
}

overview_left() {
    [[ $(shell_call --method org.freedesktop.DBus.Properties.Get org.gnome.Shell \
        OverviewActive) == "(<false>,)" ]] && return 0
    shell_call --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive \
        '<false>' >/dev/null || true
    return 1
}

pids=()
log=

# An empty system bus, which GNOME Shell wants: nothing answers there, nothing starts on it.
start_system_bus() {
    cat >"$runtime/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$runtime/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$runtime/system-bus.conf" --nofork --nopidfile >>"$log" 2>&1 &
    pids+=($!)
    wait_until "${pids[-1]}" "the system bus" test -S "$runtime/system_bus" ||
        exit 1
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$runtime/system_bus
}

# GNOME Shell and IBus. A GNOME session runs IBus as a systemd user unit of its own, and GNOME
# Shell, asking systemd whether that unit exists, leaves the daemon to it. Where systemd knows no
# such unit, GNOME Shell starts ibus-daemon itself, and again with --xim once Xwayland is up, the
# new daemon replacing the first. GNOME Shell 43 forks for that with a child-setup function in
# JavaScript, which the child runs before its exec: in a process of many threads it deadlocks,
# shell and child waiting for each other for good, whenever another thread held one of GLib's
# type locks at the fork. So the session does what a desktop's systemd does: GNOME Shell runs
# in a cgroup named as its own unit (it asks systemd nothing from anywhere else), the stand-in
# answers on the session bus what GNOME Shell asks systemd, and IBus runs as its unit says.
ibus_unit=org.freedesktop.IBus.session.GNOME.service

# Where a desktop's systemd runs GNOME Shell; GNOME Shell 47 and later ask systemd only from a
# unit so named.
gnome_shell_unit_cgroup() {
    local manager=user.slice/user-$session_uid.slice/user@$session_uid.service
    echo "$manager/session.slice/org.gnome.Shell@wayland.service"
}

# The stand-in for the systemd user manager, on the session bus before GNOME Shell asks it
# anything: whether IBus's unit exists, and to start and stop the targets of the X11 services
# as Xwayland starts and stops.
start_systemd_stand_in() {
    "$MOUSE_COORDS_SYSTEMD_STAND_IN" "$ibus_unit" gnome-session-x11-services-ready.target \
        gnome-session-x11-services.target >>"$log" 2>&1 &
    pids+=($!)
    wait_until "${pids[-1]}" "the systemd stand-in on the session bus" \
        gdbus call --session --timeout 5 --dest org.freedesktop.systemd1 \
        --object-path /org/freedesktop/systemd1 --method org.freedesktop.DBus.Peer.Ping ||
        exit 1
}

# run_as_unit COMMAND...: runs COMMAND in a session of its own and, told to stop (TERM), ends
# every process of that session, as systemd stops every process of a unit and not only its
# first one: Debian 12's unit for IBus runs ibus-daemon under sh, and Mozc's server, which an
# engine of IBus starts, leaves the process group but not the session.
run_as_unit() {
    setsid "$@" &
    local session=$!
    trap 'pkill -TERM -s "$session"
          for _ in $(seq 40); do pgrep -s "$session" >/dev/null || break; sleep 0.05; done
          pkill -KILL -s "$session"
          wait "$session"
          exit 0' TERM
    wait "$session"
}

# has_bus_name [--address ADDRESS] NAME: whether NAME has an owner on the session bus, or on
# the bus at ADDRESS.
has_bus_name() {
    local bus=(--session) answer
    if [[ "$1" == --address ]]; then
        bus=(--address "$2")
        shift 2
    fi
    answer=$(gdbus call "${bus[@]}" --timeout 5 --dest org.freedesktop.DBus \
        --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "$1")
    [[ $answer == "(true,)" ]]
}

# Whether GNOME Shell has taken IBus's panel on IBus's own bus, which it does once it has
# connected to the daemon: from then on it is the input method of the session's Wayland
# windows (text-input), and mutter offers it their keys first. COMMAND starts after that, as a
# desktop's first window comes long after it: a window shown while GNOME Shell was still
# finding the daemon, started after it as systemd starts it, would have its keys go another way.
has_ibus_panel() {
    local file address=""
    for file in "$XDG_CONFIG_HOME"/ibus/bus/*; do
        address=$(sed -n 's/^IBUS_ADDRESS=//p' "$file" 2>/dev/null) || continue
    done
    [[ -n "$address" ]] && has_bus_name --address "$address" org.freedesktop.IBus.Panel
}

# IBus as systemd runs its unit for GNOME: after GNOME Shell is up (the unit follows the
# session's initialization, which waits for GNOME Shell), with the session's environment and
# the unit's own command line, and started once its name is on the bus (Type=dbus). The unit's
# ExecStart quotes its words as the shell does, and is read as shell words.
start_ibus_unit() {
    local file line command=()
    for file in /etc/systemd/user/$ibus_unit /usr/lib/systemd/user/$ibus_unit ""; do
        [[ -f "$file" ]] && break
    done
    [[ -n "$file" ]] || fail "no $ibus_unit (scripts/install-deps.sh --test)"
    line=$(sed -n 's/^ExecStart=//p' "$file")
    eval "command=($line)"
    [[ ${#command[@]} -gt 0 ]] || fail "no ExecStart in $file"
    LC_ALL=C.UTF-8 LANGUAGE=C XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
        run_as_unit "${command[@]}" >>"$log" 2>&1 &
    pids+=($!)
    wait_until "${pids[-1]}" "IBus on the session bus" has_bus_name org.freedesktop.IBus ||
        exit 1
}

# mutter runs COMMAND once its X server is up and ends when COMMAND does, but doesn't pass on
# its status: COMMAND leaves it in a file. mutter's own stderr goes to the log, COMMAND's
# output to ours.
run_in_mutter() {
    local status_file=$runtime/status
    NO_AT_BRIDGE=1 mutter --wayland --headless "${monitor_options[@]}" \
        --wayland-display mouse-coords-wayland -- \
        bash -c '"$@" 2>&1; echo $? >"$0"' "$status_file" "$@" 2>>"$log" &
    pids+=($!)
    local mutter_pid=$!
    local mutter_status=0
    wait "$mutter_pid" || mutter_status=$?
    unset 'pids[-1]'
    if [[ ! -s "$status_file" ]]; then
        show_session_logs
        fail "mutter (status $mutter_status) ended before COMMAND finished"
    fi
    # A failed COMMAND is shown with what the session's services said meanwhile.
    [[ $(cat "$status_file") == 0 ]] || show_session_logs
    return "$(cat "$status_file")"
}

# GNOME Shell runs no command of its own: COMMAND starts once its XWayland is up and it has
# left the overview, with the session's DISPLAY, WAYLAND_DISPLAY and XAUTHORITY.
run_in_shell() {
    x_sockets_before=$(printf '%s\n' /tmp/.X11-unix/X*)
    # Its panel in English, whatever the caller's language: a test finds the panel's
    # indicators by their accessible names. Its accessibility bus starts on the session bus
    # when it asks.
    LC_ALL=C.UTF-8 LANGUAGE=C XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
        gnome-shell --wayland --headless "${monitor_options[@]}" \
        --wayland-display mouse-coords-wayland >>"$log" 2>&1 &
    pids+=($!)
    local shell_pid=$!
    wait_until "$shell_pid" "GNOME Shell on the bus" \
        shell_call --method org.freedesktop.DBus.Peer.Ping || exit 1
    wait_until "$shell_pid" "an XWayland socket" new_x_display || exit 1
    DISPLAY=$(new_x_display)
    export DISPLAY WAYLAND_DISPLAY=mouse-coords-wayland
    # XWayland lets in the clients that hold the cookie mutter left in the runtime directory.
    local cookie
    for cookie in "$runtime"/.mutter-Xwaylandauth.*; do
        [[ -f "$cookie" ]] && export XAUTHORITY=$cookie
    done
    start_ibus_unit
    # The overview opens only with the startup animation, once the background has loaded: a
    # look before then finds it closed, and it opens later over COMMAND's windows. GNOME Shell
    # logs a message once the animation has ended.
    wait_until "$shell_pid" "GNOME Shell's startup" grep -q "GNOME Shell started at" "$log" ||
        exit 1
    wait_until "$shell_pid" "GNOME Shell to leave its overview" overview_left ||
        exit 1
    wait_until "$shell_pid" "GNOME Shell's taking IBus's panel" has_ibus_panel || exit 1

    local status=0
    NO_AT_BRIDGE=1 XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME run_bounded "$@" ||
        status=$?
    if ! kill -0 "$shell_pid" 2>/dev/null; then
        show_session_logs
        fail "gnome-shell ended before COMMAND finished"
    fi
    ((status == 0)) || show_session_logs
    return "$status"
}

# The session itself, run as the user it belongs to, with HOME and XDG_RUNTIME_DIR already
# private and empty.
run_session() {
    runtime=$XDG_RUNTIME_DIR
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
        # GNOME Shell 43 may crash on its way out, which is no news of COMMAND's.
        done 2>/dev/null
    }
    session_log "$log" "the session's services' log"
    trap 'stop_services' EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT

    unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS \
        XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP HYPRLAND_INSTANCE_SIGNATURE \
        SWAYSOCK NO_AT_BRIDGE AT_SPI_BUS_ADDRESS
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
    export XDG_STATE_HOME=$HOME/.local/state XDG_CACHE_HOME=$HOME/.cache
    # Settings from a file of the session's where it has any: monitors laid out in logical
    # pixels, each scaled on its own, as a GNOME with fractional scaling switched on does;
    # GNOME's input sources (MOUSE_COORDS_GNOME_INPUT_SOURCES="[('ibus', 'mozc-jp')]"); and
    # GNOME Shell's hot corner switched off. The pointer starts in that corner, where the first
    # move of a test's pointer presses against the corner's barrier and opens the overview at a
    # moment of GNOME Shell's choosing: the overview's grab then queues a new window's focus, and
    # the key focus it gives back when it closes may be the hidden overview's own, which takes
    # every key from the focused window, Alt+F4 too.
    local settings=$XDG_CONFIG_HOME/glib-2.0/settings/keyfile
    export GSETTINGS_BACKEND=memory
    if [[ -n "${MOUSE_COORDS_MUTTER_LOGICAL:-}${MOUSE_COORDS_GNOME_INPUT_SOURCES:-}" ]] ||
        $is_shell; then
        export GSETTINGS_BACKEND=keyfile
        mkdir -p "${settings%/*}"
        : >"$settings"
    fi
    if $is_shell; then
        printf '[org/gnome/desktop/interface]\nenable-hot-corners=false\n' >>"$settings"
    fi
    if [[ -n "${MOUSE_COORDS_MUTTER_LOGICAL:-}" ]]; then
        printf '[org/gnome/mutter]\nexperimental-features=[%s]\n' "'scale-monitor-framebuffer'" \
            >>"$settings"
    fi
    if [[ -n "${MOUSE_COORDS_GNOME_INPUT_SOURCES:-}" ]]; then
        printf '[org/gnome/desktop/input-sources]\nsources=%s\n' \
            "$MOUSE_COORDS_GNOME_INPUT_SOURCES" >>"$settings"
    fi
    # Without GDM, GNOME Shell warns once per user that it can't lock the screen: a banner over
    # the top of the screen that takes the keyboard's focus and, under the pointer, stays. Shown
    # already, as to a user who has read it.
    if $is_shell; then
        mkdir -p "$XDG_DATA_HOME/gnome-shell"
        : >"$XDG_DATA_HOME/gnome-shell/lock-warning-shown"
    fi
    # Lets a benchmark in the session count the session's processes: all descend from here.
    export MOUSE_COORDS_SESSION_ROOT=$$

    $is_shell && start_system_bus
    local bus_status=0
    start_session_bus "$runtime/bus" "$log" || bus_status=$?
    pids+=("$session_bus_pid")
    ((bus_status == 0)) || exit 1
    $is_shell && start_systemd_stand_in

    pipewire >>"$log" 2>&1 &
    pids+=($!)
    wait_until "${pids[-1]}" PipeWire test -S "$runtime/pipewire-0" || exit 1
    # For a test that restarts it under a run.
    export MOUSE_COORDS_PIPEWIRE_PID=${pids[-1]}
    wireplumber >>"$log" 2>&1 &
    pids+=($!)

    monitor_options=()
    local monitor
    for monitor in "${monitors[@]}"; do
        monitor_options+=(--virtual-monitor "$monitor")
    done
    if $is_shell; then
        run_in_shell "$@"
    else
        run_in_mutter "$@"
    fi
}

if [[ "${1:-}" == --session ]]; then
    shift
    run_session "$@"
    exit $?
fi

# mutter starts XWayland on demand only when it runs in a systemd user unit, which it tells by
# its cgroup's path (sd_pid_get_user_unit); it has no option for it. GNOME Shell asks systemd
# anything only from a unit, and its session runs in one named as a desktop's GNOME Shell's,
# where its XWayland starts on demand as a desktop's does. As root, in the session's mount
# namespace: a cgroup named as the session user's unit, on cgroup2 mounted here, seen from a
# cgroup namespace rooted above it, and removed when the session ends.
# Usage: run_in_mutter.sh --in-user-unit COMMAND...
if [[ "${1:-}" == --in-user-unit ]]; then
    shift
    if [[ $(stat -f -c %T /sys/fs/cgroup) != cgroup2fs ]]; then
        mount -t cgroup2 cgroup2 /sys/fs/cgroup || fail "no cgroup2 for XWayland on demand"
    fi
    # Left by a session that was killed: those no process is in go, the others stay.
    find /sys/fs/cgroup -mindepth 1 -maxdepth 1 -name 'mouse-coords-session*' -exec \
        find {} -depth -type d -delete \; 2>/dev/null || true
    # Named as the session's scratch folder (HOME's parent): a number of this PID namespace's
    # would be another session's too.
    base=/sys/fs/cgroup/$(basename "${HOME%/home}")
    unit=user.slice/user-$session_uid.slice/user@$session_uid.service/app.slice
    unit+=/mouse-coords-session.service
    $is_shell && unit=$(gnome_shell_unit_cgroup)
    mkdir "$base"
    bash -c 'echo $$ >"$0/cgroup.procs" &&
             exec unshare --cgroup -- bash -c '\''mkdir -p "$0" && echo $$ >"$0/cgroup.procs" &&
                                                 exec "$@"'\'' "$0/$1" "${@:2}"' \
        "$base" "$unit" "$@" && status=0 || status=$?
    find "$base" -depth -type d -delete 2>/dev/null || true
    exit "$status"
fi

tools=(Xwayland pipewire wireplumber dbus-daemon)
if $is_shell; then
    tools+=(gnome-shell gdbus ibus-daemon setsid pkill)
    [[ -x /usr/libexec/at-spi-bus-launcher ]] ||
        fail "at-spi2-core is not installed (scripts/install-deps.sh --test)"
    [[ -x "${MOUSE_COORDS_SYSTEMD_STAND_IN:-}" ]] ||
        fail "MOUSE_COORDS_SYSTEMD_STAND_IN names no program: the tests' systemd_user_stand_in"
else
    tools+=(mutter)
fi
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh --test)"
done
self=$(realpath "${BASH_SOURCE[0]}")

is_x11_on_demand=false
[[ "${MOUSE_COORDS_MUTTER_X11:-}" == on-demand ]] && is_x11_on_demand=true
# Whether the session runs in a systemd user unit (--in-user-unit below; the caller's own
# systemd-run when not root): for XWayland on demand, and always for GNOME Shell.
in_user_unit=false
if $is_x11_on_demand || $is_shell; then
    in_user_unit=true
fi
# systemd-run, which gives another user's session a unit of the caller's below, names the
# process to it by a number that a PID namespace of the session's own would change.
if [[ $(id -u) -eq 0 ]] || ! $in_user_unit; then
    isolate_session "$0" "$@"
fi
make_session_scratch
session_log "$scratch/run/services.log" "the session's services' log"
start_session_deadline
session=(env HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run")
status=0
if [[ $(id -u) -ne 0 ]]; then
    in_unit=()
    $is_x11_on_demand && in_unit=(systemd-run --user --scope --quiet --)
    if $is_shell; then
        systemd-run --user --scope --quiet true 2>/dev/null ||
            fail "no systemd user manager to give GNOME Shell a unit of its own (or run as root)"
        in_unit=(systemd-run --user --scope --quiet --unit="org.gnome.Shell-$$" --)
    fi
    run_bounded "${session[@]}" "${in_unit[@]}" bash "$self" --session "$@" || status=$?
    exit "$status"
fi
as_user=("${as_session_user[@]}" -- bash "$self" --session "$@")
if $in_user_unit; then
    run_bounded "${session[@]}" bash "$self" --in-user-unit "${as_user[@]}" || status=$?
else
    run_bounded "${session[@]}" "${as_user[@]}" || status=$?
fi
exit "$status"
