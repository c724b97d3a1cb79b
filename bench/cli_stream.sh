#!/usr/bin/env bash
# dqx stream to a CSV file at dqx-sim's top rate (100 000 samples a second):
# one channel at 100 000 scans/s and eight at 12 500, for SECONDS each
# (default 10). Prints dqx's own summary (scans, achieved rate, skipped scans)
# and the CSV's size. Run from the repository after scripts/bench (or any
# build with dqx and dqx-sim): bench/cli_stream.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
seconds=${2:-10}
sim="$build/tools/dqx-sim/dqx-sim"
dqx="$build/tools/dqx/dqx"
work=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; rm -rf "$work"' EXIT
taskset -c 0 "$sim" --type K5 --port 0 --stream-port 0 --udp-ethernet-port -1 --udp-wifi-port -1 \
    --quiet --lifetime 300 > "$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 1 100); do grep -q 'dqx-sim: ready' "$work/sim.log" && break; sleep 0.1; done
port=$(sed -n 's/.*device 0: modbus-tcp 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sim.log" | head -n1)
stream=$(sed -n 's/.*device 0: stream-tcp 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sim.log" | head -n1)
run() {
    local channels=$1 rate=$2
    TIMEFORMAT='   dqx CPU: %U s user, %S s system, %R s wall'
    time taskset -c 1 "$dqx" stream "127.0.0.1:$port" --stream-port "$stream" --channels "$channels" \
        --rate "$rate" --seconds "$seconds" --csv "$work/out.csv"
    echo "   CSV: $(($(wc -l < "$work/out.csv") - 1)) rows, $(du -h "$work/out.csv" | cut -f1)"
}
echo "dqx stream to CSV, dqx-sim on core 0, dqx on core 1, $seconds s a run"
run AIN0 100000
run AIN0,AIN1,AIN2,AIN3,AIN4,AIN5,AIN6,AIN7 12500
