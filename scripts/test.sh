#!/usr/bin/env bash
# Builds the program and its tests, starts a private Xvfb, runs every test on it with CTest and
# stops it again. The tests move the pointer, so they never see the user's own display.
#
# Stages, each in a build directory of its own: a plain build; a minute of fuzzing the input
# rules; clang-tidy and cppcheck; the same tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, where any report fails its test.
# --quick runs the plain stage only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh --test

source scripts/private-xvfb.sh
start_private_xvfb
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
export MOUSE_COORDS_TEST_DISPLAY="$DISPLAY"
export QT_QPA_PLATFORM=xcb

stage() {
    local name=$1 dir=$2 sanitize=$3
    echo "=== $name ==="
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOUSE_COORDS_SANITIZE="$sanitize" \
        >/dev/null
    cmake --build "$dir" -j"$(nproc)"
    ctest --test-dir "$dir" --output-on-failure
}

stage "plain build" build ""
[[ "${1:-}" == "--quick" ]] && exit 0

echo "=== fuzzing the input rules for a minute ==="
scripts/fuzz.sh -max_total_time=60

scripts/lint.sh build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp
stage "AddressSanitizer and UndefinedBehaviorSanitizer" build-asan address,undefined

export TSAN_OPTIONS=suppressions=$root/tests/sanitizers/tsan.supp:halt_on_error=1
stage "ThreadSanitizer" build-tsan thread
