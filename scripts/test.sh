#!/usr/bin/env bash
# Builds the program and its tests, starts a private Xvfb, runs every test on it with CTest and
# stops it again. The tests move the pointer, so they never see the user's own display.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

# -displayfd picks a free display number and writes it once the server accepts connections.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
done
[[ -s "$display_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
export MOUSE_COORDS_TEST_DISPLAY="$DISPLAY"
export QT_QPA_PLATFORM=xcb

ctest --test-dir build --output-on-failure
