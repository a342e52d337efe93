#!/usr/bin/env bash
# Start-up figures: time from start to a visible window, the processor time
# spent until then, and resident memory once it shows, for the tool and for a
# bare Qt Widgets window, measured in turns under one Xvfb; with valgrind at
# hand also the instructions run until the window is mapped, which no other
# load on the machine changes. Prints figures; asserts nothing.
#   bench/startup.sh RUN_DIR BARE_WINDOW_PROGRAM [ROUNDS]
set -euo pipefail
run_dir=$(realpath "$1")
bare=$(realpath "$2")
rounds=${3:-10}
for tool in xev xwininfo bc; do
    command -v $tool >/dev/null || { echo "startup: needs $tool (x11-utils, bc)"; exit 1; }
done
tmp=$(mktemp -d)

# Xvfb picks a free display itself and names it once it is ready.
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" >/dev/null 2>"$tmp/xvfb.err" &
xvfb=$!
trap 'kill $xvfb ${xev:-} 2>/dev/null; rm -rf "$tmp"' EXIT
read -r number < "$tmp/display"
export DISPLAY=:$number

# The server's own report of every window mapped on the screen, a line as it
# happens: the time is taken at the map itself, and nothing polls the server
# beside the program measured.
mkfifo "$tmp/events"
stdbuf -oL xev -root -event substructure >"$tmp/events" 2>/dev/null &
xev=$!
exec 4<"$tmp/events"

# Prints "milliseconds-to-visible processor-milliseconds rss-kib" for one
# start of a program whose window has the title `title`.
measure() {
    local title=$1; shift
    local start end pid line cpu=0 used rss
    while read -r -t 0.05 -u 4 _; do :; done  # what the last program's end left
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>"$tmp/program.err" &
    pid=$!
    until [[ ${line:-} == MapNotify* ]]; do
        read -r -t 1 -u 4 line || kill -0 "$pid" 2>/dev/null ||
            { echo "startup: $title did not start" >&2; cat "$tmp/program.err" >&2; return 1; }
    done
    end=$EPOCHREALTIME
    for task in /proc/$pid/task/*/schedstat; do
        read -r used _ < "$task"
        cpu=$((cpu + used))
    done
    xwininfo -name "$title" 2>/dev/null | grep -q IsViewable ||
        { echo "startup: the window mapped is not \"$title\"" >&2; return 1; }
    sleep 0.5
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "$(echo "($end - $start) * 1000" | bc) $((cpu / 1000000)) $rss"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# The lowest and highest ratio of one round's two starts.
range() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f-%.2f", lo, hi}'; }
ratio() { echo "$1 / $2" | bc -l; }

tool_t=(); tool_c=(); tool_m=(); bare_t=(); bare_c=(); bare_m=(); round_t=(); round_c=()
cd "$run_dir"
title="Quorvel Camera Tunnel Tool v$(tr -d '\r\n' < resources/version)"
for _ in $(seq "$rounds"); do
    read -r t c m < <(measure "$title" ./quorvel-tunnel-tool); tool_t+=("$t"); tool_c+=("$c"); tool_m+=("$m")
    read -r bt bc bm < <(measure "Bare window" "$bare"); bare_t+=("$bt"); bare_c+=("$bc"); bare_m+=("$bm")
    round_t+=("$(ratio "$t" "$bt")"); round_c+=("$(ratio "$c" "$bc")")
done
tt=$(printf '%s\n' "${tool_t[@]}" | median); bt=$(printf '%s\n' "${bare_t[@]}" | median)
tc=$(printf '%s\n' "${tool_c[@]}" | median); bc=$(printf '%s\n' "${bare_c[@]}" | median)
tm=$(printf '%s\n' "${tool_m[@]}" | median); bm=$(printf '%s\n' "${bare_m[@]}" | median)
printf 'start-up to visible window (median of %d): tool %.0f ms, bare window %.0f ms, ratio %.2f (goal <= 1.10); per round %s\n' \
    "$rounds" "$tt" "$bt" "$(ratio "$tt" "$bt")" "$(printf '%s\n' "${round_t[@]}" | range)"
printf 'processor time until then (median):       tool %.0f ms, bare window %.0f ms, ratio %.2f; per round %s\n' \
    "$tc" "$bc" "$(ratio "$tc" "$bc")" "$(printf '%s\n' "${round_c[@]}" | range)"
printf 'resident memory once shown (median):      tool %s KiB, bare window %s KiB, ratio %.2f (goal <= 1.25)\n' \
    "$tm" "$bm" "$(ratio "$tm" "$bm")"

# Instructions up to the request that maps the window, the same in every run.
instructions() {
    local out=$tmp/callgrind.$1; shift
    valgrind --tool=callgrind --dump-before=xcb_map_window --callgrind-out-file="$out" "$@" >/dev/null 2>&1 &
    local pid=$!
    until grep -qs '^totals:' "$out.1"; do  # the dump's last line
        sleep 0.2
        kill -0 "$pid" 2>/dev/null || { echo "startup: $* did not start under valgrind" >&2; return 1; }
    done
    kill "$pid"; wait "$pid" 2>/dev/null || true
    awk '/^totals:/ {print $2}' "$out.1"
}
if command -v valgrind >/dev/null; then
    ti=$(instructions tool ./quorvel-tunnel-tool); bi=$(instructions bare "$bare")
    printf 'instructions until the window is mapped:  tool %.1f M, bare window %.1f M, ratio %.2f (callgrind)\n' \
        "$(echo "$ti / 1000000" | bc -l)" "$(echo "$bi / 1000000" | bc -l)" "$(ratio "$ti" "$bi")"
else
    echo "instructions until the window is mapped:  not counted (no valgrind)"
fi
