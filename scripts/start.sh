#!/usr/bin/env bash
# Builds the program and starts the window (or, without a display, the demo
# run on the command line).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target cache-rebuilder cache-rebuilder-gui
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec build/cache-rebuilder-gui "$@"
fi
echo "no display: running the command-line demo instead (build/cache-rebuilder demo)" >&2
exec build/cache-rebuilder demo "$@"
