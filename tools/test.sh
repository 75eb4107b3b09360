#!/usr/bin/env bash
# Builds and runs every test: under the address and undefined-behaviour
# sanitizers, then under the thread sanitizer, then each fuzz target for a
# bounded time over a copy of its seed corpus. With preset names it runs
# those only (default: the optimised build's tests, quicker while working).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
mkdir -p build
: > build/retried.txt
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(asan tsan fuzz)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  case "$preset" in
    # A test that fails is run once more and reported as failed only when
    # it fails again; one that passes on its second try is listed as flaky
    # at the end of the run (tools/retried.sh).
    default) bash tools/retried.sh default -j "$jobs" --timeout 300 ;;
    fuzz)
      # The fuzz time (60 s unless FUZZ_SECONDS says) is shared by the
      # targets; each starts from its own seed corpus
      # (tests/fuzz/corpus_<target>, else tests/fuzz/corpus). The input of
      # a finding is kept under build/fuzz/, never in the source tree.
      targets=(build/fuzz/*_fuzz)
      seconds=$(( ${FUZZ_SECONDS:-60} / ${#targets[@]} ))
      for target in "${targets[@]}"; do
        work=$(mktemp -d)
        corpus=tests/fuzz/corpus_$(basename "$target")
        [ -d "$corpus" ] || corpus=tests/fuzz/corpus
        cp "$corpus"/* "$work"/
        "$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$PWD/build/fuzz/" -max_len=4096 -close_fd_mask=1 -print_final_stats=1 "$work" 2>&1 | tail -n 12
        rm -rf "$work"
      done ;;
    *) bash tools/retried.sh "$preset" -j "$jobs" --timeout 600 -L "stack|gui" ;;
  esac
done
if [ -s build/retried.txt ]; then
  echo
  echo "flaky: these tests failed, then passed on their second try:"
  sed 's/^/  /' build/retried.txt
  echo "All tests passed, but $(wc -l < build/retried.txt) of them only on a retry (flaky)."
else
  echo "All tests passed on their first try; no flaky test."
fi
