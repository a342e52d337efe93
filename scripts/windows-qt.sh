#!/usr/bin/env bash
# Provides Qt for 64-bit Windows (mingw-w64) in .cache/qt-windows-<version>/, the same version as
# the installed qt6-base-dev, whose moc, rcc and uic the cross build runs; .cache/qt-windows points
# at it, and the windows-cross preset uses it from there. Prints the folder.
#   scripts/windows-qt.sh          unpack the prebuilt archive when there is one, else build from source
#   scripts/windows-qt.sh --check  only tell (exit 0 or 1) whether it is already there or can be unpacked
#   scripts/windows-qt.sh --source build from source even when an archive is at hand
#   scripts/windows-qt.sh --configure-only   fetch the source and configure it, then stop (a quick
#                                  try of the from-source path)
# The prebuilt archive, qt-<version>-mingw-w64-x86_64.tar.xz with its .sha256, is looked for in
# QTT_WINDOWS_QT_ARCHIVES (default: ../shared/windows-qt beside the repository). It is used only
# when its version matches and its checksum holds. Otherwise Qt is built from Debian's qt6-base
# source package of that version (about 40 minutes on 2 cores), fetched with apt-get source through
# a source list of this script's own; the machine's apt configuration is not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-}

version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) \
    || { echo "windows-qt: qt6-base-dev is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
upstream=${version%%[+-]*}   # 6.4.2+dfsg-10 -> 6.4.2
name=qt-$upstream-mingw-w64-x86_64
dest=$root/.cache/qt-windows-$upstream
archives=${QTT_WINDOWS_QT_ARCHIVES:-$root/../shared/windows-qt}
archive=$archives/$name.tar.xz

ready() { [ -f "$dest/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$dest/SOURCE.txt" ]; }
point_at_it() {
    ln -sfn "qt-windows-$upstream" "$root/.cache/qt-windows"
    echo "$dest"
}
archive_holds() {
    [ -f "$archive" ] && [ -f "$archive.sha256" ] \
        && (cd "$(dirname "$archive")" && sha256sum --status -c "$name.tar.xz.sha256")
}

from_source() { [ "$mode" = --source ] || [ "$mode" = --configure-only ]; }
mkdir -p "$root/.cache"

if ! from_source && ready; then
    [ "$mode" = --check ] && exit 0
    point_at_it
    exit 0
fi
if [ "$mode" = --check ]; then
    archive_holds
    exit
fi

if ! from_source && [ -f "$archive" ]; then
    if archive_holds; then
        echo "windows-qt: unpacking $archive" >&2
        tmp=$(mktemp -d "$root/.cache/qt-windows-unpack.XXXXXX")
        trap 'rm -rf "$tmp"' EXIT
        tar -xJf "$archive" -C "$tmp"
        rm -rf "$dest"
        mv "$tmp/$name" "$dest"
        point_at_it
        exit 0
    fi
    echo "windows-qt: $archive does not match its checksum; building from source instead" >&2
elif ! from_source; then
    echo "windows-qt: no prebuilt $name.tar.xz in $archives" >&2
fi

# From source. Needs: qt6-base-dev, g++-mingw-w64-x86-64, cmake, ninja-build, xz-utils, dpkg-dev.
echo "windows-qt: building Qt $upstream for Windows from Debian's source; this takes about 40 minutes" >&2
work=$(mktemp -d)
chmod 755 "$work"   # apt's download user must be able to write there
trap 'rm -rf "$work"' EXIT

# A private source list: the machine's own Debian sources, as source entries.
mkdir -p "$work/parts" "$work/lists/partial" "$work/src"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
done
if [ -s /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$work/parts/main.list" || true
fi
apt=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
     -o "Dir::State::Lists=$work/lists")
apt-get "${apt[@]}" update -qq
(cd "$work/src" && apt-get "${apt[@]}" source --download-only -qq "qt6-base=$version")
tar -xf "$work"/src/qt6-base_*.orig.tar.xz -C "$work/src"
src=$(echo "$work"/src/qtbase-everywhere-src-*)

# Without OpenGL, this Qt's Windows platform plugin still takes the dynamic-OpenGL path in one file.
sed -i 's/#if QT_CONFIG(dynamicgl)/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$src/src/plugins/platforms/windows/qwindowswindow.cpp"

# Debian's source leaves out the tablet (wintab) headers, so tablet events are off. FreeType
# (bundled) is kept: the offscreen platform plugin needs it. Qt is built with the compiler's runtime
# as DLLs, which are copied beside Qt's own below.
echo "windows-qt: configuring (log: $work/configure.log)" >&2
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -dumpmachine)/cmake" \
    -DCMAKE_INSTALL_PREFIX="$dest" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_openssl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_testlib=ON >"$work/configure.log" \
    || { tail -40 "$work/configure.log"; exit 1; }
if [ "$mode" = --configure-only ]; then
    echo "windows-qt: configured; stopping there as asked" >&2
    exit 0
fi
cmake --build "$work/build" --parallel
rm -rf "$dest"
cmake --install "$work/build" >/dev/null

# The compiler's runtime DLLs that the Qt DLLs need, and where the source and licences came from.
gccdir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
for dll in libgcc_s_seh-1.dll libstdc++-6.dll; do cp "$gccdir/$dll" "$dest/bin/"; done
cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dest/bin/"
cp -r "$src/LICENSES" "$dest/LICENSES"
printf 'Qt %s for x86_64 Windows (mingw-w64, posix threads), built from Debian source package qt6-base %s\nwith scripts/windows-qt.sh.\n' \
    "$upstream" "$version" > "$dest/SOURCE.txt"
point_at_it
