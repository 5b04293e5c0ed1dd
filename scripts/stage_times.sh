# Sourced by the test command (scripts/test.sh) and by the roots' script
# (tests/roots/in_debian_root.sh): the table of where a test command's time went. Each stage
# adds a line "what<TAB>seconds" to the file in MOUSE_COORDS_STAGE_TIMES, where there is one,
# its label ending in MOUSE_COORDS_STAGE_SUFFIX (" (in the background)" for the roots' making
# while the host's stages run); the test command that made the file shows it at its end.

record_time() {
    [[ -z "${MOUSE_COORDS_STAGE_TIMES:-}" ]] ||
        printf '%s%s\t%s\n' "$1" "${MOUSE_COORDS_STAGE_SUFFIX:-}" "$2" >>"$MOUSE_COORDS_STAGE_TIMES"
}

# timed LABEL COMMAND...: COMMAND's status, and a line with how long it took.
timed() {
    local label=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    record_time "$label" "$((SECONDS - start))"
    return "$status"
}

show_times() {
    echo "=== where the time went ==="
    awk -F'\t' '{ printf "%-52s %6d s  %3d:%02d\n", $1, $2, $2 / 60, $2 % 60 }' \
        "$MOUSE_COORDS_STAGE_TIMES"
}
