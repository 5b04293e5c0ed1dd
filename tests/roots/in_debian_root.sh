#!/usr/bin/env bash
# Runs COMMAND as root in a Debian root of the checkout's own (build-NAME/root, made with
# mmdebstrap from SUITE on first use and kept for later runs), with the checkout mounted at
# /src and MOUSE_COORDS_TEST_ROOT=NAME, by which the test command's own roots skip one another.
# The mounts live in a mount namespace of their own and go when COMMAND ends. Needs root.
# Usage: in_debian_root.sh SUITE NAME COMMAND...
set -euo pipefail
suite=${1:?usage: in_debian_root.sh SUITE NAME COMMAND...}
name=${2:?usage: in_debian_root.sh SUITE NAME COMMAND...}
shift 2
cd "$(dirname "$0")/../.."
checkout=$PWD
root=$checkout/build-$name/root

if [[ ! -x "$root/usr/bin/apt-get" ]]; then
    command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends mmdebstrap
    rm -rf "$root.partial"
    mkdir -p "$(dirname "$root")"
    # The mirror this machine's apt uses, so that a local mirror or proxy serves the root too;
    # mmdebstrap's own default otherwise.
    mirror=$(sed -n 's|^URIs: *\([^ ]*/debian/\?\)$|\1|p' /etc/apt/sources.list.d/*.sources \
        2>/dev/null | head -n1 || true)
    [[ -n "$mirror" ]] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ { print $2; exit }' \
        /etc/apt/sources.list 2>/dev/null || true)
    # Unstable's Release file may be past its date between two pushes of the archive.
    options=()
    [[ $suite == unstable ]] && options+=(--aptopt='Acquire::Check-Valid-Until "false"')
    # Unstable's minimal system no longer carries mount, which the session runners need.
    mmdebstrap --variant=apt --include=ca-certificates,mount "${options[@]}" "$suite" \
        "$root.partial" ${mirror:+"$mirror"}
    mv "$root.partial" "$root"
fi

# The root is bound onto itself first: the session scripts' own unshare calls need it to be a
# mount point before anything is mounted under it, or they fail with EINVAL.
exec unshare --mount --propagation private -- bash -c '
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
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 MOUSE_COORDS_TEST_ROOT="$name" \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
' in_debian_root "$root" "$checkout" "$name" "$@"
