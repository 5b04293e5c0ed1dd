#!/usr/bin/env bash
# Usage: run_with_input_method.sh fcitx5|ibus x11|sway|gnome PROGRAM [ARGUMENT...]
#
# Runs PROGRAM inside a Japanese input-method session of its own: a private Xvfb (x11) or a
# headless sway (sway), a private session bus, and fcitx5 or IBus with Mozc, under a private
# HOME; or (gnome, IBus only) a headless GNOME Shell of run_in_gnome_shell.sh's, whose IBus runs
# as a desktop's systemd runs it and is GNOME Shell's to set up. Mozc's server exits at once when run as root,
# so as root the session runs as nobody; PROGRAM must then be readable by every user. PROGRAM
# finds the display in MOUSE_COORDS_TEST_DISPLAY (x11) or WAYLAND_DISPLAY, its platform in
# QT_QPA_PLATFORM and the stack in QT_IM_MODULE. Everything the session started ends with it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: $0 fcitx5|ibus x11|sway|gnome PROGRAM [ARGUMENT...]"
stack=${1:?$usage}
session=${2:?$usage}
shift 2
program=$(readlink -f "${1:?$usage}")
shift
case "$stack" in
fcitx5 | ibus) ;;
*)
    echo "unknown input method: $stack" >&2
    exit 2
    ;;
esac
case "$stack-$session" in
*-x11 | *-sway | ibus-gnome) ;;
*)
    echo "unknown session for $stack: $session" >&2
    exit 2
    ;;
esac

if [[ $session == gnome ]]; then
    if [[ "${MOUSE_COORDS_IM_SESSION:-}" != gnome ]]; then
        # Mozc as the session's input source, as a user adds it in GNOME's settings: GNOME
        # Shell then switches IBus to it itself.
        MOUSE_COORDS_GNOME_INPUT_SOURCES="[('ibus', 'mozc-jp')]" MOUSE_COORDS_IM_SESSION=gnome \
            exec "$here/../wayland/run_in_gnome_shell.sh" \
            bash "$here/run_with_input_method.sh" "$stack" "$session" "$program" "$@"
    fi
    # The session's IBus, with its engines, which GNOME Shell switches as its input sources say;
    # Mozc's is switched on by the program. Its address file is named after a display, the X
    # one or the Wayland one, and both name the one daemon.
    # grep reads the whole list: one that quit at its first match would fail the pipe.
    has_mozc() {
        local file address
        for file in "$XDG_CONFIG_HOME"/ibus/bus/*; do
            address=$(sed -n 's/^IBUS_ADDRESS=//p' "$file" 2>/dev/null) || continue
            [[ -n "$address" ]] && export IBUS_ADDRESS=$address
        done
        [[ -n "${IBUS_ADDRESS:-}" ]] && ibus list-engine 2>/dev/null | grep mozc-jp >/dev/null
    }
    for _ in $(seq 400); do
        has_mozc && break
        sleep 0.05
    done
    has_mozc || {
        echo "no IBus with Mozc in the GNOME Shell session within 20 s" >&2
        exit 1
    }
    # As im-config sets it for a GNOME session.
    export QT_IM_MODULE=ibus QT_QPA_PLATFORM=wayland
    exec timeout --kill-after=5 150 "$program" "$@"
fi

if [[ "${MOUSE_COORDS_IM_SESSION:-}" != inner ]]; then
    base=$(mktemp -d /tmp/mouse-coords-ime.XXXXXX)
    chmod 755 "$base"
    as_user=()
    if [[ $(id -u) -eq 0 ]]; then
        chown 65534:65534 "$base"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    # A clean environment: nothing of the caller's display, bus or input method leaks in.
    # setsid gives the session a process group of its own, which the inner half ends as a
    # whole: the daemons start helpers of their own (mozc_server, ibus-portal, engines). Not
    # a group leader, it makes the group without a fork: the group's number is its own pid.
    "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        MOUSE_COORDS_IM_SESSION=inner MOUSE_COORDS_IM_BASE="$base" \
        setsid bash "$here/run_with_input_method.sh" "$stack" "$session" "$program" "$@" &
    inner=$!
    # An interrupted run still ends its session, through the inner half's own clean-up.
    trap 'kill -TERM -- "-$inner" 2>/dev/null || true' INT TERM
    status=0
    wait "$inner" || status=$?
    while kill -0 "$inner" 2>/dev/null; do
        wait "$inner" || status=$?
    done
    rm -rf "$base"
    exit "$status"
fi

base=$MOUSE_COORDS_IM_BASE
export HOME=$base/home XDG_RUNTIME_DIR=$base/run
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
log=$base/daemons.log

finish() {
    local status=$?
    trap - EXIT
    trap '' TERM
    # Every process of the session: the daemons, their helpers, Xvfb and the bus; and Mozc's
    # server, which leaves the process group, found by the session's HOME.
    kill -TERM -- -$$ 2>/dev/null || true
    local pid
    for pid in $(pgrep -U "$(id -u)"); do
        if [[ $pid -ne $$ ]] &&
            { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "HOME=$HOME"; } 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
        fi
    done
    # They write their settings as they go: the home is removed once they have.
    wait
    if [[ $status -ne 0 && -s "$log" ]]; then
        echo "--- input method and bus log ---" >&2
        tail -n 40 "$log" >&2
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Bounded wait for a condition, given as a command.
wait_until() {
    local what=$1
    shift
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "gave up waiting for $what" >&2
    return 1
}

# The bus first: sway and the daemons all find the session on it.
bus_socket=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus_socket" >>"$log" 2>&1 &
export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus_socket
wait_until "the session bus" dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
    org.freedesktop.DBus.GetId

# The only sockets in the session's runtime folder are sway's, found once it has made them.
find_sway_sockets() {
    local socket
    for socket in "$XDG_RUNTIME_DIR"/wayland-*; do
        [[ -S $socket ]] && WAYLAND_DISPLAY=${socket##*/}
    done
    for socket in "$XDG_RUNTIME_DIR"/sway-ipc.*.sock; do
        [[ -S $socket ]] && SWAYSOCK=$socket
    done
    [[ -n "${WAYLAND_DISPLAY:-}" && -n "${SWAYSOCK:-}" ]]
}

case "$session" in
x11)
    source "$here/../../scripts/private-xvfb.sh"
    start_private_xvfb
    export MOUSE_COORDS_TEST_DISPLAY=$DISPLAY
    platform=xcb
    ;;
sway)
    # No Xwayland: every client of the session is a Wayland one, and no X server is asked.
    printf 'xwayland disable\n' >"$base/sway.config"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        sway --config "$base/sway.config" >>"$log" 2>&1 &
    wait_until "sway's sockets" find_sway_sockets
    export WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
    platform=wayland
    ;;
esac

# Asks the bus without starting the service, unlike the tools of the input methods.
has_owner() {
    dbus-send --session --dest=org.freedesktop.DBus --print-reply / \
        org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

case "$stack" in
fcitx5)
    mkdir -p "$XDG_CONFIG_HOME/fcitx5"
    # Mozc next to the plain keyboard; the trigger key (Zenkaku_Hankaku among them) switches.
    cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
PROFILE
    # No panel and none of the other front ends: only the D-Bus one that Qt's plugin uses,
    # and in sway the compositor's input method too, as a sway session starts fcitx5.
    unused=classicui,kimpanel,notificationitem,notifications,clipboard
    unused+=,xim,fcitx4frontend,ibusfrontend
    if [[ $session == x11 ]]; then
        unused+=,wayland,waylandim
    fi
    fcitx5 --disable="$unused" >>"$log" 2>&1 &
    wait_until "fcitx5 on the bus" has_owner org.fcitx.Fcitx5
    export QT_IM_MODULE=fcitx
    ;;
ibus)
    # Settings in memory: there is no dconf of the session's own.
    export GSETTINGS_BACKEND=memory
    ibus-daemon --panel=disable --emoji-extension=disable --config=disable --cache=refresh \
        >>"$log" 2>&1 &
    wait_until "ibus-daemon with Mozc" bash -c 'ibus list-engine | grep -q mozc-jp'
    export QT_IM_MODULE=ibus
    ;;
esac

export QT_QPA_PLATFORM=$platform
cd "$base"
status=0
# Within CTest's limit, so that a program that hangs still leaves the session to be ended here.
timeout --kill-after=5 150 "$program" "$@" || status=$?
exit "$status"
