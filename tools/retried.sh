#!/usr/bin/env bash
# Runs one preset's ctest (arguments after the preset go to ctest). A test
# that fails is run once more; when it then passes the run still passes,
# but the test is written to build/retried.txt with its preset and the
# first failure's assertion, so that tools/test.sh can name it as flaky.
set -uo pipefail
preset=$1; shift
dir=build/$preset
list=build/retried.txt
ctest --preset "$preset" "$@"
[ $? -eq 0 ] && exit 0
failed=$dir/Testing/Temporary/LastTestsFailed.log
[ -s "$failed" ] || exit 1
first=$(mktemp)
cp "$dir/Testing/Temporary/LastTest.log" "$first"
names=$(sed 's/^[0-9]*://' "$failed")
echo "Running the failed tests of $preset once more: $(echo $names)"
ctest --preset "$preset" --rerun-failed --output-on-failure "$@"
status=$?
if [ $status -eq 0 ]; then
  for name in $names; do
    # The first failure's assertion: the first lines of that test's output
    # that look like a failed check or a sanitizer report.
    why=$(awk -v t="$name" '
        (i = index($0, "Testing: ")) && substr($0, i + 9) == t { on = 1; next }
        on == 1 && /^Output:/ { on = 2; next }
        on && index($0, "\"" t "\" end time") { exit }
        on == 2 && /Failure|Expected|Which is|error:|ERROR:|WARNING: ThreadSanitizer|runtime error|Timeout|timed out/ { print; if (++n == 4) exit }
      ' "$first" | sed 's/^ *//' | paste -sd '|' -)
    printf '%s [%s] %s\n' "$name" "$preset" "${why:-no assertion in its output}" >> "$list"
  done
fi
rm -f "$first"
exit $status
