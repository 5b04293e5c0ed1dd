#!/usr/bin/env bash
# Runs COMMAND [ARG...] as a client of a private, headless GNOME Shell session, and exits with
# COMMAND's status: run_in_mutter.sh's session with GNOME Shell as its compositor, its
# accessibility bus, and an empty system bus. COMMAND starts once GNOME Shell has left the
# overview it starts in.
MOUSE_COORDS_GNOME_SHELL=1 exec "$(dirname "$0")/run_in_mutter.sh" "$@"
