#!/usr/bin/env bash
# Builds the program and runs it: the window when a display is available, otherwise pos-serve,
# which prints the address to open in a browser. deps.sh installs what building and running need,
# printing's CUPS tools included.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
npx vite build --logLevel warn
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/talvorin-pos ]]; then
  exec build/talvorin-pos
fi
echo "No display: serving the program on loopback. Open the POS_URL address below in a browser."
exec build/pos-serve "$@"
