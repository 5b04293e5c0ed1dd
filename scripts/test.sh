#!/usr/bin/env bash
# Builds the program and its tests, starts a private Xvfb, runs every test on it with CTest and
# stops it again. The tests move the pointer, so they never see the user's own display; they
# talk to a private session bus, never the user's, with the accessibility bus started as a
# desktop starts it; the Wayland tests start headless compositors of their own.
#
# Stages, each in a build directory of its own: a plain build; a minute of fuzzing the input
# rules; clang-tidy and cppcheck; the same tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, where any report fails its test (the
# compositor, input-method and screen-reader sessions run in the plain stage only); and the
# plain stage again in the Debian 13 and unstable roots, made or brought up to date in the
# background from the start (tests/roots/in_debian_root.sh): with four cores or more the two
# side by side, beside the host's stages after its plain one; with fewer, one after the other,
# last. --quick runs the plain stage and the roots only; --builds DIR puts the stages' build
# directories under DIR instead of the checkout's top (a root builds in its own so that the two
# never mix). Arguments after -- go to CTest in the plain stage: scripts/test.sh --quick -- -R
# kwin. At the end a table shows where the time went (scripts/stage_times.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/stage_times.sh
quick=false
builds=.
arguments=("$@")
ctest_arguments=()
while [[ $# -gt 0 ]]; do
    case $1 in
    --quick) quick=true ;;
    --builds) builds=${2:?--builds needs a directory}; shift ;;
    --) shift; ctest_arguments=("$@"); break ;;
    *) echo "usage: $0 [--quick] [--builds DIR] [-- CTEST-ARGUMENTS...]" >&2; exit 2 ;;
    esac
    shift
done
set -- "${arguments[@]}"
export MOUSE_COORDS_BUILDS=$builds
# A compiler cache of the user's (in a root, of the root's) serves every clone and every later
# run: a fresh clone's stages compile only what changed since the last run. The paths are made
# relative to the clone, and its folder left out of the key, so that clones in other folders
# share it; the debug information may then name another clone's folder, which no test reads.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
    export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
    export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
fi
# Run as root, the session tests run their programs as uid 65534, which must be able to read
# what the build writes.
umask 022

# The test command as a whole, outside its private bus: the packages, a copy of the checkout
# where uid 65534 can't read it, the bus, and the table of where the time went, shown once by
# the run that made it. It ends the script with the status of the run on the bus.
run_whole() {
    local is_timekeeper=false started=$SECONDS status=0
    if [[ -z "${MOUSE_COORDS_STAGE_TIMES:-}" ]]; then
        MOUSE_COORDS_STAGE_TIMES=$(mktemp)
        export MOUSE_COORDS_STAGE_TIMES
        is_timekeeper=true
    fi
    timed "packages installed" scripts/install-deps.sh --test
    if [[ $(id -u) -eq 0 ]] &&
        ! setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$root/scripts/test.sh"; then
        local copy
        copy=$(mktemp -d)
        chmod 0755 "$copy"
        tar --exclude='./build*' -cf - . | tar -xf - -C "$copy"
        echo "Testing a copy of the checkout in $copy, where uid 65534 can read it"
        "$copy/scripts/test.sh" "$@" || status=$?
        rm -rf "$copy"
    else
        # The bus's helpers (the accessibility bus among them) start with the bus's
        # environment: no display of the user's, and a runtime folder of the run's own.
        local runtime
        runtime=$(mktemp -d)
        env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime" \
            MOUSE_COORDS_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@" || status=$?
        rm -rf "$runtime"
    fi
    if $is_timekeeper; then
        record_time "the whole test command" "$((SECONDS - started))"
        show_times
        rm -f "$MOUSE_COORDS_STAGE_TIMES"
    fi
    exit "$status"
}
[[ -n "${MOUSE_COORDS_PRIVATE_BUS:-}" ]] || run_whole "$@"

# A desktop session starts the accessibility bus at login; Qt's bridge only looks for it.
gdbus call --session --timeout 10 --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null

# What runs in the background, and when, decided here alone. The roots are made or brought up
# to date from the start: that is mostly downloading and unpacking, which two cores can do
# beside a build; a test command that ends early ends the preparation too, and the next run
# finds what it left and makes it anew. With four cores or more, once the host's plain stage
# has passed, the fuzzing minute (one core's work) and the two roots' plain stages run beside
# the static checks and the sanitizer stages, whose builds yield the processors to the roots'
# (most of a root's time is spent waiting on compositors and input methods, each root's in its
# own namespaces and on its own Xvfb). With fewer, each runs in its turn, the roots last, the
# two of them still side by side: beyond their builds, which the compiler cache makes short
# after a first run, they wait far more than they compute.
has_roots=false
[[ -z "${MOUSE_COORDS_TEST_ROOT:-}" && ${#ctest_arguments[@]} -eq 0 ]] && has_roots=true
is_beside=false
(($(nproc) >= 4)) && is_beside=true
beside_roots=()

# Each job in the background in a session of its own, its output in its log; the test
# command's end ends every one still running, with all its processes.
declare -A background=()
start_job() {
    local name=$1 log=$2
    shift 2
    setsid "$@" >"$log" 2>&1 </dev/null &
    background[$name]=$!
}
finish_job() {
    local name=$1 status=0
    wait "${background[$name]}" || status=$?
    unset "background[$name]"
    return "$status"
}
end_jobs() {
    local pid
    for pid in "${background[@]}"; do
        kill -- -"$pid" 2>/dev/null || true
    done
}

prepare_roots() {
    mkdir -p "$builds/build"
    echo "Preparing the Debian roots in the background: $builds/build/roots-preparing.log"
    MOUSE_COORDS_STAGE_SUFFIX=" (in the background)" start_job preparation \
        "$builds/build/roots-preparing.log" bash -c '
            tests/debian13/test_in_debian13.sh --prepare
            tests/unstable/test_in_unstable.sh --prepare'
}

# The two roots' stages side by side: two CTests, since the lock that keeps the roots from the
# host's pointer tests keeps them from each other within one; each root waits for its
# preparation on the root's lock. Their output is shown whole, one root after the other, once
# both have ended.
start_roots() {
    local name
    roots_started=$SECONDS
    for name in debian13 unstable; do
        echo "The $name root's stage, in the background: $builds/build/roots-$name.log"
        start_job "$name" "$builds/build/roots-$name.log" \
            ctest --test-dir "$builds/build" --output-on-failure --label-regex "^$name\$"
    done
}
finish_roots() {
    local name status=0 waited=$SECONDS
    echo "=== the plain stage in the Debian 13 and unstable roots ==="
    for name in debian13 unstable; do
        finish_job "$name" || status=1
    done
    # Started beside the host's stages, each root's own line tells how long its stage took.
    if ((waited > roots_started)); then
        record_time "the roots' plain stages, waited for at the end" "$((SECONDS - waited))"
    else
        record_time "the roots' plain stages, side by side" "$((SECONDS - roots_started))"
    fi
    cat "$builds/build/roots-debian13.log" "$builds/build/roots-unstable.log"
    return "$status"
}

start_fuzzing() {
    if $is_beside; then
        mkdir -p "$builds/build-fuzz"
        echo "=== fuzzing the input rules for a minute, in the background:" \
            "$builds/build-fuzz/fuzzing.log ==="
        start_job fuzzing "$builds/build-fuzz/fuzzing.log" bash -c \
            'source scripts/stage_times.sh &&
             timed "fuzzing (in the background)" scripts/fuzz.sh -max_total_time=60'
    else
        echo "=== fuzzing the input rules for a minute ==="
        timed "fuzzing" scripts/fuzz.sh -max_total_time=60
    fi
}
finish_fuzzing() {
    [[ -n "${background[fuzzing]:-}" ]] || return 0
    echo "=== fuzzing the input rules for a minute ==="
    if ! finish_job fuzzing; then
        cat "$builds/build-fuzz/fuzzing.log"
        return 1
    fi
    tail -n 3 "$builds/build-fuzz/fuzzing.log"
}

# The roots' plain stages, last: those started beside the host's stages waited for, or, once
# the roots are prepared, both side by side.
roots_stage() {
    $has_roots || return 0
    if [[ -n "${background[debian13]:-}" ]]; then
        finish_roots
        return
    fi
    timed "the roots' preparation, waited for" finish_job preparation || true
    start_roots
    finish_roots
}

# A build of its own and its tests. While the roots' stages run beside the host's, the host's
# builds yield the processors to them.
stage() {
    local name=$1 dir=$2 sanitize=$3
    shift 3
    echo "=== $name ==="
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOUSE_COORDS_SANITIZE="$sanitize" \
        >/dev/null
    timed "$name: build" "${beside_roots[@]}" cmake --build "$dir" -j"$(nproc)"
    timed "$name: tests" ctest --test-dir "$dir" --output-on-failure "$@"
}

plain_stage() {
    if [[ ${#ctest_arguments[@]} -gt 0 ]]; then
        stage "plain build" "$builds/build" "" "${ctest_arguments[@]}"
    else
        stage "plain build" "$builds/build" "" --label-exclude roots
    fi
}

sanitizer_stages() {
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # The suppression files' paths are quoted: a checkout's folder may have blanks in its name.
    export LSAN_OPTIONS="suppressions='$root/tests/sanitizers/lsan.supp'"
    stage "AddressSanitizer and UndefinedBehaviorSanitizer" "$builds/build-asan" \
        address,undefined --label-exclude 'compositor|input_method|screen_reader'
    # Tests that start the program as a process start threads of their own after forking it;
    # the child execs at once, so ThreadSanitizer's refusal of threads after a fork is lifted.
    TSAN_OPTIONS="suppressions='$root/tests/sanitizers/tsan.supp':halt_on_error=1"
    export TSAN_OPTIONS="$TSAN_OPTIONS:die_after_fork=0"
    stage "ThreadSanitizer" "$builds/build-tsan" thread \
        --label-exclude 'compositor|input_method|screen_reader'
}

$has_roots && prepare_roots
source scripts/private-xvfb.sh
start_private_xvfb
trap 'kill "$xvfb_pid" 2>/dev/null || true; end_jobs' EXIT
export MOUSE_COORDS_TEST_DISPLAY="$DISPLAY"
export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# The stages.
plain_stage
if $quick; then
    roots_stage
    exit 0
fi
if $has_roots && $is_beside; then
    start_roots
    beside_roots=(nice -n 10)
fi
start_fuzzing
timed "static checks" scripts/lint.sh "$builds/build"
sanitizer_stages
finish_fuzzing
roots_stage
