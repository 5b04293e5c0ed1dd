#!/usr/bin/env bash
# Installs the Debian packages the program needs to build and run; with --test, also what the
# tests need, with --package what building the Debian package needs. Installs only what is
# missing, with sudo when not root. Works on Debian 12 and 13.
set -euo pipefail

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
lists_updated=false
update_lists() {
    $lists_updated && return
    "${sudo[@]}" apt-get update -qq
    lists_updated=true
}

# Each release packages one LLVM as its default clang and clang-tidy, and the sanitizer runtime
# (libFuzzer's among them) only under that LLVM's number: 14 on Debian 12, 19 on Debian 13. An
# installed clang decides, since the fuzzer builds with it; otherwise the release's clang does.
llvm_version() {
    local depends=""
    if [[ $(dpkg-query -W -f='${Status}' clang 2>/dev/null || true) == "install ok installed" ]]
    then
        depends=$(dpkg-query -W -f='${Depends}' clang)
    else
        # A fresh system may have no package lists yet.
        apt-cache show --no-all-versions clang >/dev/null 2>&1 || update_lists
        depends=$(apt-cache show --no-all-versions clang | sed -n 's/^Depends: //p')
    fi
    [[ $depends =~ (^|[ ,])clang-([0-9]+) ]] || {
        echo "install-deps.sh: can't tell which LLVM the clang package is" >&2
        exit 1
    }
    echo "${BASH_REMATCH[2]}"
}

packages=(g++ cmake make pkgconf qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libicu-dev
          libxcb1-dev libxcb-randr0-dev libxcb-xinput-dev libpipewire-0.3-dev fonts-noto-cjk
          libwayland-dev libwayland-bin wayland-protocols qt6-wayland)
case "${1:-}" in
--test)
    # A minimal system (unstable's, a root's) may lack mount, which the session runners need,
    # and iproute2's ss, by which the window tests tell the sockets a program holds.
    packages+=(mount iproute2 xvfb xauth xdotool xinput time locales ccache
               clang "libclang-rt-$(llvm_version)-dev" clang-tidy cppcheck
               dpkg-dev file desktop-file-utils appstream lintian man-db dbus-daemon
               at-spi2-core libglib2.0-bin
               # Real Wayland compositors, headless, and what moves their pointer.
               xwayland kwin-wayland mutter gnome-shell pipewire wireplumber weston sway
               wlr-randr plasma-wayland-protocols
               # What types into a Wayland window, and reads what it copied.
               wtype wl-clipboard
               # Debian 13 and unstable roots, for their newer compositors, Xwayland and Qt.
               mmdebstrap
               # A real Japanese input method.
               ibus ibus-mozc fcitx5 fcitx5-mozc fcitx5-frontend-qt6 dbus-bin
               # A real screen reader, its speech and a window manager that gives it the focus.
               orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng python3-pyatspi
               openbox)
    # labwc came with Debian 13, and Wayfire's IPC with its Wayfire.
    [[ $(. /etc/os-release && echo "${VERSION_CODENAME:-}") == bookworm ]] ||
        packages+=(labwc wayfire)
    ;;
--package)
    # CPack's Debian generator runs file(1) on what it packages.
    packages+=(dpkg-dev file)
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
update_lists
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
