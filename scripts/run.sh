#!/usr/bin/env bash
# Builds a Release build and launches the program on $DISPLAY.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
exec build-release/stage/bin/mouse-coords
