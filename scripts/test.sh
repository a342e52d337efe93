#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: in a debug build,
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# check dialogs also under ThreadSanitizer; then makes the packages and
# installs, starts and removes each.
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
# The Windows layer runs under wine in its own cross build; sanitizers do not apply.
ctest --preset asan -E windows_layer_under_wine || status=1
echo "== all tests"
if ! command -v wine >/dev/null || ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
    echo "note: without wine and mingw-w64 the Windows tests (windows_layer_under_wine) are skipped; with CI=true they fail"
fi
ctest --preset debug || status=1
echo "== packages: made, installed, started and removed again"
if scripts/package.sh; then
    deb_status=0
    tests/package/deb_install.sh build/packages/*.deb || deb_status=$?
    # 77: skipped, with the reason printed; CI must run it.
    if [ $deb_status != 0 ] && { [ $deb_status != 77 ] || [ "${CI:-}" = true ]; }; then status=1; fi
else
    status=1
fi
exit $status
