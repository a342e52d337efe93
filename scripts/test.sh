#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: in a debug build,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# check dialogs also under ThreadSanitizer; then the Windows build under wine
# (with Qt for Windows from scripts/windows-qt.sh when it is at hand, always
# under CI=true; then also without it, as a fresh clone builds); then makes
# the packages (the Windows ones with Qt for Windows) and installs, starts and
# removes each, the Windows ones under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
for preset in debug asan tsan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
status=0
echo "== check dialogs under ThreadSanitizer"
ctest --preset tsan -R 'test_dialogs|test_tunnel' || status=1
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --preset asan || status=1
echo "== all tests"
ctest --preset debug || status=1

echo "== Windows' OpenSSH clients, for the launcher's tests under wine"
if ! scripts/windows-openssh.sh >/dev/null; then
    echo "note: no Windows OpenSSH clients (neither ../shared/windows-openssh/bin nor its sources to build them):" \
         "the launcher's tests with the real clients are skipped"
    [ "${CI:-}" != true ] || status=1
fi
echo "== the Windows build, its tests under wine"
windows_qt=yes
if [ "${CI:-}" = true ] || scripts/windows-qt.sh --check; then
    scripts/windows-qt.sh >/dev/null || { status=1; windows_qt=no; }
else
    windows_qt=no
    echo "note: no Qt for Windows in .cache or ../shared/windows-qt: only the Windows pieces without Qt" \
         "are built and tested; scripts/windows-qt.sh builds Qt from source (about 40 minutes), CI=true does too"
fi
# Afresh, so that the build follows whether Qt for Windows is there now.
if [ "$windows_qt" = yes ] || [ "${CI:-}" != true ]; then
    cmake --fresh --preset windows-cross >/dev/null
    cmake --build --preset windows-cross
    ctest --preset windows-cross || status=1
fi
if [ "$windows_qt" = yes ]; then
    # A fresh clone has no Qt for Windows: build and test as it would, so that
    # path cannot break unseen where Qt for Windows is at hand.
    echo "== the Windows build without Qt for Windows, its tests under wine"
    cmake --preset windows-cross-without-qt >/dev/null
    cmake --build --preset windows-cross-without-qt
    # The real OpenSSH clients met the same launcher in the build above.
    ctest --preset windows-cross-without-qt -E launcher_real_openssh || status=1
fi
echo "== packages: made, installed, started and removed again"
# 77: a package test skipped, with the reason printed; CI must run them all.
package_test() {
    local code=0
    "$@" || code=$?
    if [ $code != 0 ] && { [ $code != 77 ] || [ "${CI:-}" = true ]; }; then status=1; fi
}
kinds=(deb)
[ "$windows_qt" = no ] || kinds+=(windows)
if scripts/package.sh "${kinds[@]}"; then
    # One install of the package on the machine at a time.
    package_test flock /tmp/quorvel-deb.lock tests/package/deb_install.sh build/packages/*.deb
    if [ "$windows_qt" = yes ]; then
        package_test tests/package/windows_packages.sh build/packages/*-win64.zip build/packages/*-win64.exe \
            build/packages/*-win64.msi
    else
        echo "windows_packages: SKIPPED: no Qt for Windows, so no Windows packages (see the note above)"
        [ "${CI:-}" != true ] || status=1
    fi
else
    status=1
fi
exit $status
