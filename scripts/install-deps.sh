#!/usr/bin/env bash
# Installs the Debian packages the program needs to build and run; with --test, also what the
# tests need, with --package what building the Debian package needs. Installs only what is
# missing, with sudo when not root.
set -euo pipefail

packages=(g++ cmake make pkgconf qt6-base-dev qt6-qpa-plugins qt6-translations-l10n libicu-dev
          libxcb1-dev libxcb-randr0-dev libxcb-xinput-dev libpipewire-0.3-dev fonts-noto-cjk)
case "${1:-}" in
--test)
    packages+=(xvfb xauth xdotool locales clang libclang-rt-14-dev clang-tidy cppcheck
               dpkg-dev desktop-file-utils appstream lintian dbus-daemon at-spi2-core
               libglib2.0-bin
               # Real Wayland compositors, headless, and what moves their pointer.
               xwayland kwin-wayland mutter pipewire wireplumber weston sway
               libwayland-dev libwayland-bin plasma-wayland-protocols
               # A real Japanese input method.
               ibus ibus-mozc fcitx5 fcitx5-mozc fcitx5-frontend-qt6 dbus-bin)
    ;;
--package)
    packages+=(dpkg-dev)
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
