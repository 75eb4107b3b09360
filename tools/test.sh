#!/usr/bin/env bash
# Builds and runs every test. With a preset name (asan, tsan) it builds that
# preset and runs the library's tests under it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
for preset in "${@:-default}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = default ]; then
    ctest --preset "$preset" -j "$jobs" --timeout 300
  else
    ctest --preset "$preset" -j "$jobs" --timeout 600 -L stack
  fi
done
