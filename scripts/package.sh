#!/usr/bin/env bash
# Makes the packages a technician installs, into build/packages/:
#   quorvel-tunnel-tool_<version>_<arch>.deb   the Debian package
# Each comes from its own release build under build/package-<kind>/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"

# Debian's own hardening and optimisation flags, as a Debian build would
# pass them (CMake reads no CPPFLAGS, so they join the compiler flags).
deb_build=build/package-deb
cmake -S . -B "$deb_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$deb_build"
(cd "$deb_build" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
