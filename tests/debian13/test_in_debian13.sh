#!/usr/bin/env bash
# The plain stage of scripts/test.sh, run again in the Debian 13 root of in_debian13.sh: the
# same tests against Debian 13's Qt, KWin 6, mutter 48, GNOME Shell 48, Xwayland 24, weston,
# sway, IBus and fcitx5, with builds of their own in build-debian13/. Debian 13's Xwayland is
# the one that names itself only through its XWAYLAND extension when the seat has no pointer.
# Needs root; on Debian 13 itself the suite has run already, and this is skipped.
# --prepare only makes the root, or brings it up to date, and runs nothing in it.
set -euo pipefail
cd "$(dirname "$0")/../.."

# 77: skipped, for CTest.
if [[ $(. /etc/os-release && echo "${VERSION_CODENAME:-}") == trixie ]]; then
    echo "skipped: this system is Debian 13 already"
    exit 77
fi
if [[ -n "${MOUSE_COORDS_TEST_ROOT:-}" ]]; then
    echo "skipped: already inside the $MOUSE_COORDS_TEST_ROOT root"
    exit 77
fi
# The root, its mounts and chroot need root.
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the Debian 13 root needs root"
    exit 77
fi

if [[ "${1:-}" == --prepare ]]; then
    exec tests/debian13/in_debian13.sh true
fi
MOUSE_COORDS_ROOT_RUN="debian13 root: its plain stage" tests/debian13/in_debian13.sh \
    bash -c 'cd /src && scripts/test.sh --quick --builds build-debian13'
