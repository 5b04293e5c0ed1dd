#!/usr/bin/env bash
# Runs COMMAND as root in the Debian 13 root that the test command keeps for this user, with
# the checkout mounted at /src: tests/roots/in_debian_root.sh does the work. Needs root.
# Usage: in_debian13.sh COMMAND...
exec "$(dirname "$0")/../roots/in_debian_root.sh" trixie debian13 "$@"
