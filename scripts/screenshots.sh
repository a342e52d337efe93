#!/usr/bin/env bash
# Renders every window to PNG under Xvfb: scripts/screenshots.sh [OUTPUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
cmake --preset debug >/dev/null
cmake --build --preset debug --target screenshots >/dev/null
xvfb-run -a -s "-screen 0 1024x768x24" build/debug/tests/screenshots "$out"
