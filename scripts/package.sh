#!/usr/bin/env bash
# Makes the packages a technician installs, into build/packages/:
#   quorvel-tunnel-tool_<version>_<arch>.deb    the Debian package
#   quorvel-tunnel-tool-<version>-win64.zip     Windows: the portable run folder
#   quorvel-tunnel-tool-<version>-win64.exe     Windows: the installer
#   quorvel-tunnel-tool-<version>-win64.msi     Windows: the MSI, for managed computers
#   scripts/package.sh [deb|windows]...         (default: all of them)
# Each kind comes from its own release build under build/package-<kind>/.
# The Windows ones need Qt for Windows: scripts/windows-qt.sh unpacks it from
# ../shared/windows-qt or builds it from source (about 40 minutes). They are
# signed when a code-signing certificate is given (QTT_SIGNING_CERTIFICATE and
# QTT_SIGNING_PASSWORD; packaging/sign.sh says how): the program, the
# launcher, the installer and its uninstaller, and the MSI.
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb windows)
for kind in "${kinds[@]}"; do
    case $kind in deb | windows) ;; *) echo "package: no package kind '$kind' (deb, windows)" >&2; exit 2 ;; esac
done
wants() { [[ " ${kinds[*]} " == *" $1 "* ]]; }
scripts/setup.sh package
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"

if wants deb; then
    # Debian's own hardening and optimisation flags, as a Debian build would
    # pass them (CMake reads no CPPFLAGS, so they join the compiler flags).
    deb_build=build/package-deb
    cmake -S . -B "$deb_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
          -DCMAKE_INSTALL_PREFIX=/usr \
          -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
          -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
    cmake --build "$deb_build"
    (cd "$deb_build" && cpack -G DEB -B "$out")
fi

if wants windows; then
    scripts/windows-qt.sh >/dev/null
    windows_build=build/package-windows
    # Afresh, so that the build takes Qt for Windows also where an earlier one had none.
    cmake --fresh -S . -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-cross.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$windows_build"
    if [ -n "${QTT_SIGNING_CERTIFICATE:-}" ]; then
        echo "package: signing with $QTT_SIGNING_CERTIFICATE"
    else
        echo "package: no certificate given (QTT_SIGNING_CERTIFICATE, QTT_SIGNING_PASSWORD): the Windows packages are not signed"
    fi
    # External: the MSI (packaging/msi.cmake), beside a JSON file of CPack's
    # that is of no use here.
    (cd "$windows_build" && cpack -G "ZIP;NSIS;External" -B "$out")
    rm -f "$out"/*.json
fi
rm -rf "$out/_CPack_Packages"
