#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: once in a debug
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
for preset in debug asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
status=0
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --preset asan || status=1
echo "== tests"
ctest --preset debug || status=1
exit $status
