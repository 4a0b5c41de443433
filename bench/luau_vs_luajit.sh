#!/usr/bin/env bash
# Classic programs through `corvend luau` and through plain `luajit`, side by side.
# usage: [TIME_LIMIT=SECONDS] bench/luau_vs_luajit.sh [path/to/corvend] [runs]
# With TIME_LIMIT set, corvend runs with --time-limit (as every Game script does).
# Prints the best of `runs` wall-clock times for each and the ratio; fails when a ratio is
# above the goal (1.15) or when the two disagree on a program's output.
set -euo pipefail
cd "$(dirname "$0")"
corvend="${1:-../build/release/bin/corvend}"
runs="${2:-5}"
goal=1.15
command -v luajit >/dev/null || { echo "luajit not found (Debian package luajit2)"; exit 1; }
[ -x "$corvend" ] || { echo "no corvend at $corvend (build the release preset)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

best() {  # best wall time in seconds of "$@" over $runs runs; output of the last run in $tmp/out
  local min=""
  for _ in $(seq "$runs"); do
    local t0 t1 dt
    t0=$(date +%s.%N)
    "$@" > "$tmp/out"
    t1=$(date +%s.%N)
    dt=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$min" ] || (( $(echo "$dt < $min" | bc -l) )); then min=$dt; fi
  done
  echo "$min"
}

status=0
printf '%-22s %10s %10s %8s\n' program corvend luajit ratio
for prog in luau/*.lua; do
  tc=$(best "$corvend" luau ${TIME_LIMIT:+--time-limit="$TIME_LIMIT"} "$prog"); oc=$(cat "$tmp/out")
  tj=$(best luajit "$prog"); oj=$(cat "$tmp/out")
  ratio=$(echo "$tc / $tj" | bc -l)
  verdict=""
  if [ "$oc" != "$oj" ]; then verdict="OUTPUT DIFFERS"; status=1;
  elif (( $(echo "$ratio > $goal" | bc -l) )); then verdict="over $goal"; status=1; fi
  printf '%-22s %9.3fs %9.3fs %8.3f %s\n' "$(basename "$prog")" "$tc" "$tj" "$ratio" "$verdict"
done
exit $status
