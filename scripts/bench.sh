#!/usr/bin/env bash
# Builds a Release build and runs the benchmark on an Xvfb of its own. Arguments go to the
# benchmark: --million for one run of 10^6 lines. --readers measures instead the pointer reader
# of each kind of session: X11 and a Hyprland stand-in on Xvfb, and real headless KWin, mutter
# and sway sessions.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
if [[ "${1:-}" == --readers ]]; then
    cmake --build build-bench -j"$(nproc)" --target mouse-coords-reader-bench
    bench=build-bench/bench/mouse-coords-reader-bench
    "$bench" --x11
    "$bench" --hyprland
    tests/wayland/run_in_kwin.sh "$PWD/$bench"
    MOUSE_COORDS_MUTTER_MONITORS="1280x720 800x600" tests/wayland/run_in_mutter.sh "$PWD/$bench"
    # Debian 12's and 13's sway offer no cursor capture; the Debian unstable root's does.
    tests/wayland/run_in_sway.sh "$PWD/$bench" ||
        echo "sway: no cursor capture here (sway 1.11 and later offer it)"
    exit 0
fi
cmake --build build-bench -j"$(nproc)" --target mouse-coords-bench
exec build-bench/bench/mouse-coords-bench "$@"
