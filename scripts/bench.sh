#!/usr/bin/env bash
# Builds a Release build and runs the benchmark on an Xvfb of its own. Arguments go to the
# benchmark: --million for one run of 10^6 lines. --readers measures instead the pointer reader
# of each kind of session, and the command in it: X11 and a Hyprland stand-in on Xvfb, and real
# headless KWin, mutter and sway sessions; as root, where the test command has made its Debian
# unstable root already, sway 1.12 there with and without hardware cursors, and Wayfire.
# --wayland-window [ROUNDS] measures instead the window's start-up in a headless sway session
# (process start to sway's "new" window event), interleaved with a bare Qt Wayland program of
# the same widgets and with the window through Xwayland; as root, in the unstable root's sway
# 1.12 too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
roots=${MOUSE_COORDS_ROOTS:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/mouse-coords/roots}
# As root, where the test command has made its Debian unstable root already, and not inside it.
has_unstable_root() {
    [[ $(id -u) -eq 0 && -x "$roots/unstable/usr/bin/apt-get" &&
        -z "${MOUSE_COORDS_TEST_ROOT:-}" ]]
}
if [[ "${1:-}" == --readers ]]; then
    # --readers --baseline=PATH: another build's command timed in turn with this one's (in the
    # root, a PATH inside the checkout, which the root sees at /src).
    extra=("${@:2}")
    cmake --build build-bench -j"$(nproc)" --target mouse-coords-reader-bench
    bench=build-bench/bench/mouse-coords-reader-bench
    "$bench" --x11 "${extra[@]}"
    "$bench" --hyprland "${extra[@]}"
    tests/wayland/run_in_kwin.sh "$PWD/$bench" "${extra[@]}"
    MOUSE_COORDS_MUTTER_MONITORS="1280x720 800x600" tests/wayland/run_in_mutter.sh "$PWD/$bench" \
        "${extra[@]}"
    tests/wayland/run_in_sway.sh "$PWD/$bench" "${extra[@]}"
    if has_unstable_root; then
        tests/unstable/in_unstable.sh bash -c '
            set -e
            cd /src
            cmake -S . -B build-unstable/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
            cmake --build build-unstable/bench -j"$(nproc)" --target mouse-coords-reader-bench
            bench=$PWD/build-unstable/bench/bench/mouse-coords-reader-bench
            tests/wayland/run_in_sway.sh "$bench" "$@"
            MOUSE_COORDS_SOFTWARE_CURSOR=1 tests/wayland/run_in_sway.sh "$bench" "$@"
            tests/wayland/run_in_wayfire.sh "$bench" "$@"' bash "${extra[@]//$PWD\//\/src\/}"
    fi
    exit 0
fi
if [[ "${1:-}" == --wayland-window ]]; then
    rounds=${2:-15}
    cmake --build build-bench -j"$(nproc)" --target mouse-coords-window-startup-bench
    echo "sway $(sway --version | awk '{ print $3 }'):"
    tests/wayland/run_in_sway.sh "$PWD/build-bench/bench/mouse-coords-window-startup-bench" \
        "$rounds"
    if has_unstable_root; then
        tests/unstable/in_unstable.sh bash -c '
            set -e
            cd /src
            cmake -S . -B build-unstable/bench -DCMAKE_BUILD_TYPE=Release >/dev/null
            cmake --build build-unstable/bench -j"$(nproc)" \
                --target mouse-coords-window-startup-bench
            echo "sway $(sway --version | awk "{ print \$3 }"):"
            tests/wayland/run_in_sway.sh \
                "$PWD/build-unstable/bench/bench/mouse-coords-window-startup-bench" "$1"' \
            bash "$rounds"
    fi
    exit 0
fi
cmake --build build-bench -j"$(nproc)" --target mouse-coords-bench
exec build-bench/bench/mouse-coords-bench "$@"
