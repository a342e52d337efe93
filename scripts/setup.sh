#!/usr/bin/env bash
# Installs what building, running and testing the tool needs on Debian, and
# fetches the bundled fonts into .cache/fonts without installing them.
#   scripts/setup.sh run      packages to build and run the program
#   scripts/setup.sh package  also what making the packages needs (the Windows
#                             ones: mingw-w64, NSIS)
#   scripts/setup.sh test     also what the tests and benchmarks need (sshd, wine,
#                             lintian, valgrind, clang-format, the accessibility
#                             bus and its Python client for the screen reader test)
set -euo pipefail
cd "$(dirname "$0")/.."
profile=${1:-run}

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
          libfontconfig-dev imagemagick librsvg2-bin openssh-client xvfb xauth)
if [ "$profile" = package ] || [ "$profile" = test ]; then
    packages+=(dpkg-dev g++-mingw-w64-x86-64 xz-utils nsis)
fi
if [ "$profile" = test ]; then
    packages+=(iputils-ping python3 libx11-6 openssh-server procps iproute2 passwd x11-utils bc valgrind
               wine wine64 lintian desktop-file-utils clang-format dbus-daemon at-spi2-core python3-pyatspi)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
apt_updated=0
apt_update() {
    [ "$apt_updated" = 1 ] || { "${sudo_cmd[@]}" apt-get update -qq; apt_updated=1; }
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt_update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
fi

# The fonts are data of the tool, not of the system: unpack the Debian
# packages into a private folder so nothing is registered system-wide.
fonts=.cache/fonts
if [ ! -f "$fonts/Roboto-Regular.ttf" ] || [ ! -f "$fonts/RobotoSlab-VariableFont_wght.ttf" ]; then
    apt_update
    work=$(mktemp -d)
    chmod 755 "$work"   # apt's download user must be able to write there
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root fonts-roboto-unhinted fonts-roboto-slab)
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
    mkdir -p "$fonts"
    cp "$(find "$work/root" -name Roboto-Regular.ttf | head -n 1)" "$fonts/Roboto-Regular.ttf"
    cp "$(find "$work/root" -name 'RobotoSlab-Regular.*' | head -n 1)" "$fonts/RobotoSlab-VariableFont_wght.ttf"
    echo "setup: fonts unpacked into $fonts"
fi
