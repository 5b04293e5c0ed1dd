#!/usr/bin/env bash
# Runs COMMAND as root in a Debian root made from SUITE, with the checkout mounted at /src and
# MOUSE_COORDS_TEST_ROOT=NAME, by which the test command's own roots skip one another. The
# mounts live in a mount namespace of their own and go when COMMAND ends. Needs root.
#
# The roots hold Debian's packages only, nothing of a checkout: one copy of each serves every
# clone of this user's, under $MOUSE_COORDS_ROOTS (${XDG_CACHE_HOME:-~/.cache}/mouse-coords/roots
# by default; delete it at any time). A root is made on first use with mmdebstrap and the
# packages of scripts/install-deps.sh --test; brought up to date once it is a day old; given the
# packages that the install script adds when it changes; and made anew when what it is made from
# changes (the suite or the way it is made), or when an earlier run was killed while it was being
# made or changed. A lock per root lets any number of
# commands use it at once and none change it meanwhile.
#
# Usage: in_debian_root.sh SUITE NAME COMMAND...
# Exit statuses besides COMMAND's own: 1, the root could not be made or brought up to date
# (the message says why); 3, its packages could not be installed or upgraded from the archive
# as it is today (the root itself is kept).
set -euo pipefail
suite=${1:?usage: in_debian_root.sh SUITE NAME COMMAND...}
name=${2:?usage: in_debian_root.sh SUITE NAME COMMAND...}
shift 2
self=$(realpath "$0")
cd "$(dirname "$0")/../.."
checkout=$PWD

roots=${MOUSE_COORDS_ROOTS:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/mouse-coords/roots}
mkdir -p "$roots"
root=$roots/$name
# Beside the root: its lock; what it was made from, and what its packages were installed for;
# the day of its last update; and, while apt changes it, a mark that a killed run leaves behind.
lock=$roots/$name.lock
made_from=$roots/$name.made-from
packaged=$roots/$name.packaged
updated=$roots/$name.updated
changing=$roots/$name.changing
max_age=$((24 * 60 * 60))

say() { echo "in_debian_root.sh ($name): $*" >&2; }

# Lines of the test command's table of where the time goes, when there is one.
source scripts/stage_times.sh

# Runs its arguments as root inside ROOT with the checkout at /src. The root is bound onto
# itself first: the session scripts' own unshare calls need it to be a mount point before
# anything is mounted under it, or they fail with EINVAL.
enter() {
    local target=$1
    shift
    unshare --mount --propagation private -- bash -c '
        set -euo pipefail
        root=$1 checkout=$2 name=$3
        shift 3
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --bind /dev "$root/dev"
        mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mkdir -p "$root/tmp/.X11-unix" "$root/src"
        chmod 1777 "$root/tmp/.X11-unix"
        mount --bind "$checkout" "$root/src"
        cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
            MOUSE_COORDS_TEST_ROOT="$name" \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' in_debian_root "$target" "$checkout" "$name" "$@"
}

# What the root is made from: the suite and the way it is made. The packages it gets are the
# install script's, which only adds what is missing: a changed list is installed into the root
# as it is, rather than cost a root made anew.
recipe() {
    {
        echo "$suite"
        sed -n '/^# mmdebstrap-recipe-begin/,/^# mmdebstrap-recipe-end/p' "$self"
    } | sha256sum | cut -d' ' -f1
}
package_list() {
    sha256sum scripts/install-deps.sh | cut -d' ' -f1
}

# mmdebstrap-recipe-begin
make_base() {
    command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends mmdebstrap
    # The mirror this machine's apt uses, so that a local mirror or proxy serves the root too;
    # mmdebstrap's own default otherwise.
    local mirror options=()
    mirror=$(sed -n 's|^URIs: *\([^ ]*/debian/\?\)$|\1|p' /etc/apt/sources.list.d/*.sources \
        2>/dev/null | head -n1 || true)
    [[ -n "$mirror" ]] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }' \
        /etc/apt/sources.list 2>/dev/null || true)
    # Unstable's Release file may be past its date between two pushes of the archive.
    [[ $suite == unstable ]] && options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    # Unstable's minimal system no longer carries mount, which the session runners need.
    rm -rf "$root.partial"
    mmdebstrap --variant=apt --include=ca-certificates,mount "${options[@]}" "$suite" \
        "$root.partial" ${mirror:+"$mirror"} || return 1
    mv "$root.partial" "$root"
}
# mmdebstrap-recipe-end

# Runs an apt command inside the root behind the mark: a run killed meanwhile leaves the mark,
# and the next run makes the root anew rather than trust a half-changed one. apt that fails by
# itself (a package the archive can't install today) has changed nothing it can't undo.
change() {
    touch "$changing"
    local status=0
    enter "$root" "$@" || status=$?
    rm -f "$changing"
    return "$status"
}

install_packages() {
    if ! change bash -c 'cd /src && scripts/install-deps.sh --test'; then
        say "the packages could not be installed from the archive as it is today"
        return 3
    fi
    package_list >"$packaged"
}

update() {
    # --error-on=any: a list that can't be fetched (no network) fails the update rather than
    # leave the root as it was without a word.
    if ! enter "$root" apt-get update -qq --error-on=any; then
        say "the root's package lists could not be brought up to date (no network?)"
        return 1
    fi
    if ! change env DEBIAN_FRONTEND=noninteractive apt-get full-upgrade -y -qq \
        --no-install-recommends; then
        say "the root's packages could not be upgraded from the archive as it is today"
        return 3
    fi
    install_packages || return
    date +%s >"$updated"
}

make_root() {
    if ! make_base; then
        rm -rf "$root.partial"
        say "the root could not be made (no network, or no room in $roots?)"
        return 1
    fi
    recipe >"$made_from"
    date +%s >"$updated"
}

# With the lock held exclusively: leaves a complete root of the current recipe, up to date.
# Called where errexit is off: each failure is returned by hand.
prepare() {
    local wanted reason=""
    wanted=$(recipe)
    if [[ -e "$root" ]]; then
        if [[ -e "$changing" ]]; then
            reason="a run was killed while it changed it"
        elif [[ ! -x "$root/usr/bin/apt-get" ]]; then
            reason="it is not whole"
        elif [[ "$(cat "$made_from" 2>/dev/null)" != "$wanted" ]]; then
            reason="what it is made from has changed"
        fi
        if [[ -n "$reason" ]]; then
            say "making the root anew: $reason"
            rm -rf "$root" "$made_from" "$packaged" "$updated" "$changing"
        fi
    fi
    if [[ ! -e "$root" ]]; then
        say "making the $suite root in $roots"
        timed "$name root: made" make_root || return
    fi
    if [[ "$(cat "$packaged" 2>/dev/null)" != "$(package_list)" ]]; then
        timed "$name root: packages installed" install_packages || return
    fi
    local last
    last=$(cat "$updated" 2>/dev/null || echo 0)
    if (($(date +%s) - last > max_age)); then
        say "bringing the root up to date"
        timed "$name root: brought up to date" update || return
    fi
}

is_ready() {
    local wanted
    wanted=$(recipe)
    [[ -x "$root/usr/bin/apt-get" && "$(cat "$made_from" 2>/dev/null)" == "$wanted" &&
        "$(cat "$packaged" 2>/dev/null)" == "$(package_list)" && ! -e "$changing" ]]
}

is_due_for_update() {
    (($(date +%s) - $(cat "$updated" 2>/dev/null || echo 0) > max_age))
}

# The lock is held, shared, for as long as COMMAND runs, by the descriptor it inherits; it is
# taken exclusively only to make or change the root, so that a root that needs nothing is used
# at once, beside every other command using it, rather than after them. Between the shared and
# the exclusive lock another run may slip in and change the root: it is checked again under the
# shared lock.
# COMMAND's processes don't inherit the descriptor: one left running after it can't hold the
# root against the next run.
exec 9>>"$lock"
for _ in 1 2 3; do
    flock --shared 9
    if ! is_ready || is_due_for_update; then
        waited=$SECONDS
        flock --exclusive 9
        if ((SECONDS - waited > 1)); then
            record_time "$name root: waited for its lock" "$((SECONDS - waited))"
        fi
        status=0
        prepare || status=$?
        [[ $status -eq 0 ]] || exit "$status"
        flock --shared 9
    fi
    if is_ready; then
        status=0
        if [[ -n "${MOUSE_COORDS_ROOT_RUN:-}" ]]; then
            timed "$MOUSE_COORDS_ROOT_RUN" enter "$root" "$@" 9>&- || status=$?
        else
            enter "$root" "$@" 9>&- || status=$?
        fi
        exit "$status"
    fi
done
say "another checkout's test command keeps making the root from another recipe"
exit 1
