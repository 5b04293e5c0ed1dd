#!/usr/bin/env bash
# Builds the libFuzzer target of the input rules with clang and runs it from the seed corpus.
# Arguments go to libFuzzer; the default is one minute: scripts/fuzz.sh -max_total_time=3600
# runs for an hour. New inputs it finds go to build-fuzz/corpus, not into the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DMOUSE_COORDS_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_input_rules
mkdir -p build-fuzz/corpus
arguments=("$@")
[[ ${#arguments[@]} -gt 0 ]] || arguments=(-max_total_time=60)
build-fuzz/tests/fuzz/fuzz_input_rules -max_len=256 -artifact_prefix=build-fuzz/ \
    "${arguments[@]}" \
    build-fuzz/corpus tests/fuzz/corpus
