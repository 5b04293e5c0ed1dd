#!/usr/bin/env bash
# Usage: run_with_input_method.sh fcitx5|ibus x11|sway|gnome PROGRAM [ARGUMENT...]
#
# Runs PROGRAM inside a Japanese input-method session of its own: a private Xvfb (x11) or a
# headless sway (sway), a private session bus, and fcitx5 or IBus with Mozc, under a private
# HOME; or (gnome, IBus only) a headless GNOME Shell of run_in_gnome_shell.sh's, whose IBus runs
# as a desktop's systemd runs it and is GNOME Shell's to set up. Mozc's server exits at once when
# run as root, so as root the session runs as nobody; PROGRAM must then be readable by every
# user. PROGRAM finds the display in MOUSE_COORDS_TEST_DISPLAY (x11) or WAYLAND_DISPLAY, its
# platform in QT_QPA_PLATFORM and the stack in QT_IM_MODULE. Everything the session started
# ends with it (tests/support/session.sh).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
session_name=run_with_input_method
source "$here/../support/session.sh"
usage="usage: $0 fcitx5|ibus x11|sway|gnome PROGRAM [ARGUMENT...]"
arguments=("$@")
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
    # The session's IBus, whose engine GNOME Shell switches as its input sources say, once it
    # has found the daemon; Mozc's Hiragana mode is switched on by the program. PROGRAM starts
    # once GNOME Shell has switched IBus to Mozc: a switch that came later, in the middle of
    # the typing, would reset the input context under it (committing the composition, twice
    # with IBus 1.5.27) and bring Mozc up again in its first mode. Its address file is named
    # after a display, the X one or the Wayland one, and both name the one daemon.
    is_mozc_the_engine() {
        local file address
        for file in "$XDG_CONFIG_HOME"/ibus/bus/*; do
            address=$(sed -n 's/^IBUS_ADDRESS=//p' "$file" 2>/dev/null) || continue
            [[ -n "$address" ]] && export IBUS_ADDRESS=$address
        done
        [[ -n "${IBUS_ADDRESS:-}" ]] && [[ $(timeout 5 ibus engine 2>/dev/null) == mozc-jp ]]
    }
    session_log "$XDG_RUNTIME_DIR/services.log" "the session's services' log"
    wait_for 20 "GNOME Shell's switching IBus to Mozc" is_mozc_the_engine || exit 1
    # As im-config sets it for a GNOME session.
    export QT_IM_MODULE=ibus QT_QPA_PLATFORM=wayland
    exec "$program" "$@"
fi

# The session's outer half: its namespaces, scratch folder and time; the daemons, which start
# helpers of their own (mozc_server, ibus-portal, engines), and PROGRAM run in the inner half,
# as the session's user.
if [[ "${MOUSE_COORDS_IM_SESSION:-}" != inner ]]; then
    isolate_session "$0" "${arguments[@]}"
    make_session_scratch
    session_log "$scratch/daemons.log" "the input method's and the bus's log"
    start_session_deadline
    # A clean environment: nothing of the caller's display, bus or input method leaks in.
    status=0
    run_bounded "${as_session_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        MOUSE_COORDS_IM_SESSION=inner MOUSE_COORDS_IM_BASE="$scratch" \
        bash "$here/run_with_input_method.sh" "$stack" "$session" "$program" "$@" || status=$?
    [[ $status -eq 0 ]] || show_session_logs
    exit "$status"
fi

base=$MOUSE_COORDS_IM_BASE
export HOME=$base/home XDG_RUNTIME_DIR=$base/run
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
log=$base/daemons.log
session_log "$log" "the input method's and the bus's log"

# The bus first: sway and the daemons all find the session on it.
start_session_bus "$XDG_RUNTIME_DIR/bus" "$log" || exit 1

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
    wait_for --while $! 10 "sway's sockets" find_sway_sockets || exit 1
    export WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
    platform=wayland
    ;;
esac

# Asks the bus without starting the service, unlike the tools of the input methods.
has_owner() {
    dbus-send --session --reply-timeout=2000 --dest=org.freedesktop.DBus --print-reply / \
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
    wait_for --while $! 10 "fcitx5 on the bus" has_owner org.fcitx.Fcitx5 || exit 1
    export QT_IM_MODULE=fcitx
    ;;
ibus)
    # Settings in memory: there is no dconf of the session's own.
    export GSETTINGS_BACKEND=memory
    ibus-daemon --panel=disable --emoji-extension=disable --config=disable --cache=refresh \
        >>"$log" 2>&1 &
    wait_for --while $! 10 "ibus-daemon with Mozc" \
        bash -c 'timeout 5 ibus list-engine | grep -q mozc-jp' || exit 1
    export QT_IM_MODULE=ibus
    ;;
esac

export QT_QPA_PLATFORM=$platform
cd "$base"
run_bounded "$program" "$@"
