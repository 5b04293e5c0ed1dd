#!/usr/bin/env bash
# Usage: run_with_orca.sh PROGRAM [ARGUMENT...]
#
# Runs PROGRAM beside a real screen reader: a private Xvfb with a window manager (openbox, which
# gives a new window the focus, as a desktop does), a private session bus with the
# accessibility bus, speech-dispatcher speaking through espeak-ng into ALSA's null device, and
# Orca, in Japanese (LANG=ja_JP.UTF-8, the locale built here), under a private HOME. Orca's
# debug log, with every utterance as a line "SPEECH OUTPUT: '…'", is written line by line to
# the file that MOUSE_COORDS_ORCA_LOG names; PROGRAM starts once Orca listens to the
# accessibility bus. As root, the session runs as nobody, as a desktop user's would; PROGRAM
# must then be readable by every user. The session's PID namespace (tests/support/session.sh)
# shows Orca no other session's Orca, beside which it refuses to start, and ends everything the
# session started with it, speech-dispatcher too, which leaves the session's process group.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
session_name=run_with_orca
source "$here/../support/session.sh"
arguments=("$@")
program=$(readlink -f "${1:?usage: $0 PROGRAM [ARGUMENT...]}")
shift

# The session's outer half: its namespaces, scratch folder, locale and time; the buses, the
# screen reader and PROGRAM run in the inner half, as the session's user.
if [[ "${MOUSE_COORDS_ORCA_SESSION:-}" != inner ]]; then
    for tool in orca speech-dispatcher espeak-ng openbox Xvfb dbus-daemon localedef; do
        if ! command -v "$tool" >/dev/null; then
            session_say "$tool is missing (scripts/install-deps.sh --test installs it)"
            exit 1
        fi
    done
    isolate_session "$0" "${arguments[@]}"
    make_session_scratch
    # Orca's own words in Japanese: the locale is built for the session alone.
    mkdir "$scratch/locale"
    localedef -i ja_JP -f UTF-8 "$scratch/locale/ja_JP.UTF-8"
    [[ $(id -u) -ne 0 ]] || chown -R 65534:65534 "$scratch/locale"
    session_log "$scratch/session.log" "the buses', the window manager's and speech's log"
    session_log "$scratch/orca.log" "Orca's log"
    start_session_deadline
    # A clean environment: nothing of the caller's display, bus or settings leaks in.
    status=0
    run_bounded "${as_session_user[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin \
        MOUSE_COORDS_ORCA_SESSION=inner MOUSE_COORDS_ORCA_BASE="$scratch" \
        bash "$here/run_with_orca.sh" "$program" "$@" || status=$?
    [[ $status -eq 0 ]] || show_session_logs
    exit "$status"
fi

base=$MOUSE_COORDS_ORCA_BASE
export HOME=$base/home XDG_RUNTIME_DIR=$base/run
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
export LOCPATH=$base/locale LANG=ja_JP.UTF-8
log=$base/session.log
export MOUSE_COORDS_ORCA_LOG=$base/orca.log
session_log "$log" "the buses', the window manager's and speech's log"
session_log "$MOUSE_COORDS_ORCA_LOG" "Orca's log"

start_session_bus "$XDG_RUNTIME_DIR/bus" "$log" || exit 1

source "$here/../../scripts/private-xvfb.sh"
start_private_xvfb
openbox --sm-disable >>"$log" 2>&1 &

# The accessibility bus as a desktop session starts it; the registry comes with its first use.
/usr/libexec/at-spi-bus-launcher --launch-immediately >>"$log" 2>&1 &
wait_for --while $! 10 "the accessibility bus" dbus-send --session --reply-timeout=2000 \
    --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress || exit 1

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
# Orca leaves SIGTERM alone, which the session's end would wait out before its SIGKILL.
trap 'kill -KILL "$orca_pid" 2>/dev/null || true' EXIT

# Orca takes seconds to set itself up and ignores every event until then.
wait_for --while "$orca_pid" 60 "Orca to listen" \
    grep -q "EVENT MANAGER: Activated" "$MOUSE_COORDS_ORCA_LOG" || exit 1

cd "$base"
status=0
"$program" "$@" || status=$?
exit "$status"
