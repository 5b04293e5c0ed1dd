#!/usr/bin/env bash
# Runs COMMAND as root in the Debian 13 root of the checkout's own (build-debian13/root), with
# the checkout mounted at /src: tests/roots/in_debian_root.sh does the work. Needs root.
# Usage: in_debian13.sh COMMAND...
exec "$(dirname "$0")/../roots/in_debian_root.sh" trixie debian13 "$@"
