#!/usr/bin/env bash
# The coordination between processes, timed with the tests' peer program
# (simulated USB devices, real gRPC on loopback):
#   1. hand-over: one process holds a K5 in the yielding open mode, another
#      opens it; the asker's open is timed (busy open, request, release, open
#      again, initialisation), alternating with an open of a free device;
#   2. heartbeat cost: three processes coordinate for a while, and each one's
#      processor time is set against a process that only sleeps as long.
# usage: bench/coordination.sh [build dir (default build/release)] [rounds (20)] [seconds (60)]
# The peers use heartbeat port 50979 on 127.0.0.1 and claim files in a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-20}
seconds=${3:-60}
peer=$build/tests/dqx_coordination_peer
[ -x "$peer" ] || { echo "no $peer: build the tests first (scripts/test)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
common=(set:DQX_RPC_HEARTBEAT_PORT=50979 set:DQX_DEBUG_LOG_MODE=1)

median_p99() {  # reads numbers, prints "median p99"
    sort -n | awk '{v[NR]=$1} END {m=v[int((NR+1)/2)]; p=v[int(NR*0.99+0.999)]; print m, p}'
}

: > "$work/handover" && : > "$work/free"
for ((i = 0; i < rounds; i++)); do
    d="$work/r$i" && mkdir "$d"
    serial=$((470100000 + i))
    # The free open first, then the hand-over, round by round.
    "$peer" "${common[@]}" "attach:$serial" "share:$d" coordinate openall |
        awk '/^elapsed/ {print $2}' >> "$work/free"
    "$peer" "${common[@]}" "attach:$serial" "share:$d" coordinate open mode:3 "touch:$d/held" \
        "wait:$d/asked" > "$d/holder" 2>&1 &
    holder=$!
    for ((t = 0; t < 200; t++)); do [ -e "$d/held" ] && break; sleep 0.05; done
    "$peer" "${common[@]}" "attach:$serial" "share:$d" coordinate openall "touch:$d/asked" > "$d/asker"
    wait "$holder"
    grep -q '^openall 1 0' "$d/asker" || { echo "round $i: not handed over"; cat "$d/asker"; exit 1; }
    awk '/^elapsed/ {print $2}' "$d/asker" >> "$work/handover"
done
read -r hm hp < <(median_p99 < "$work/handover")
read -r fm fp < <(median_p99 < "$work/free")
awk -v hm="$hm" -v hp="$hp" -v fm="$fm" -v fp="$fp" -v n="$rounds" 'BEGIN {
    printf "hand-over open: median %.2f ms, p99 %.2f ms over %d rounds\n", hm / 1000, hp / 1000, n
    printf "free open:      median %.2f ms, p99 %.2f ms\n", fm / 1000, fp / 1000
    printf "ratio of medians: %.2f\n", hm / fm }'

d="$work/heartbeat" && mkdir "$d"
ms=$((seconds * 1000))
# Processor time over the sleep alone, after the start-up: first and last "cpu" lines.
for name in a b c; do
    "$peer" "${common[@]}" coordinate anchor cpu "sleep:$ms" cpu > "$d/$name" 2>&1 &
    sleep 0.3
done
"$peer" "${common[@]}" cpu "sleep:$ms" cpu > "$d/idle" 2>&1 &
wait
spent() { awk '/^cpu/ {v[++n] = $2} END {print v[n] - v[1]}' "$1"; }
idle=$(spent "$d/idle")
for name in a b c; do
    role=$(awk '/^anchor/ {print ($2 == 1 ? "anchor" : "other")}' "$d/$name")
    awk -v r="$role" -v c="$(spent "$d/$name")" -v i="$idle" -v s="$seconds" \
        'BEGIN {printf "heartbeat cost, %-6s: %.0f µs processor time per second (%.3f %% of a core)\n", r, (c - i) / s, (c - i) / s / 10000}'
done
