# Sourced by the compositor runners. make_session_scratch makes a private folder ($scratch)
# for the session's HOME and XDG_RUNTIME_DIR, removed on exit, and sets as_session_user to
# the command prefix that runs a program as the session's user: as root, the unprivileged
# uid 65534, since some compositors and their helpers refuse root; otherwise the caller.
# write_session_command FILE COMMAND... writes a script that runs COMMAND, keeps its output
# and exit status in $scratch, and then runs what is in $after_command (to end the session).
# isolate_x_sockets "$0" "$@": as root, runs the calling script again in mount and network
# namespaces of its own with an empty /tmp/.X11-unix, so that the session's Xwayland finds its
# X sockets (the path ones and the abstract ones) apart from every other X server's.
isolate_x_sockets() {
    if [[ $(id -u) -eq 0 && -z "${MOUSE_COORDS_UNSHARED:-}" ]] &&
        unshare --mount --net true 2>/dev/null; then
        export MOUSE_COORDS_UNSHARED=1
        exec unshare --mount --net -- bash -c \
            'mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix &&
             exec "$0" "$@"' "$@"
    fi
}

make_session_scratch() {
    scratch=$(mktemp -d)
    trap '[[ -n "${MOUSE_COORDS_KEEP_SESSION:-}" ]] || rm -rf "$scratch"' EXIT
    mkdir -m 0700 "$scratch/home" "$scratch/run"
    as_session_user=()
    if [[ $(id -u) -eq 0 ]]; then
        chown -R 65534:65534 "$scratch"
        as_session_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    chmod 0755 "$scratch"
    # Nothing of the caller's session leaks in: no display, no bus, no runtime folder.
    # MOUSE_COORDS_SESSION_ROOT lets a benchmark in the session count the session's processes.
    session_environment=(env -i HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
                         PATH=/usr/bin:/bin LANG=C.UTF-8 MOUSE_COORDS_SESSION_ROOT=$$)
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

# Prints the command's output and exits with its status (1 when it never finished).
finish_session() {
    cat "$scratch/output" 2>/dev/null || true
    if [[ ! -s "$scratch/status" ]]; then
        echo "the session ended before the test did" >&2
        exit 1
    fi
    exit "$(cat "$scratch/status")"
}
