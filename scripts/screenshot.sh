#!/usr/bin/env bash
# Renders docs/screenshot.png: the real window on a private Xvfb after a short run, with the
# pointer moved between samples.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
command -v import >/dev/null || {
    sudo=(); [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends imagemagick
}
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release -j"$(nproc)"

source scripts/private-xvfb.sh
start_private_xvfb
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT

build-release/stage/bin/mouse-coords &
window=$(xdotool search --sync --name 'マウス座標取得プログラム' | head -n1)
xdotool windowfocus --sync "$window"
xdotool mousemove 512 300
xdotool type 3
xdotool key Tab
xdotool type 0.5
xdotool key Return
sleep 0.7; xdotool mousemove 640 360
sleep 0.5; xdotool mousemove 1024 768
sleep 1.0
import -window "$window" docs/screenshot.png
kill %1
wait %1 2>/dev/null || true
echo "wrote docs/screenshot.png"
