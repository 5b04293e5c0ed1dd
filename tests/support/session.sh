# Sourced by the session runners (tests/wayland/run_in_*.sh, tests/ime/run_with_input_method.sh):
# what every private session around a test needs, written once. A runner sets session_name (its
# messages start with it) before it sources this file, and then, in this order:
#
#   isolate_session "$0" "$@"
#       Runs the calling script again in namespaces of its own and never returns, unless it is
#       that copy already (or no namespace can be made here: then it returns at once). A mount
#       namespace with a /tmp of its own (mount_private_tmp) and a network namespace keep the
#       session's X sockets (the path ones and the abstract ones) and X lock files apart from
#       every other X server's. A PID namespace, whose first process is the script's copy, holds
#       every process the session starts: when that copy ends, however it ends (an error, a
#       signal, SIGKILL to the runner, CTest giving up), the kernel ends them all, daemons that
#       left their parents among them, and the session's /tmp goes with the last. As root these
#       are the machine's own namespaces; as another user they come with a user namespace in
#       which the caller keeps its uid.
#   make_session_scratch [--as-caller]
#       A private folder, $scratch, with the session's HOME ($scratch/home) and XDG_RUNTIME_DIR
#       ($scratch/run), removed when the runner ends (kept on the machine's /tmp with
#       MOUSE_COORDS_KEEP_SESSION=1). as_session_user is the command prefix that runs a program
#       as the session's user: as root, the unprivileged uid 65534, since some compositors,
#       input methods and their helpers refuse root; otherwise (or with --as-caller) nothing.
#       session_environment is `env -i` with HOME, XDG_RUNTIME_DIR, PATH, LANG and
#       MOUSE_COORDS_SESSION_ROOT: nothing of the caller's display, bus or desktop.
#   session_log FILE LABEL
#       Names a log of the session's (the compositor's, a bus's, the daemons'): a wait that runs
#       out, a session that runs out of time, or show_session_logs prints its last lines.
#   start_session_deadline
#       Bounds the whole session by MOUSE_COORDS_SESSION_TIMEOUT seconds (150 by default; the
#       CMake helper that declares a session test sets it well under CTest's own): then the
#       runner says so, shows the logs' last lines and ends the session, so that no test sits
#       until CTest kills it.
#
# Then, as the runner needs them:
#   wait_for [--while PID] SECONDS WHAT COMMAND...
#       Runs COMMAND until it succeeds; fails after SECONDS, or as soon as PID has ended, with a
#       message that names WHAT and the logs' last lines. COMMAND itself must not block for long
#       (a D-Bus call gets a --timeout of its own).
#   start_session_bus SOCKET LOG
#       Starts a session bus of the session's own on SOCKET, its output in LOG, names it in
#       DBUS_SESSION_BUS_ADDRESS and waits (10 s) until it answers; session_bus_pid is its
#       process.
#   run_bounded COMMAND...
#       Runs COMMAND in the background and waits for it, so that the runner still answers a
#       signal meanwhile (bash runs a trap only once a command in the foreground has ended).
#   end_process PID [SECONDS]
#       Ends a process with SIGTERM, and with SIGKILL after SECONDS (2 by default).
#   on_session_exit COMMAND
#       Runs COMMAND when the runner ends, before the session's last processes are ended and the
#       scratch folder removed; the last one registered runs first.
#   write_session_command FILE COMMAND... / finish_session
#       For a compositor that runs the test as its session command: FILE runs COMMAND, keeps its
#       output and exit status in $scratch and then runs $after_command (which ends the
#       session); finish_session prints the output and exits with the status.
#   await_compositor PID NAME
#       Waits for a compositor that runs FILE to end; once the test has ended, NAME gets 10 s to
#       follow it before it is ended.

session_name=${session_name:-${0##*/}}
session_logs=()
session_log_labels=()
session_exit_commands=()
session_deadline_pid=""
scratch=""

session_say() {
    echo "$session_name: $*" >&2
}

# Whether this process is the first of a PID namespace of isolate_session's: only then may it
# signal every process it sees.
is_session_init() {
    [[ -n "${MOUSE_COORDS_SESSION_ISOLATED:-}" && $$ -eq 1 ]]
}

isolate_session() {
    [[ -z "${MOUSE_COORDS_SESSION_ISOLATED:-}" ]] || return 0
    local library namespaces=(--mount --net --pid --fork --kill-child --mount-proc) start=()
    library=$(realpath "${BASH_SOURCE[0]}")
    if [[ $(id -u) -ne 0 ]]; then
        # The capabilities to mount the session's folders, which the session itself then drops.
        namespaces=(--user --map-current-user --keep-caps "${namespaces[@]}")
        start=(setpriv --inh-caps=-all --ambient-caps=-all --bounding-set=-all --)
    fi
    if ! unshare "${namespaces[@]}" bash -c 'source "$0" && mount_private_tmp' "$library" \
        >/dev/null 2>&1; then
        session_say "no namespaces of its own here: the session shares the machine's X sockets," \
            "and a process it leaves behind may outlive it"
        return 0
    fi
    export MOUSE_COORDS_SESSION_ISOLATED=1
    exec unshare "${namespaces[@]}" -- bash -c 'source "$0" && mount_private_tmp && exec "$@"' \
        "$library" "${start[@]}" "$@"
}

# A /tmp of the session's own, removed with it, where its X servers keep their sockets and lock
# files: those of the machine's X servers name processes that the PID namespace doesn't show,
# which would look stale to the session's. The machine's own /tmp is in /tmp/.host-tmp, and
# every other entry of it is reached from the session's /tmp through a link of the same name
# (a checkout or a build in /tmp among them).
mount_private_tmp() {
    local stage entry links=()
    # Made on the machine's /tmp, to stage the new one on before it covers the old.
    stage=$(mktemp -d /tmp/mouse-coords-tmp.XXXXXX)
    mount -n -t tmpfs -o mode=1777 tmpfs "$stage"
    mkdir "$stage/.host-tmp"
    mount -n --bind /tmp "$stage/.host-tmp"
    mount -n --move "$stage" /tmp
    rmdir "/tmp/.host-tmp/${stage##*/}"
    mkdir -m 1777 /tmp/.X11-unix
    for entry in /tmp/.host-tmp/* /tmp/.host-tmp/.[!.]*; do
        case ${entry##*/} in
        .X11-unix | .X*-lock | '*' | '.[!.]*') ;;
        *) links+=("$entry") ;;
        esac
    done
    ((${#links[@]} == 0)) || ln -s "${links[@]}" /tmp/
}

make_session_scratch() {
    local parent=/tmp
    # Kept to be looked at: on the machine's own /tmp, which outlives the session's.
    if [[ -n "${MOUSE_COORDS_KEEP_SESSION:-}" && -d /tmp/.host-tmp ]]; then
        parent=/tmp/.host-tmp
    fi
    scratch=$(mktemp -d "$parent/mouse-coords-session.XXXXXX")
    [[ -z "${MOUSE_COORDS_KEEP_SESSION:-}" ]] ||
        session_say "the session's folder is kept: /tmp/${scratch##*/}"
    mkdir -m 0700 "$scratch/home" "$scratch/run"
    as_session_user=()
    if [[ $(id -u) -eq 0 && "${1:-}" != --as-caller ]]; then
        chown -R 65534:65534 "$scratch"
        as_session_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    chmod 0755 "$scratch"
    # MOUSE_COORDS_SESSION_ROOT lets a test or a benchmark in the session find the session's
    # processes: all of them descend from here.
    session_environment=(env -i HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
                         PATH=/usr/bin:/bin LANG=C.UTF-8 MOUSE_COORDS_SESSION_ROOT=$$)
    trap end_session EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
}

session_log() {
    session_logs+=("$1")
    session_log_labels+=("$2")
}

show_session_logs() {
    local i
    for i in "${!session_logs[@]}"; do
        [[ -s "${session_logs[i]}" ]] || continue
        echo "--- ${session_log_labels[i]}, its last lines:" >&2
        tail -n 50 "${session_logs[i]}" >&2
    done
    return 0
}

on_session_exit() {
    session_exit_commands+=("$*")
}

wait_for() {
    local pid="" process=""
    if [[ "$1" == --while ]]; then
        pid=$2
        process="process $pid"
        shift 2
    fi
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        # Its name as it was last seen: a program just started may not have its own yet.
        [[ -z "$pid" ]] || read -r process 2>/dev/null <"/proc/$pid/comm" || true
        if [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null; then
            session_say "$process ended while waiting for $what"
            show_session_logs
            return 1
        fi
        if ((SECONDS >= deadline)); then
            session_say "no $what within $seconds s"
            show_session_logs
            return 1
        fi
        sleep 0.05
    done
}

start_session_bus() {
    local socket=$1 log=$2
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" >>"$log" 2>&1 &
    session_bus_pid=$!
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$socket
    wait_for --while "$session_bus_pid" 10 "the session bus" dbus-send --session \
        --reply-timeout=2000 --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId
}

run_bounded() {
    # Standard input stays the runner's: a command in the background would get /dev/null.
    "$@" <&0 &
    wait $!
}

end_process() {
    local pid=$1 tries=$((${2:-2} * 20))
    kill -TERM "$pid" 2>/dev/null || return 0
    while ((tries-- > 0)) && kill -0 "$pid" 2>/dev/null; do
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

start_session_deadline() {
    local seconds=${MOUSE_COORDS_SESSION_TIMEOUT:-150} runner=$$
    (
        trap 'kill $! 2>/dev/null; exit 0' TERM
        sleep "$seconds" &
        wait $!
        session_say "the session did not end within $seconds s (MOUSE_COORDS_SESSION_TIMEOUT);" \
            "ending it"
        show_session_logs
        kill -TERM "$runner" 2>/dev/null
        # A runner still waiting on a command in the foreground runs its trap only once that
        # command has ended: every other process of the session ends now.
        sleep 5 &
        wait $!
        if is_session_init; then
            kill -KILL -1 2>/dev/null || true
        fi
    ) &
    session_deadline_pid=$!
}

# Whether any process but this one is left in the session's PID namespace (zombies aside).
has_other_processes() {
    local stat line
    for stat in /proc/[0-9]*/stat; do
        [[ "$stat" == "/proc/$$/stat" || "$stat" == "/proc/$BASHPID/stat" ]] && continue
        read -r line 2>/dev/null <"$stat" || continue
        line=${line##*) }
        [[ "${line:0:1}" == Z ]] || return 0
    done
    return 1
}

# The session's every process: asked to end, then killed. Without a PID namespace, what still
# descends from the runner, and what left it but kept the session's HOME (a daemon's server).
end_session_processes() {
    local tries
    if is_session_init; then
        kill -TERM -1 2>/dev/null || true
        for ((tries = 0; tries < 60; tries++)); do
            has_other_processes || return 0
            sleep 0.05
        done
        kill -KILL -1 2>/dev/null || true
        for ((tries = 0; tries < 100; tries++)); do
            has_other_processes || return 0
            sleep 0.05
        done
        session_say "some of the session's processes did not end"
        return 0
    fi
    local pid environ
    for pid in $(descendants $$); do
        kill -TERM "$pid" 2>/dev/null || true
    done
    [[ -n "$scratch" ]] || return 0
    for environ in /proc/[0-9]*/environ; do
        [[ "$environ" != "/proc/$$/environ" ]] || continue
        if { tr '\0' '\n' <"$environ" | grep -qxF "HOME=$scratch/home"; } 2>/dev/null; then
            pid=${environ#/proc/}
            kill -TERM "${pid%/environ}" 2>/dev/null || true
        fi
    done
}

# Every process below PID, by the parents /proc gives.
descendants() {
    local stat line pid ppid children=()
    for stat in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        pid=${stat#/proc/}
        pid=${pid%/stat}
        read -r _ ppid _ <<<"${line##*) }"
        [[ "$ppid" == "$1" ]] && children+=("$pid")
    done
    for pid in "${children[@]}"; do
        echo "$pid"
        descendants "$pid"
    done
    return 0
}

end_session() {
    local status=$?
    trap - EXIT
    trap '' TERM INT
    [[ -z "$session_deadline_pid" ]] || kill -TERM "$session_deadline_pid" 2>/dev/null || true
    local i
    for ((i = ${#session_exit_commands[@]} - 1; i >= 0; i--)); do
        eval "${session_exit_commands[i]}" || true
    done
    end_session_processes
    # A session ended before finish_session: what its command wrote so far.
    if [[ -n "$scratch" && ! -e "$scratch/output-shown" ]]; then
        cat "$scratch/output" 2>/dev/null || true
    fi
    if [[ -n "$scratch" && -z "${MOUSE_COORDS_KEEP_SESSION:-}" ]]; then
        rm -rf "$scratch"
    fi
    exit "$status"
}

write_session_command() {
    local file=$1
    shift
    {
        echo '#!/bin/sh'
        printf '%q ' "$@"
        echo "> $scratch/output 2>&1"
        echo "echo \$? > $scratch/status"
        echo "${after_command:-}"
    } >"$file"
    chmod 0755 "$file"
}

await_compositor() {
    local pid=$1 name=$2 tries
    while kill -0 "$pid" 2>/dev/null; do
        if [[ -s "$scratch/status" ]]; then
            for ((tries = 0; tries < 200; tries++)); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.05
            done
            if kill -0 "$pid" 2>/dev/null; then
                session_say "$name did not end within 10 s of the test's end; ending it"
                show_session_logs
                end_process "$pid"
            fi
            break
        fi
        sleep 0.1
    done
    wait "$pid" 2>/dev/null || true
}

# Prints the command's output and exits with its status (1 when it never finished).
finish_session() {
    cat "$scratch/output" 2>/dev/null || true
    : >"$scratch/output-shown"
    if [[ ! -s "$scratch/status" ]]; then
        session_say "the session ended before the test did"
        show_session_logs
        exit 1
    fi
    exit "$(cat "$scratch/status")"
}
