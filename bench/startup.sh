#!/usr/bin/env bash
# Start-up figures: time from start to a visible window, and resident memory
# once it shows, for the tool and for a bare Qt Widgets window, measured side
# by side in the same run under one Xvfb. Prints figures; asserts nothing.
#   bench/startup.sh RUN_DIR BARE_WINDOW_PROGRAM [ROUNDS]
set -euo pipefail
run_dir=$(realpath "$1")
bare=$(realpath "$2")
rounds=${3:-10}
command -v xwininfo >/dev/null || { echo "startup: needs xwininfo (x11-utils)"; exit 1; }

# Xvfb picks a free display itself and names it once it is ready.
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>"${TMPDIR:-/tmp}/startup-bench-xvfb.err" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r number < "$fifo"
export DISPLAY=:$number

# Prints "milliseconds-to-visible rss-kib" for one start of a program.
measure() {
    local title=$1; shift
    local start end pid rss
    start=$(date +%s%N)
    "$@" >/dev/null 2>"${TMPDIR:-/tmp}/startup-bench.err" &
    pid=$!
    until xwininfo -name "$title" 2>/dev/null | grep -q IsViewable; do
        kill -0 "$pid" 2>/dev/null || { echo "startup: $title did not start" >&2; return 1; }
        sleep 0.002
    done
    end=$(date +%s%N)
    sleep 0.5
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "$(( (end - start) / 1000000 )) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

tool_t=(); tool_m=(); bare_t=(); bare_m=()
cd "$run_dir"
title="Quorvel Camera Tunnel Tool v$(tr -d '\r\n' < resources/version)"
for _ in $(seq "$rounds"); do
    read -r t m < <(measure "$title" ./quorvel-tunnel-tool); tool_t+=("$t"); tool_m+=("$m")
    read -r t m < <(measure "Bare window" "$bare"); bare_t+=("$t"); bare_m+=("$m")
done
tt=$(printf '%s\n' "${tool_t[@]}" | median); bt=$(printf '%s\n' "${bare_t[@]}" | median)
tm=$(printf '%s\n' "${tool_m[@]}" | median); bm=$(printf '%s\n' "${bare_m[@]}" | median)
printf 'start-up to visible window (median of %d): tool %s ms, bare window %s ms, ratio %.2f (goal <= 1.10)\n' \
    "$rounds" "$tt" "$bt" "$(echo "$tt / $bt" | bc -l)"
printf 'resident memory once shown (median):      tool %s KiB, bare window %s KiB, ratio %.2f (goal <= 1.25)\n' \
    "$tm" "$bm" "$(echo "$tm / $bm" | bc -l)"
