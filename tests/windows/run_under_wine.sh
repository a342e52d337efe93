#!/usr/bin/env bash
# Builds the Windows platform layer, the tunnel launcher and their tests with
# mingw-w64 (the windows-cross preset) and runs both tests under wine, in a
# wine prefix of its own under the build folder.
#   run_under_wine.sh <source folder> <build folder> [TrueType font]
# Without wine or mingw-w64 it exits with 77 (skipped); under CI=true it fails.
# The launcher's test listens on 127.0.0.1:8081: ctest runs this script in a
# network namespace of its own (tests/own_network.sh).
set -euo pipefail
src=$(cd "$1" && pwd)
mkdir -p "$2"
cross=$(cd "$2" && pwd)/windows-cross  # wine wants an absolute WINEPREFIX
font=${3:-$src/.cache/fonts/Roboto-Regular.ttf}

unavailable() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $1; CI must run this test"
        exit 1
    fi
    echo "SKIP: $1 (scripts/setup.sh test installs it)"
    exit 77
}
command -v wine >/dev/null || unavailable "wine is not installed"
command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null \
    || unavailable "mingw-w64 (x86_64-w64-mingw32-g++) is not installed"
[ -f "$font" ] || echo "note: no font at $font (scripts/setup.sh fetches it); the font cases will fail"

started=$EPOCHREALTIME
took() { awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f s", b - a }'; }

if [ ! -f "$cross/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$cross" --preset windows-cross >/dev/null
fi
cmake --build "$cross"
echo "cross build: $(took)"

# A console-only wine: no display, no Mono or Gecko installers, no menu entries.
export WINEPREFIX=$cross/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    started=$EPOCHREALTIME
    wineboot --init </dev/null >"$cross/wineboot.log" 2>&1 || { cat "$cross/wineboot.log"; exit 1; }
    wineserver -w
    echo "wine prefix set up: $(took)"
fi

started=$EPOCHREALTIME
stdin_text="standard input reaches the child"
limit=300
rc=0
printf %s "$stdin_text" | timeout "$limit" wine "$cross/tests/windows/platform_win_test.exe" \
    "$(winepath -w "$cross/tests/windows")" "$(winepath -w "$font")" "$stdin_text" || rc=$?
echo "wine run, platform layer: $(took)"
hung() {
    echo "FAIL: the test had not ended after $limit s: something hangs"
    wineserver -k || true
}
[ "$rc" != 124 ] || hung

started=$EPOCHREALTIME
launcher_rc=0
timeout "$limit" wine "$cross/tests/windows/launcher_win_test.exe" \
    "$(winepath -w "$cross/run/sshclient/LaunchLocalSSHTunnel.exe")" \
    "$(winepath -w "$cross/tests/windows/fake-ssh")" "$(winepath -w "$cross/tests/windows")" || launcher_rc=$?
echo "wine run, tunnel launcher: $(took)"
[ "$launcher_rc" != 124 ] || hung
# Wine's own background processes hold our output open until they are gone.
wineserver -w
[ "$rc" = 0 ] || exit "$rc"
exit "$launcher_rc"
