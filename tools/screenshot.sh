#!/usr/bin/env bash
# Makes docs/tessivar.png again: the example outstation and Tessivar on a
# virtual screen (Xvfb with the openbox window manager), a client added,
# pointed at the outstation and started, and the screen saved once rows of
# live values have come in. Builds what it needs; installs the Debian
# packages it needs, once. An argument names another output file.
#
# Both programs run in a temporary directory, so the outstation's file
# directory and reset marker never land in the source tree. The clicks are
# at the places the program's windows have on a 1280x800 screen.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "${1:-}" != "--inside" ]; then
  out=$(realpath -m "${1:-docs/tessivar.png}")
  bash tools/deps.sh xvfb openbox xdotool imagemagick
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target tessivar outstation
  mkdir -p "$(dirname "$out")"
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inside "$out"
fi

out=$2
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
cd "$work"

fail() {
  echo "screenshot: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
  exit 1
}

# Waits up to $2 seconds for a line containing $1 in the outstation's output.
wait_for_line() {
  for _ in $(seq "$(( $2 * 10 ))"); do
    grep -q "$1" outstation.log && return 0
    sleep 0.1
  done
  return 1
}

# The outstation on the first port that is free: 2404, else one picked at random.
port=""
for candidate in 2404 $(shuf -i 20000-60000 -n 20); do
  "$root/build/default/examples/outstation/outstation" --address 127.0.0.1 --port "$candidate" \
    --points 4 --files "$work/files" >outstation.log 2>&1 &
  pid=$!
  if wait_for_line "outstation: listening on" 10; then
    pids+=("$pid")
    port=$candidate
    break
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
[ -n "$port" ] || fail "the outstation found no free port"

openbox >openbox.log 2>&1 &
pids+=($!)
"$root/build/default/simulator/Tessivar" >tessivar.log 2>&1 &
pids+=($!)
xdotool search --sync --onlyvisible --name "Azuzez Ozaredoze - Untitled" >/dev/null
sleep 2

click() { xdotool mousemove "$1" "$2" click "${3:-1}"; sleep "${4:-1}"; }
click 61 57 1 2                       # Add Client: its settings page opens
xdotool mousemove 700 154 click --repeat 2 1  # Port Number: edit the value
sleep 0.5
xdotool key ctrl+a
xdotool type "$port"
xdotool key Return
sleep 0.5
click 445 91                          # the Data_Objects_1 page
click 458 130                         # Start Communication
wait_for_line "connection up" 20 || fail "the client did not connect"
# Every second one point of each of the nine families changes: two screens' worth.
sleep 20
import -window root "$out"
echo "screenshot: $out"
