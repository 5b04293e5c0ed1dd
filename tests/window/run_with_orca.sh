#!/usr/bin/env bash
# Usage: run_with_orca.sh PROGRAM [ARGUMENT...]
#
# Runs PROGRAM beside a real screen reader: a private Xvfb with a window manager (openbox, which
# gives a new window the focus, as a desktop does), a private session bus with the
# accessibility bus, speech-dispatcher speaking through espeak-ng into ALSA's null device, and
# Orca, in Japanese (LANG=ja_JP.UTF-8, the locale built here), under a private HOME. Orca's
# debug log, with every utterance as a line "SPEECH OUTPUT: '…'", is written line by line to
# the file that MOUSE_COORDS_ORCA_LOG names; PROGRAM starts once Orca listens to the
# accessibility bus. As root, the session runs as nobody, as a desktop user's would, in a PID
# namespace of its own; PROGRAM must then be readable by every user. Everything the session
# started ends with it. Run as another user, a second session beside one of the same user's
# finds Orca refusing to start.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=$(readlink -f "${1:?usage: $0 PROGRAM [ARGUMENT...]}")
shift

# Sends the signal to every process of the session's user whose HOME is the session's own:
# those that left the session's process group (speech-dispatcher, which Orca starts, does).
end_by_home() {
    local home=$1 signal=$2 user pid
    user=$(id -u)
    [[ $user -eq 0 ]] && user=65534
    for pid in $(pgrep -U "$user"); do
        if [[ $pid -ne $$ ]] &&
            { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "HOME=$home"; } 2>/dev/null; then
            kill "-$signal" "$pid" 2>/dev/null || true
        fi
    done
}

if [[ "${MOUSE_COORDS_ORCA_SESSION:-}" != inner ]]; then
    for tool in orca speech-dispatcher espeak-ng openbox Xvfb dbus-daemon localedef; do
        if ! command -v "$tool" >/dev/null; then
            echo "run_with_orca: $tool is missing (scripts/install-deps.sh --test installs it)" >&2
            exit 1
        fi
    done
    base=$(mktemp -d /tmp/mouse-coords-orca.XXXXXX)
    chmod 755 "$base"
    # Orca's own words in Japanese: the locale is built for the session alone.
    mkdir "$base/locale"
    localedef -i ja_JP -f UTF-8 "$base/locale/ja_JP.UTF-8"
    as_user=()
    namespace=()
    if [[ $(id -u) -eq 0 ]]; then
        chown -R 65534:65534 "$base"
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        # Orca refuses to start while another Orca of its user runs, and every session runs as
        # nobody (another test command's, a root's beside this one): in a PID namespace of its
        # own the session sees none, and all of it ends with the namespace, speech-dispatcher
        # too, which leaves the session's process group.
        if unshare --pid --fork --mount-proc true 2>/dev/null; then
            namespace=(unshare --pid --fork --mount-proc --kill-child)
        fi
    fi
    # A clean environment: nothing of the caller's display, bus or settings leaks in. setsid
    # gives the session a process group of its own, which the inner half ends as a whole.
    "${namespace[@]}" "${as_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin \
        MOUSE_COORDS_ORCA_SESSION=inner MOUSE_COORDS_ORCA_BASE="$base" \
        setsid bash "$here/run_with_orca.sh" "$program" "$@" &
    inner=$!
    # An interrupted run ends its session: through the inner half's own clean-up, or, in a
    # namespace, with the namespace, which unshare ends when it is ended itself.
    trap 'kill -TERM -- "-$inner" 2>/dev/null || kill -TERM "$inner" 2>/dev/null || true' \
        INT TERM
    status=0
    wait "$inner" || status=$?
    while kill -0 "$inner" 2>/dev/null; do
        wait "$inner" || status=$?
    done
    # Whatever the inner half left, had it no time to end it (killed itself, say): its group,
    # and what left the group.
    kill -KILL -- "-$inner" 2>/dev/null || true
    end_by_home "$base/home" KILL
    rm -rf "$base"
    exit "$status"
fi

base=$MOUSE_COORDS_ORCA_BASE
export HOME=$base/home XDG_RUNTIME_DIR=$base/run
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export LOCPATH=$base/locale LANG=ja_JP.UTF-8
log=$base/session.log
export MOUSE_COORDS_ORCA_LOG=$base/orca.log

orca_pid=""
finish() {
    local status=$?
    trap - EXIT
    trap '' TERM
    # Orca leaves SIGTERM alone: it goes with SIGKILL, the rest of the group with SIGTERM.
    if [[ -n "$orca_pid" ]]; then
        kill -KILL "$orca_pid" 2>/dev/null || true
    fi
    kill -TERM -- -$$ 2>/dev/null || true
    end_by_home "$HOME" TERM
    # Quietly: the shell would report Orca's end as a kill.
    wait 2>/dev/null
    if [[ $status -ne 0 ]]; then
        echo "--- session log ---" >&2
        tail -n 20 "$log" >&2 || true
        echo "--- Orca's log, its last lines ---" >&2
        tail -n 40 "$MOUSE_COORDS_ORCA_LOG" >&2 || true
    fi
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Bounded wait for a condition, given as a command.
wait_until() {
    local what=$1 tenths=$2
    shift 2
    for _ in $(seq "$tenths"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "run_with_orca: gave up waiting for $what" >&2
    return 1
}

bus_socket=$XDG_RUNTIME_DIR/bus
dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus_socket" >>"$log" 2>&1 &
export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus_socket
wait_until "the session bus" 100 dbus-send --session --dest=org.freedesktop.DBus --print-reply \
    / org.freedesktop.DBus.GetId

source "$here/../../scripts/private-xvfb.sh"
start_private_xvfb
openbox --sm-disable >>"$log" 2>&1 &

# The accessibility bus as a desktop session starts it; the registry comes with its first use.
/usr/libexec/at-spi-bus-launcher --launch-immediately >>"$log" 2>&1 &
wait_until "the accessibility bus" 100 dbus-send --session --dest=org.a11y.Bus --print-reply \
    /org/a11y/bus org.a11y.Bus.GetAddress

# Somewhere for speech-dispatcher to send its sound, or Orca has no speech at all.
mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher" "$base/speechd-log"
cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<CONF
LogDir "$base/speechd-log"
AudioOutputMethod "alsa"
AudioALSADevice "null"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
CONF

# Orca writes its debug log through a buffered file, which stays empty while it runs and is
# lost when it is killed: opened line by line, the log can be read as Orca goes.
cat >"$base/orca-line-buffered.py" <<'PYTHON'
import builtins
import os
import runpy
import sys

log_path = os.environ["MOUSE_COORDS_ORCA_LOG"]
real_open = builtins.open

def open_line_buffered(file, mode="r", *args, **kwargs):
    if file == log_path and "w" in mode:
        kwargs.pop("buffering", None)
        return real_open(file, mode, 1, *args[1:], **kwargs)
    return real_open(file, mode, *args, **kwargs)

builtins.open = open_line_buffered
sys.argv = ["/usr/bin/orca", "--debug-file=" + log_path] + sys.argv[1:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
PYTHON
/usr/bin/python3 "$base/orca-line-buffered.py" >>"$log" 2>&1 &
orca_pid=$!

# Orca takes seconds to set itself up and ignores every event until then.
is_listening() {
    grep -q "EVENT MANAGER: Activated" "$MOUSE_COORDS_ORCA_LOG"
}
wait_until "Orca to listen" 600 is_listening

cd "$base"
status=0
timeout --kill-after=5 150 "$program" "$@" || status=$?
exit "$status"
