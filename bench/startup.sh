#!/usr/bin/env bash
# Start-up times of the whole demo flow, from `corvend demo`'s own measurements.
# usage: bench/startup.sh [path/to/corvend] [runs]
# Each run reports: allocation to ready (the allocation pushed to the game server's watch
# until it reports its starting scene running), and a client's connect (its "connecting"
# line) to the game scene's first frame, cold (first join: downloads and script transfer)
# and warm (second join from the caches).
# Prints the medians over `runs` runs and the cold/warm ratio; fails when a run fails or a
# median is above its goal (2 s, 1.5 s cold, 0.5 s warm).
set -euo pipefail
cd "$(dirname "$0")"
corvend="${1:-../build/release/bin/corvend}"
runs="${2:-10}"
[ -x "$corvend" ] || { echo "no corvend at $corvend (build the release preset)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for i in $(seq "$runs"); do
  if ! "$corvend" demo > "$tmp/out" 2> "$tmp/err"; then
    echo "run $i failed:"
    cat "$tmp/out" "$tmp/err"
    exit 1
  fi
  # "... timings: allocation to ready A s, connect to first game frame C s cold, W s warm"
  line=$(grep -o 'timings: allocation to ready [0-9.]* s, connect to first game frame [0-9.]* s cold, [0-9.]* s warm' "$tmp/out") ||
    { echo "run $i printed no timings:"; cat "$tmp/out"; exit 1; }
  set -- $(echo "$line" | grep -o '[0-9][0-9.]*')
  echo "$1" >> "$tmp/ready"
  echo "$2" >> "$tmp/cold"
  echo "$3" >> "$tmp/warm"
  echo "run $i: allocation to ready $1 s, first game frame $2 s cold, $3 s warm"
done

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ready=$(median "$tmp/ready")
cold=$(median "$tmp/cold")
warm=$(median "$tmp/warm")
ratio=$(awk -v c="$cold" -v w="$warm" 'BEGIN { if (w > 0) printf "%.2f", c / w; else print "inf" }')
echo "medians over $runs runs: allocation to ready $ready s (goal 2), first game frame $cold s cold (goal 1.5), $warm s warm (goal 0.5); cold/warm $ratio"

status=0
check() {  # name value goal
  if awk -v v="$2" -v g="$3" 'BEGIN { exit !(v > g) }'; then
    echo "over the goal: $1 $2 s > $3 s"
    status=1
  fi
}
check "allocation to ready" "$ready" 2
check "cold join" "$cold" 1.5
check "warm join" "$warm" 0.5
exit $status
