#!/usr/bin/env bash
# Builds Tessivar and the example programs, then starts Tessivar (installs
# the Debian packages it needs, once). Without a display it says so and shows
# how to start it under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh xvfb
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tessivar outstation minimal_client
program=build/default/simulator/Tessivar
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show Tessivar on. Start it on a virtual screen instead:" >&2
  echo "  xvfb-run -a -s \"-screen 0 1280x800x24\" $program" >&2
  exit 1
fi
exec "$program" "$@"
