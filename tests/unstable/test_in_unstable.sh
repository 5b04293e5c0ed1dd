#!/usr/bin/env bash
# The compositors that offer cursor capture sessions, in the Debian unstable root of
# in_unstable.sh: sway 1.12 and labwc 0.20 (wlroots 0.20), headless as an unprivileged user,
# read through the cursor-capture reader, window and terminal, with a build of their own in
# build-unstable/.
# Needs root; skipped inside any of the test command's own roots. Unstable changes daily: where
# the archive itself breaks the root's set-up, this says so and skips.
set -euo pipefail
cd "$(dirname "$0")/../.."

# 77: skipped, for CTest.
if [[ -n "${MOUSE_COORDS_TEST_ROOT:-}" ]]; then
    echo "skipped: already inside the $MOUSE_COORDS_TEST_ROOT root"
    exit 77
fi
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: the Debian unstable root needs root"
    exit 77
fi

packages="sway labwc wlr-randr xwayland dbus-daemon dbus-bin plasma-wayland-protocols xdotool xinput xauth"
if ! tests/unstable/in_unstable.sh bash -c "
        set -e
        cd /src
        scripts/install-deps.sh
        missing=\$(dpkg-query -W -f='\${db:Status-Abbrev} \${Package}\n' $packages 2>&1 |
                   awk '\$1 != \"ii\" { print \$NF }')
        if [[ -n \"\$missing\" ]]; then
            apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
                $packages
        fi"; then
    echo "skipped: the Debian unstable root could not be set up (see above)"
    exit 77
fi

tests/unstable/in_unstable.sh bash -c '
    set -e
    cd /src
    cmake -S . -B build-unstable/build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-unstable/build -j2 --target mouse-coords test_reader_for_session \
        test_capture_output_place test_cursor_capture_session test_unsupported_session
    ctest --test-dir build-unstable/build --output-on-failure \
        -R "test_reader_for_session|test_capture_output_place|test_cursor_capture_session_|test_unsupported_session_sway"'
