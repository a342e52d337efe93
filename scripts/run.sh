#!/usr/bin/env bash
# Installs what is missing, builds the tool, stages its run folder and starts
# it with that folder as working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset release >/dev/null
cmake --build --preset release --target quorvel-tunnel-tool LaunchLocalSSHTunnel
run_dir=$PWD/build/release/run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<MSG

There is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY
is set). The tool is built in $run_dir.
To run it on a virtual display instead:

    xvfb-run -a scripts/run.sh

MSG
    exit 1
fi
cd "$run_dir"
exec ./quorvel-tunnel-tool
