#!/usr/bin/env bash
# Runs COMMAND [ARG...] as a client of a private, headless GNOME Shell session, and exits with
# COMMAND's status: run_in_mutter.sh's session with GNOME Shell as its compositor, its
# accessibility bus, an empty system bus, and IBus run as a desktop's systemd runs it, which a
# stand-in for systemd (MOUSE_COORDS_SYSTEMD_STAND_IN, set by CTest) tells GNOME Shell. COMMAND
# starts once GNOME Shell has left the overview it starts in.
MOUSE_COORDS_GNOME_SHELL=1 exec "$(dirname "$0")/run_in_mutter.sh" "$@"
