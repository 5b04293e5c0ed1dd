#!/usr/bin/env bash
# Builds the libFuzzer target of the input rules with clang and runs it from the seed corpus.
# Arguments go to libFuzzer; the default is one minute: scripts/fuzz.sh -max_total_time=3600
# runs for an hour. New inputs it finds go to build-fuzz/corpus, not into the seeds. The build
# goes under $MOUSE_COORDS_BUILDS when that is set (scripts/test.sh --builds sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_build=${MOUSE_COORDS_BUILDS:-.}/build-fuzz

scripts/install-deps.sh --test
CXX=clang++ cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DMOUSE_COORDS_FUZZ=ON >/dev/null
cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_input_rules
mkdir -p "$fuzz_build/corpus"
arguments=("$@")
[[ ${#arguments[@]} -gt 0 ]] || arguments=(-max_total_time=60)
"$fuzz_build/tests/fuzz/fuzz_input_rules" -max_len=256 -artifact_prefix="$fuzz_build/" \
    "${arguments[@]}" \
    "$fuzz_build/corpus" tests/fuzz/corpus
