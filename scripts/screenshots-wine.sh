#!/usr/bin/env bash
# The Windows build under wine, on an Xvfb display, captured as the X server
# shows it: scripts/screenshots-wine.sh [OUTPUT_DIR]  (build/screenshots-wine)
#   main-window.png      the staged program started from its run folder
#   password-window.png, tunnel-before-run.png, tunnel-after-run.png
#                        the windows of tests/screenshots.cpp on Qt's "windows"
#                        platform, the check run with a stand-in ping and launcher
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots-wine}")
scripts/windows-qt.sh >/dev/null
cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross --target quorvel-tunnel-tool LaunchLocalSSHTunnel screenshots stand_in >/dev/null
build=$PWD/build/windows-cross
qt=$(realpath .cache/qt-windows)
mkdir -p "$out"

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display itself and names it once it is ready. -noreset:
# the window polls below connect and leave; without it the server would
# reset each time and could turn a program's own connection away.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.err" &
pids+=($!)
read -r display <"$scratch/display" || { echo "screenshots-wine: Xvfb did not start: $(cat "$scratch/xvfb.err")" >&2; exit 1; }
export DISPLAY=:$display

export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
tests/windows/wine-run.sh "$WINEPREFIX" cmd /c exit   # sets the prefix up when it is new

# The X window titled exactly $1, once it is on the screen (a minute at most).
window_id() {
    for _ in $(seq 600); do
        id=$(xwininfo -root -tree | awk -v t="\"$1\":" 'index($0, t) { print $1; exit }')
        if [ -n "$id" ] && [[ $(xwininfo -id "$id") == *"Map State: IsViewable"* ]]; then
            echo "$id"
            return
        fi
        sleep 0.1
    done
    echo "screenshots-wine: no window titled '$1' appeared; there are:" >&2
    xwininfo -root -tree | grep '^ *0x.* "' >&2
    return 1
}
capture() {  # window title, file name
    id=$(window_id "$1")
    sleep 0.5   # the frame drawn after the window is mapped
    import -window "$id" "$out/$2.png"
    echo "$out/$2.png"
}

# A real start: the run folder as working directory, only the system's PATH.
(cd "$build/run" && exec wine quorvel-tunnel-tool.exe) >"$scratch/tool.log" 2>&1 &
tool=$!
pids+=("$tool")
capture "Quorvel Camera Tunnel Tool v$(tr -d '\r\n' < "$build/run/resources/version")" main-window
kill "$tool"

# The other windows, each shown and held until it has been captured.
export WINEPATH="Z:${qt//\//\\}\\bin" WINEQT_QPA_PLATFORM=windows
coproc SHOTS { exec wine "$build/screenshots.exe" "Z:$scratch" --pause 2>"$scratch/screenshots.log"; }
pids+=("$SHOTS_PID")
while IFS=$'\t' read -r -u "${SHOTS[0]}" shown title; do
    title=${title%$'\r'}  # a Windows program's line end
    case $shown in
    "shown main-window"*) ;;  # already taken from the real start
    "shown "*) capture "$title" "${shown#shown }" ;;
    *) continue ;;            # the program's console lines
    esac
    echo go >&"${SHOTS[1]}"
done
wait "$SHOTS_PID" || { cat "$scratch/screenshots.log" >&2; exit 1; }
