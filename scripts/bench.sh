#!/usr/bin/env bash
# Builds a Release build and runs the benchmark on an Xvfb of its own. Arguments go to the
# benchmark: --million for one run of 10^6 lines.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j"$(nproc)" --target mouse-coords-bench
exec build-bench/bench/mouse-coords-bench "$@"
