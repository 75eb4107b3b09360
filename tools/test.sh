#!/usr/bin/env bash
# Builds and runs every test. With preset names it builds those instead:
# asan and tsan run the library's and the program's tests under the sanitizers; fuzz runs each
# fuzz target for a bounded time over a copy of its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
for preset in "${@:-default}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  case "$preset" in
    default) ctest --preset default -j "$jobs" --timeout 300 ;;
    fuzz)
      # The fuzz time (60 s unless FUZZ_SECONDS says) is shared by the
      # targets; each starts from its own seed corpus
      # (tests/fuzz/corpus_<target>, else tests/fuzz/corpus).
      targets=(build/fuzz/*_fuzz)
      seconds=$(( ${FUZZ_SECONDS:-60} / ${#targets[@]} ))
      for target in "${targets[@]}"; do
        work=$(mktemp -d)
        corpus=tests/fuzz/corpus_$(basename "$target")
        [ -d "$corpus" ] || corpus=tests/fuzz/corpus
        cp "$corpus"/* "$work"/
        "$target" -max_total_time="$seconds" -timeout=10 -max_len=4096 -close_fd_mask=1 -print_final_stats=1 "$work" 2>&1 | tail -n 12
        rm -rf "$work"
      done ;;
    *) ctest --preset "$preset" -j "$jobs" --timeout 600 -L "stack|gui" ;;
  esac
done
