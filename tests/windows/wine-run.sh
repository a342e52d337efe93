#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine; ctest starts every
# test of that build through it.
#   wine-run.sh WINEPREFIX [--qt=QT_DIR] PROGRAM [ARGUMENTS...]
# WINEPREFIX is made on first use. QT_DIR is Qt for Windows, whose DLLs the
# program then finds; without Qt the option is left out (an option rather
# than an empty argument, which CMake drops from a cross build's emulator
# command). Wine needs an X display even for Qt's offscreen platform: without
# DISPLAY the program gets an Xvfb of its own.
# QTT_STANDARD_INPUT, when set, is written to the program's standard input.
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no menu entries or file associations.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
shift
case ${1:-} in
    --qt=*)
        qt=${1#--qt=}
        export WINEPATH="Z:${qt//\//\\}\\bin"
        shift
        ;;
esac
# Wine hands QT_* variables to Windows programs only when given as WINEQT_*.
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
# Qt sends its messages to the debugger, not standard error, when the program
# has no console window, as under wine.
export WINEQT_FORCE_STDERR_LOGGING=1

for tool in wine wineboot wineserver; do
    command -v "$tool" >/dev/null || { echo "wine-run: $tool is not installed (scripts/setup.sh test installs it)"; exit 1; }
done

scratch=$(mktemp -d)
xvfb=
ending=-w
cleanup() {
    # Nothing of wine outlives the run: not its display, and not wine's own
    # processes, which would otherwise serve the next run from this one's
    # network namespace (tests/own_network.sh). After a signal (ctest's time
    # limit) they are ended rather than waited for.
    wineserver "$ending" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
show_output() {
    cat "$scratch/out" 2>/dev/null || true
    cat "$scratch/err" >&2 2>/dev/null || true
}
trap 'ending=-k; show_output; exit 143' TERM INT

if [ -z "${DISPLAY:-}" ]; then
    command -v Xvfb >/dev/null || { echo "wine-run: Xvfb is not installed"; exit 1; }
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 300); do
        [ -s "$scratch/display" ] && break
        kill -0 "$xvfb" 2>/dev/null || { echo "wine-run: Xvfb did not start"; exit 1; }
        sleep 0.1
    done
    [ -s "$scratch/display" ] || { echo "wine-run: Xvfb gave no display within 30 s"; exit 1; }
    export DISPLAY=:$(cat "$scratch/display")
fi

# One run at a time sets the prefix up; the others wait for it.
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; exit 1; }
        wineserver -w
    fi
) 9>"$WINEPREFIX.lock"

# Wine's own background processes keep the descriptors they inherit open for
# a while after the program has ended; ctest would wait for them. The program
# writes into files instead, shown when it has ended.
status=0
if [ -n "${QTT_STANDARD_INPUT+set}" ]; then
    printf %s "$QTT_STANDARD_INPUT" | wine "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
else
    wine "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
fi
show_output
exit "$status"
