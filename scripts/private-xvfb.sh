# Sourced, not run: start_private_xvfb starts an Xvfb (one 1280 x 1024 screen) on a free display,
# waits until it accepts clients, exports DISPLAY and sets xvfb_pid for the caller's clean-up.
start_private_xvfb() {
    local display_file
    display_file=$(mktemp)
    # -displayfd picks a free display number and writes it once the server accepts clients.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$display_file" \
        2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s "$display_file" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$display_file" ]]; then
        rm -f "$display_file"
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$display_file")"
    rm -f "$display_file"
}
