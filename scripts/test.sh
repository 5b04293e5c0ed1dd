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
# kwin. At the end a table shows where the time went.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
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

# Each stage adds a line "what<TAB>seconds"; the run that made the file shows them at its end.
is_timekeeper=false
if [[ -z "${MOUSE_COORDS_STAGE_TIMES:-}" ]]; then
    MOUSE_COORDS_STAGE_TIMES=$(mktemp)
    export MOUSE_COORDS_STAGE_TIMES
    is_timekeeper=true
fi
timed() {
    local label=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    printf '%s\t%s\n' "$label" "$((SECONDS - start))" >>"$MOUSE_COORDS_STAGE_TIMES"
    return "$status"
}
export -f timed # for the stages run in the background
# With four cores or more, stages that leave cores idle run beside others.
has_spare_cores=false
(($(nproc) >= 4)) && has_spare_cores=true
show_times() {
    echo "=== where the time went ==="
    awk -F'\t' '{ printf "%-52s %6d s  %3d:%02d\n", $1, $2, $2 / 60, $2 % 60 }' \
        "$MOUSE_COORDS_STAGE_TIMES"
    rm -f "$MOUSE_COORDS_STAGE_TIMES"
}

if [[ -z "${MOUSE_COORDS_PRIVATE_BUS:-}" ]]; then
    started=$SECONDS
    timed "packages installed" scripts/install-deps.sh --test
    # A checkout in a folder uid 65534 can't enter (root's home, say) is tested from a copy.
    if [[ $(id -u) -eq 0 ]] &&
        ! setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$root/scripts/test.sh"; then
        copy=$(mktemp -d)
        chmod 0755 "$copy"
        tar --exclude='./build*' -cf - . | tar -xf - -C "$copy"
        echo "Testing a copy of the checkout in $copy, where uid 65534 can read it"
        status=0
        "$copy/scripts/test.sh" "$@" || status=$?
        rm -rf "$copy"
        if $is_timekeeper; then
            printf '%s\t%s\n' "the whole test command" "$((SECONDS - started))" \
                >>"$MOUSE_COORDS_STAGE_TIMES"
            show_times
        fi
        exit "$status"
    fi
    # The bus's helpers (the accessibility bus among them) start with the bus's environment:
    # no display of the user's, and a runtime folder of the run's own.
    runtime=$(mktemp -d)
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime" \
        MOUSE_COORDS_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@" || status=$?
    rm -rf "$runtime"
    if $is_timekeeper; then
        printf '%s\t%s\n' "the whole test command" "$((SECONDS - started))" \
            >>"$MOUSE_COORDS_STAGE_TIMES"
        show_times
    fi
    exit "$status"
fi

# A desktop session starts the accessibility bus at login; Qt's bridge only looks for it.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null

# The roots are made or brought up to date while the host's stages build and test: that is
# mostly downloading and unpacking, which two cores can do beside a build. Their tests, which
# build and test as hard as the host's, run last and wait for them. A test command that ends
# early ends the preparation too; the next run finds what it left and makes it anew.
preparing=""
roots_pids=()
fuzzing=""
if [[ -z "${MOUSE_COORDS_TEST_ROOT:-}" && ${#ctest_arguments[@]} -eq 0 ]]; then
    mkdir -p "$builds/build"
    roots_log=$builds/build/roots-preparing.log
    echo "Preparing the Debian roots in the background: $roots_log"
    MOUSE_COORDS_STAGE_SUFFIX=" (in the background)" setsid bash -c '
        tests/debian13/test_in_debian13.sh --prepare
        tests/unstable/test_in_unstable.sh --prepare' >"$roots_log" 2>&1 </dev/null &
    preparing=$!
fi

source scripts/private-xvfb.sh
start_private_xvfb
trap 'kill "$xvfb_pid" 2>/dev/null || true
      [[ -z "$preparing" ]] || kill -- -"$preparing" 2>/dev/null || true
      for pid in "${roots_pids[@]}" $fuzzing; do kill -- -"$pid" 2>/dev/null || true; done' EXIT
export MOUSE_COORDS_TEST_DISPLAY="$DISPLAY"
export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# While the roots' stages run beside the host's, the host's builds yield the processors to them.
beside_roots=()
stage() {
    local name=$1 dir=$2 sanitize=$3
    shift 3
    echo "=== $name ==="
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOUSE_COORDS_SANITIZE="$sanitize" \
        >/dev/null
    timed "$name: build" "${beside_roots[@]}" cmake --build "$dir" -j"$(nproc)"
    timed "$name: tests" ctest --test-dir "$dir" --output-on-failure "$@"
}

roots_stage() {
    [[ -z "$preparing" ]] && return
    timed "the roots' preparation, waited for" wait "$preparing" || true
    preparing=""
    if ! $has_spare_cores; then
        echo "=== the plain stage in the Debian 13 and unstable roots ==="
        ctest --test-dir "$builds/build" --output-on-failure --label-regex roots
        return
    fi
    start_roots
    finish_roots
}

# With cores to spare, the two roots' stages run side by side, and beside the host's own stages
# after the plain one: most of their time is spent waiting on compositors and input methods,
# each root's in its own namespaces and on its own Xvfb, so that none can see another's
# pointer. Two CTests, since the lock that keeps the roots from the host's pointer tests keeps
# them from each other within one; each root waits for its preparation on the root's lock.
# Their output is shown whole, one root after the other, once both have ended.
start_roots() {
    local name
    roots_started=$SECONDS
    for name in debian13 unstable; do
        echo "The $name root's stage, in the background: $builds/build/roots-$name.log"
        setsid ctest --test-dir "$builds/build" --output-on-failure --label-regex "^$name\$" \
            >"$builds/build/roots-$name.log" 2>&1 </dev/null &
        roots_pids+=($!)
    done
}
finish_roots() {
    local pid status=0 waited=$SECONDS
    echo "=== the plain stage in the Debian 13 and unstable roots ==="
    for pid in "${roots_pids[@]}"; do
        wait "$pid" || status=1
    done
    roots_pids=()
    # Started beside the host's stages, each root's own line tells how long its stage took.
    if ((waited > roots_started)); then
        printf '%s\t%s\n' "the roots' plain stages, waited for at the end" \
            "$((SECONDS - waited))" >>"$MOUSE_COORDS_STAGE_TIMES"
    else
        printf '%s\t%s\n' "the roots' plain stages, side by side" \
            "$((SECONDS - roots_started))" >>"$MOUSE_COORDS_STAGE_TIMES"
    fi
    cat "$builds/build/roots-debian13.log" "$builds/build/roots-unstable.log"
    return "$status"
}

if [[ ${#ctest_arguments[@]} -gt 0 ]]; then
    stage "plain build" "$builds/build" "" "${ctest_arguments[@]}"
else
    stage "plain build" "$builds/build" "" --label-exclude roots
fi
if $quick; then
    roots_stage
    exit 0
fi
if [[ -n "$preparing" ]] && $has_spare_cores; then
    start_roots
    beside_roots=(nice -n 10)
fi

# The fuzzing minute keeps one core busy: with cores to spare it runs beside the static checks
# and the sanitizer stages, its output shown once it has ended.
if $has_spare_cores; then
    mkdir -p "$builds/build-fuzz"
    fuzzing_log=$builds/build-fuzz/fuzzing.log
    echo "=== fuzzing the input rules for a minute, in the background: $fuzzing_log ==="
    setsid bash -c 'timed "fuzzing (in the background)" scripts/fuzz.sh -max_total_time=60' \
        >"$fuzzing_log" 2>&1 </dev/null &
    fuzzing=$!
else
    echo "=== fuzzing the input rules for a minute ==="
    timed "fuzzing" scripts/fuzz.sh -max_total_time=60
fi

timed "static checks" scripts/lint.sh "$builds/build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The suppression files' paths are quoted: a checkout's folder may have blanks in its name.
export LSAN_OPTIONS="suppressions='$root/tests/sanitizers/lsan.supp'"
stage "AddressSanitizer and UndefinedBehaviorSanitizer" "$builds/build-asan" address,undefined \
    --label-exclude 'compositor|input_method|screen_reader'

# Tests that start the program as a process start threads of their own after forking it; the
# child execs at once, so ThreadSanitizer's refusal of threads after a fork is lifted.
export TSAN_OPTIONS="suppressions='$root/tests/sanitizers/tsan.supp':halt_on_error=1:die_after_fork=0"
stage "ThreadSanitizer" "$builds/build-tsan" thread \
    --label-exclude 'compositor|input_method|screen_reader'

if [[ -n "$fuzzing" ]]; then
    echo "=== fuzzing the input rules for a minute ==="
    if ! wait "$fuzzing"; then
        fuzzing=""
        cat "$fuzzing_log"
        exit 1
    fi
    fuzzing=""
    tail -n 3 "$fuzzing_log"
fi

if [[ ${#roots_pids[@]} -gt 0 ]]; then
    finish_roots
else
    roots_stage
fi
