#!/usr/bin/env bash
# Installs the build into a scratch prefix and validates the desktop entry and the AppStream
# metadata; then builds the Debian package, checks it with lintian, unpacks it into a scratch
# folder, reads its man pages as man shows them in an English and a Japanese session, and starts
# its binary on the test display until the window is mapped.
# Usage: test_install.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; kill ${pid:-} ${xvfb_pid:-} 2>/dev/null || true' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The display of the test script, or one of our own: never the user's.
if [[ -n "${MOUSE_COORDS_TEST_DISPLAY:-}" ]]; then
    export DISPLAY=$MOUSE_COORDS_TEST_DISPLAY
else
    source "$(dirname "$0")/../../scripts/private-xvfb.sh"
    start_private_xvfb
fi

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
# The command, the window's program it hands over to, and the modules of the desktops' readers.
programs=(bin/mouse-coords libexec/mouse-coords/mouse-coords-window
          lib/mouse-coords/wayland-reader.so lib/mouse-coords/desktop-readers.so
          lib/mouse-coords/mutter-reader.so)
for file in "${programs[@]}" share/applications/$app_id.desktop \
        share/icons/hicolor/scalable/apps/$app_id.svg share/metainfo/$app_id.metainfo.xml \
        share/bash-completion/completions/mouse-coords share/man/man1/mouse-coords.1.gz \
        share/man/ja/man1/mouse-coords.1.gz; do
    [[ -f "$scratch/prefix/$file" ]] || fail "cmake --install left out $file"
done
desktop-file-validate "$scratch/prefix/share/applications/$app_id.desktop"
# The project has no homepage yet. AppStream 1.0 warns of that (0.16 has no such check), which
# fails the validation; it stays a note here until there is an address to give.
appstream_overrides=()
appstream_version=$(appstreamcli --version | sed -n 's/^AppStream version: *//p')
if [[ $(printf '%s\n' 1.0 "$appstream_version" | sort -V | head -n1) == 1.0 ]]; then
    appstream_overrides=(--override=url-homepage-missing=info)
fi
appstreamcli validate --no-net "${appstream_overrides[@]}" \
    "$scratch/prefix/share/metainfo/$app_id.metainfo.xml"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/mouse-coords_*.deb)
# lintian prints E: for errors; warnings and notes don't fail, except about the man pages.
lintian --no-tag-display-limit "$deb" >"$scratch/lintian" 2>&1 || true
if grep '^E:' "$scratch/lintian"; then
    fail "lintian reports errors"
fi
if grep 'usr/share/man/' "$scratch/lintian"; then
    fail "lintian finds fault with a man page"
fi
dpkg-deb -x "$deb" "$scratch/unpacked"
for file in "${programs[@]/#/usr/}" usr/share/applications/$app_id.desktop \
        usr/share/icons/hicolor/scalable/apps/$app_id.svg usr/share/metainfo/$app_id.metainfo.xml \
        usr/share/doc/mouse-coords/copyright usr/share/bash-completion/completions/mouse-coords \
        usr/share/man/man1/mouse-coords.1.gz usr/share/man/ja/man1/mouse-coords.1.gz; do
    [[ -f "$scratch/unpacked/$file" ]] || fail "the package lacks $file"
done
for library in libqt6widgets6 libqt6dbus6 libpipewire; do
    dpkg-deb -f "$deb" Depends | grep -q "$library" || fail "dependencies weren't computed"
done
dpkg-deb -f "$deb" Depends | grep -q 'qt6-translations-l10n' ||
    fail "the package doesn't bring Qt's Japanese catalogue"
grep -q "^License: MIT$" "$scratch/unpacked/usr/share/doc/mouse-coords/copyright" ||
    fail "the licence is not MIT"

# man picks the page by the session's locale, and renders it without a warning. The Japanese
# locale is built here, so the machine needn't have it generated.
mkdir "$scratch/locale"
localedef -i ja_JP -f UTF-8 "$scratch/locale/ja_JP.UTF-8"
# read_man_page LANG HEADING: the page that man shows in a session of LANG has the heading.
read_man_page() {
    env -u LC_ALL -u LANGUAGE LOCPATH="$scratch/locale" LANG="$1" \
        MANPATH="$scratch/unpacked/usr/share/man" man --warnings mouse-coords \
        >"$scratch/page" 2>"$scratch/warnings" || fail "man can't show the page for $1"
    [[ ! -s "$scratch/warnings" ]] || fail "man warns of the page for $1: $(<"$scratch/warnings")"
    grep -q "^$2" "$scratch/page" || fail "man shows no page with the heading $2 for $1"
}
read_man_page C.UTF-8 'EXIT STATUS'
read_man_page ja_JP.UTF-8 '終了ステータス'

# The packaged command reads through its modules, where it is installed.
[[ $("$scratch/unpacked/usr/bin/mouse-coords" -f plain) =~ ^[0-9]+\ [0-9]+$ ]] ||
    fail "the packaged command took no reading"
"$scratch/unpacked/usr/bin/mouse-coords" 2>/dev/null &
pid=$!
window=$(timeout 20 xdotool search --sync --pid "$pid" --name 'マウス座標取得プログラム' | head -n1)
[[ -n "$window" ]] || fail "the packaged binary mapped no window"
echo "1 passed, 0 failed"
