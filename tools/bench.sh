#!/usr/bin/env bash
# Builds the library's benches and Tessivar's (default preset), runs each
# one briefly and prints one table: bench, figure, target, measured, and
# MISS where a figure misses its target (or a bench did not report it).
# Figures are noise on a loaded machine: run it on a quiet one, and compare
# changes in one run. Exits 1 when a figure misses. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh >/dev/null
benches=(command_bench server_command_bench update_bench server_update_bench link_bench server_link_bench
         server_db_bench soak_bench stop_bench)
benches+=(gui_clients_bench gui_callbacks_bench gui_open_bench gui_monitor_bench gui_memory_bench)
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target "${benches[@]}" >/dev/null
dir=build/default/bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each bench with counts small enough for the library's to take about three
# minutes and Tessivar's about seven more, then Tessivar's memory over
# eleven more. `run NAME N ARGS...` runs a bench N times: the table takes the
# median of each figure over the N runs (of a count that must be 0, the
# largest), for figures whose spread from run to run is larger than their
# margin. update_bench and link_bench take their medians inside one run:
# update_bench pairs each engine run with the bare receivers' runs.
run() {
    local name=$1 count=$2
    shift 2
    for ((i = 1; i <= count; i++)); do
        echo "== $name $* (run $i of $count)" >&2
        "$dir/$name" "$@" >"$out/$name.$i.txt" 2>&1 || true
        sed 's/^/   /' "$out/$name.$i.txt" | grep -v '^   figure: ' >&2 || true
    done
}
run command_bench 5 3000
run server_command_bench 5 3000
run update_bench 1 100000
run server_update_bench 5 3000000
run link_bench 1
run server_link_bench 1
run server_db_bench 1 200000
run soak_bench 1 20
run stop_bench 1
# Tessivar's, offscreen: about seven minutes more.
run gui_clients_bench 1
run gui_callbacks_bench 1
run gui_open_bench 1 3
run gui_monitor_bench 1 all 70 30
# 50 clients with every pane full, then ten minutes on.
run gui_memory_bench 1 600

# bench | figure key | what it is | comparison | target
targets=$(cat <<'EOF'
command_bench|command.median_us|KalvorOperate round trip, median (us), median of 5 runs|<=|50
command_bench|command.p99_us|KalvorOperate round trip, p99 (us), median of 5 runs|<=|200
command_bench|command.failures|commands failed, any of 5 runs|==|0
server_command_bench|server_command.median_us|KalvorOperate against this server, median (us), median of 5 runs|<|70
server_command_bench|server_command.p99_us|KalvorOperate against this server, p99 (us), median of 5 runs|<|200
server_command_bench|server_command.failures|commands failed, any of 5 runs|==|0
update_bench|update.k12w8_each.cpu_ratio|CPU per update, k 12/w 8, each frame on its own: engine / floor|<=|2.0
update_bench|update.k12w8_each.cpu_us|  the engine, median of 5 runs (us)|report|
update_bench|update.k12w8_each.floor_cpu_us|  the floor: cheapest bare receiver, median of 5 runs beside the engine's (us)|report|
update_bench|update.k12w8_each.mups|updates/s, k 12/w 8, each frame on its own, median of 5 runs (million)|>=|3.0
update_bench|update.k32w16_each.cpu_ratio|CPU per update, k 32/w 16, each frame on its own: engine / floor|<=|2.0
update_bench|update.k32w16_each.cpu_us|  the engine, median of 5 runs (us)|report|
update_bench|update.k32w16_each.floor_cpu_us|  the floor: cheapest bare receiver, median of 5 runs beside the engine's (us)|report|
update_bench|update.k32w16_each.mups|updates/s, k 32/w 16, each frame on its own, median of 5 runs (million)|>=|5.0
update_bench|update.k12w8_window.cpu_us|CPU per update, k 12/w 8, window written at once, median of 5 runs (us)|<=|0.12
update_bench|update.k12w8_window.mups|updates/s, k 12/w 8, window written at once, median of 5 runs (million)|>=|6.0
update_bench|update.k32w16_window.cpu_us|CPU per update, k 32/w 16, window written at once, median of 5 runs (us)|<=|0.12
update_bench|update.k32w16_window.mups|updates/s, k 32/w 16, window written at once, median of 5 runs (million)|>=|20.0
update_bench|update.k12w8_each.lost|updates lost or out of order, k 12/w 8, each frame, all runs|==|0
update_bench|update.k32w16_each.lost|updates lost or out of order, k 32/w 16, each frame, all runs|==|0
update_bench|update.k12w8_window.lost|updates lost or out of order, k 12/w 8, window, all runs|==|0
update_bench|update.k32w16_window.lost|updates lost or out of order, k 32/w 16, window, all runs|==|0
server_update_bench|server_update.k12w8.meps|KalvorUpdate to this library's client, k 12/w 8 (million events/s), median of 5 runs|>=|3
server_update_bench|server_update.k32w16.meps|KalvorUpdate to this library's client, k 32/w 16 (million events/s), median of 5 runs|>=|3
server_update_bench|server_update.k12w8.lost|events lost, k 12/w 8, any of 5 runs|==|0
server_update_bench|server_update.k32w16.lost|events lost, k 32/w 16, any of 5 runs|==|0
server_update_bench|server_update.k12w8.cpu_us|server CPU per event, k 12/w 8 (us), median of 5 runs|<=|0.15
server_update_bench|server_update.k32w16.cpu_us|server CPU per event, k 32/w 16 (us), median of 5 runs|<=|0.15
link_bench|link.idle_1x50_percent|idle, 1 object with 50 connections, 10 s (% of one core)|<=|2
link_bench|link.idle_50x1_percent|idle, 50 objects of 1 connection, 10 s (% of one core)|<=|0.5
link_bench|link.throughput_fps|one connection k 12/w 8, I-frames of 30 floats (frames/s)|>=|100000
link_bench|link.startup_backlog2_median_s|50 objects to data transfer, backlog 2, median of 5 (s)|<=|0.5
link_bench|link.startup_backlog2_worst_s|  the same, worst of 5: a SYN the full queue dropped costs a 1 s retry (s)|report|
link_bench|link.startup_default_worst_s|50 objects to data transfer, default backlog, worst of 5 (s)|<=|0.3
server_link_bench|server_link.idle_percent|server idle, 5 connections, 10 s (% of one core)|<=|0.5
server_db_bench|server_db.load_ms|check + load + free of 65,435 points (ms CPU)|report|
server_db_bench|server_db.queue_take_ns|event queue + take, one thread (ns CPU per event)|report|
server_db_bench|server_db.contended_meps|4 producers + 1 consumer (million events/s)|report|
soak_bench|soak.missing|soak 20 s: updates missing, out of order or refused|==|0
soak_bench|soak.command_failures|soak 20 s: commands failed|==|0
soak_bench|soak.link_drops|soak 20 s: links dropped|==|0
soak_bench|soak.thread_growth|soak 20 s: threads grown from the baseline|==|0
soak_bench|soak.descriptor_growth|soak 20 s: descriptors grown from the baseline|==|0
stop_bench|stop.idle_ms|KalvorStop, outstation idle in data transfer, worst of 5 (ms)|<=|100
stop_bench|stop.idle_open_ms|KalvorStop, idle outstation that keeps its side open after the FIN, worst of 5 (ms)|<=|100
stop_bench|stop.no_stopdt_con_ms|KalvorStop, STOPDT act never confirmed, worst of 5 (ms)|<=|100
stop_bench|stop.flood_slow_callback_ms|KalvorStop, flood into a 1 ms update callback, 1 s in, worst of 3 (ms)|<=|100
stop_bench|stop.flood_slow_callback_short_ms|KalvorStop, same flood, 50 ms in, worst of 3 (ms)|<=|100
gui_clients_bench|gui_clients.add_50_ms|Tessivar: add 50 clients and show them, median wall (ms)|<|1000
gui_callbacks_bench|gui_callbacks.round_ms|Tessivar: a round of 50 x 500 updates, GUI CPU, median (ms)|<|500
gui_open_bench|gui_open.fifty_cpu_ms|Tessivar: open 50 clients x 500 rows, GUI CPU, median (ms)|<|1000
gui_open_bench|gui_open.one_cpu_ms|Tessivar: open 1 client x 65,535 rows, GUI CPU, median (ms)|<|2000
gui_open_bench|gui_open.delete_row_cpu_ms|Tessivar: Delete Row on 65,535 rows, GUI CPU, median (ms)|<|200
gui_open_bench|gui_open.saved_stall_ms|Tessivar: open 8 x 65,535 rows as saved, longest stall, median (ms)|<=|100
gui_open_bench|gui_open.saved_peak_mb|Tessivar: open 8 x 65,535 rows as saved, peak RSS, median (MB)|<|1024
gui_open_bench|gui_open.dialog_stall_ms|Tessivar: Open dialog on 200,000 files, longest stall, median (ms)|<=|100
gui_open_bench|gui_open.dialog_cancel_ms|Tessivar: Open dialog on 200,000 files, Cancel, median (ms)|<=|100
gui_open_bench|gui_open.largest_save_s|Tessivar: largest project (50 x 65,535 rows): Save (s)|report|
gui_open_bench|gui_open.largest_save_stall_ms|  the same: Save, longest stall (ms)|<=|100
gui_open_bench|gui_open.largest_open_s|  the same: Open of the saved file in its place (s)|report|
gui_open_bench|gui_open.largest_reopen_stall_ms|  the same: Open of the saved file in its place, longest stall (ms)|<=|100
gui_open_bench|gui_open.largest_peak_mb|  the same: peak RSS of the round trip (MB)|report|
gui_open_bench|gui_open.largest_same|  the same: the saved file is the file opened (1: yes)|==|1
gui_monitor_bench|monitor.stall_ms|Tessivar: 50 clients x 500 points at 1 Hz, longest stall (ms)|<|50
gui_monitor_bench|monitor.cell_lag_ms|Tessivar: 50 clients x 500 points at 1 Hz, worst cell lag (ms)|<|1000
gui_monitor_bench|monitor_burst.updates_per_s|Tessivar: one client generating its points, updates/s streamed|>=|150000
gui_monitor_bench|monitor_burst.stream_stall_ms|  the same: longest stall while streaming 30 s (ms)|<=|100
gui_monitor_bench|monitor_burst.interrogation_stall_ms|  the same: longest stall, interrogation of 65,535 points (ms)|<=|100
gui_monitor_bench|monitor_burst.empty_pane_samples|  the same: log or traffic pane seen without a line (samples)|==|0
gui_monitor_bench|monitor_burst.stale_cells|  the same: cells not showing their point's last value|==|0
gui_monitor_bench|monitor_burst.log_ends_with_last|  the same: log ends with the interrogation's last update (1: yes)|==|1
gui_memory_bench|memory.panes_added_mb|Tessivar: 50 clients, every traffic and log pane full: resident added to the start (MB)|<=|300
gui_memory_bench|memory.start_mb|  the same: resident at the start, panes empty (MB)|report|
gui_memory_bench|memory.full_mb|  the same: resident with every pane full (MB)|report|
gui_memory_bench|memory.end_mb|  the same: resident after 10 more minutes (MB)|report|
gui_memory_bench|memory.full_malloc_mb|  the same: malloc holds with every pane full (MB)|report|
gui_memory_bench|memory.end_malloc_mb|  the same: malloc holds after 10 more minutes (MB)|report|
gui_memory_bench|memory.full_to_end_percent|  the same: resident from full to the end (%)|<=|5
gui_memory_bench|memory.second_half_percent|  the same: resident over the second 5 minutes (%)|<=|0.5
gui_memory_bench|memory.last_10_min_percent|  the same: resident over the last 10 minutes (%)|report|
gui_memory_bench|memory.log_panes_mb|  the same: the 50 log panes' share, the update callback's short lines, emptied (MB)|report|
gui_memory_bench|memory.log_line_octets|  the same: resident a log line, emptied (octets)|report|
gui_memory_bench|memory.log_chars_per_line|  the same: characters a log line|report|
gui_memory_bench|memory.traffic_panes_mb|  the same: the 50 traffic panes' share, a frame's long line each, emptied (MB)|report|
gui_memory_bench|memory.traffic_line_octets|  the same: resident a traffic line, emptied (octets)|report|
gui_memory_bench|memory.traffic_chars_per_line|  the same: characters a traffic line|report|
gui_memory_bench|memory.full_panes|  the same: panes at their bound (of 100)|==|100
gui_memory_bench|memory.pane_copy_ms|  the same: a full pane's select all and copy, slower pane, median of 5 (ms)|report|
gui_memory_bench|memory.pane_save_ms|  the same: a full pane's Save, slower pane, median of 5 (ms)|report|
gui_memory_bench|memory.pane_repaint_ms|  the same: a full log pane's repaint, median of 5 (ms)|report|
gui_memory_bench|memory.pane_add_ms|  the same: 2,000 lines added to a full log pane, median of 5 (ms)|report|
EOF
)

echo
printf '%-20s | %-85s | %-9s | %-10s |\n' bench figure target measured
printf '%s\n' "$(printf -- '-%.0s' {1..137})"
misses=0
while IFS='|' read -r bench key what op target; do
    values=$(cat "$out/$bench".*.txt 2>/dev/null | sed -n "s/^figure: $key \(.*\)$/\1/p" | sort -g || true)
    if [ "$op" = "==" ]; then
        value=$(tail -n 1 <<<"$values")
    else
        value=$(awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }' <<<"$values")
    fi
    verdict=""
    if [ -z "$value" ]; then
        value="(none)"
        verdict="MISS"
    elif [ "$op" != "report" ]; then
        awk -v v="$value" -v t="$target" -v op="$op" 'BEGIN {
            ok = (op == "<=" && v <= t) || (op == "<" && v < t) || (op == ">=" && v >= t) || (op == "==" && v == t);
            exit ok ? 0 : 1 }' || verdict="MISS"
    fi
    [ -n "$verdict" ] && misses=$((misses + 1))
    shown_target="$op $target"
    [ "$op" = "report" ] && shown_target="(report)"
    printf '%-20s | %-85s | %-9s | %-10s | %s\n' "$bench" "$what" "$shown_target" "$value" "$verdict"
done <<<"$targets"
echo
if [ "$misses" -gt 0 ]; then
    echo "$misses figure(s) MISS their target"
    exit 1
fi
echo "every figure within its target"
