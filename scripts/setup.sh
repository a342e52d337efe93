#!/usr/bin/env bash
# Installs what building, running and testing the tool needs on Debian, and
# fetches the bundled fonts into .cache/fonts without installing them.
#   scripts/setup.sh run      packages to build and run the program
#   scripts/setup.sh package  also what making the packages needs (the Windows
#                             ones: mingw-w64, NSIS, wixl for the MSI,
#                             osslsigncode to sign them)
#   scripts/setup.sh test     also what the tests and benchmarks need (sshd, wine,
#                             lintian, valgrind, clang-format, the accessibility
#                             bus and its Python client for the screen reader test)
set -euo pipefail
cd "$(dirname "$0")/.."
profile=${1:-run}

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
          libfontconfig-dev imagemagick librsvg2-bin openssh-client xvfb xauth woff2)
# npm fetches a font; a Node.js of the machine's own, if any, brings it too.
command -v npm >/dev/null || packages+=(npm)
if [ "$profile" = package ] || [ "$profile" = test ]; then
    packages+=(dpkg-dev g++-mingw-w64-x86-64 xz-utils nsis wixl osslsigncode openssl)
fi
if [ "$profile" = test ]; then
    packages+=(iputils-ping python3 libx11-6 libxtst6 openssh-server dropbear-bin procps iproute2 passwd x11-utils bc valgrind
               strace wine wine64 libz-mingw-w64-dev make lintian desktop-file-utils clang-format dbus-daemon at-spi2-core
               python3-pyatspi)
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

# The fonts are data of the tool, not of the system: they are unpacked into a
# private folder, so nothing is registered system-wide.
fonts=.cache/fonts
if [ ! -f "$fonts/Roboto-Regular.ttf" ]; then
    apt_update
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    chmod 755 "$work"   # apt's download user must be able to write there
    (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root fonts-roboto-unhinted)
    dpkg-deb -x "$work"/*.deb "$work/root"
    mkdir -p "$fonts"
    cp "$(find "$work/root" -name Roboto-Regular.ttf | head -n 1)" "$fonts/Roboto-Regular.ttf"
    rm -rf "$work"
    echo "setup: Roboto-Regular.ttf unpacked into $fonts"
fi

# Roboto Slab as a variable TrueType font (weights 100 to 900; the Latin
# subset: Basic Latin, Latin-1, the common punctuation and the euro sign), as
# the npm package below ships it, compressed as WOFF2. Debian's
# fonts-roboto-slab has static faces with CFF outlines only. The package is
# pinned by version and checksum; the stamp names what the font was made from,
# so a change here replaces a font made earlier.
slab_package=@fontsource-variable/roboto-slab@5.3.0
slab_sha256=5dad84b172c522a11e2350d057083f9c4563d502e9b8198aaadda776484028a6
slab_woff2=files/roboto-slab-latin-wght-normal.woff2
slab_stamp="$slab_package $slab_sha256 $slab_woff2"
if [ ! -f "$fonts/RobotoSlab-VariableFont_wght.ttf" ] \
   || [ "$(cat "$fonts/RobotoSlab-VariableFont_wght.source" 2>/dev/null)" != "$slab_stamp" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent "$slab_package" >/dev/null)
    echo "$slab_sha256  $(ls "$work"/*.tgz)" | sha256sum --quiet -c -
    tar -xzf "$work"/*.tgz -C "$work" "package/$slab_woff2"
    woff2_decompress "$work/package/$slab_woff2" >/dev/null
    mkdir -p "$fonts"
    cp "$work/package/${slab_woff2%.woff2}.ttf" "$fonts/RobotoSlab-VariableFont_wght.ttf"
    echo "$slab_stamp" > "$fonts/RobotoSlab-VariableFont_wght.source"
    rm -rf "$work"
    echo "setup: RobotoSlab-VariableFont_wght.ttf made from $slab_package in $fonts"
fi
