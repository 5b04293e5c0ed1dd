#!/usr/bin/env bash
# The plain stage of scripts/test.sh, run again in the Debian unstable root of in_unstable.sh:
# the same tests against unstable's Qt, KWin, mutter, GNOME Shell, Xwayland and input methods,
# and the compositors that offer cursor capture sessions, sway and labwc (wlroots 0.20), with
# builds of their own in build-unstable/.
# Needs root; skipped inside any of the test command's own roots. Unstable changes daily: where
# the archive itself breaks the root's set-up (a package that can't be installed or upgraded),
# this says so and skips; a root that can't be made (no network) and a failing test fail.
# --prepare only makes the root, or brings it up to date, and runs nothing in it.
set -euo pipefail
cd "$(dirname "$0")/../.."

# 77: skipped, for CTest.
if [[ $(cat /etc/debian_version 2>/dev/null) == */sid ]]; then
    echo "skipped: this system is Debian unstable already"
    exit 77
fi
if [[ -n "${MOUSE_COORDS_TEST_ROOT:-}" ]]; then
    echo "skipped: already inside the $MOUSE_COORDS_TEST_ROOT root"
    exit 77
fi
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the Debian unstable root needs root"
    exit 77
fi

command=(bash -c 'cd /src && scripts/test.sh --quick --builds build-unstable')
label="unstable root: its plain stage"
if [[ "${1:-}" == --prepare ]]; then
    command=(true)
    label=""
fi
status=0
MOUSE_COORDS_ROOT_RUN=$label tests/unstable/in_unstable.sh "${command[@]}" || status=$?
# 3: in_debian_root.sh's word that the archive can't give the root its packages today.
if [[ $status -eq 3 ]]; then
    echo "skipped: the Debian unstable root could not be set up (see above)"
    exit 77
fi
exit "$status"
