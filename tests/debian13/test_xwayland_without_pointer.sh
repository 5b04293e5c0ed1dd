#!/usr/bin/env bash
# The program must know Xwayland 23.1 and later for what they are when the seat has no pointer:
# they list no xwayland-pointer device then, and their RandR outputs carry the compositor's
# names (weston's "headless"), so only their XWAYLAND extension is left to tell. Debian 12's
# Xwayland 22 predates it, so this runs in the Debian 13 root of in_debian13.sh: it builds the
# unsupported-session test there (build-debian13/build) and runs it in headless weston, whose
# seat has no pointer, after checking that Xwayland lists none. Needs root.
set -euo pipefail
cd "$(dirname "$0")/../.."

# 77: skipped, for CTest. The root, its mounts and chroot need root.
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the Debian 13 root needs root"
    exit 77
fi

tests/debian13/in_debian13.sh bash -c '
    set -euo pipefail
    cd /src
    umask 022
    scripts/install-deps.sh --test
    dpkg-query -W xinput >/dev/null 2>&1 ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xinput
    cmake -S . -B build-debian13/build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-debian13/build -j"$(nproc)" --target test_unsupported_session
    # On one line: the session runner hands the command to sh, which reads no ANSI-C quoting.
    check="if xinput list --name-only | grep -q xwayland-pointer; then"
    check+=" echo FAIL: Xwayland lists a pointer device, so the seat has one; exit 1; fi;"
    check+=" exec $PWD/build-debian13/build/tests/wayland/test_unsupported_session"
    tests/wayland/run_in_weston.sh sh -c "$check"
'
