#!/usr/bin/env bash
# Classic programs through `corvend luau` and through plain `luajit`, side by side.
# usage: [TIME_LIMIT=SECONDS] bench/luau_vs_luajit.sh [path/to/corvend] [runs]
# With TIME_LIMIT set, corvend runs with --time-limit (as every Game script does).
# Prints the best of `runs` wall-clock times for each (the two run in turns, on one CPU),
# the ratio and the speed suite's geomean; fails when that geomean is above the goal (1.15)
# or when the two disagree on a program's output. A program over the goal is marked.
set -euo pipefail
cd "$(dirname "$0")"
corvend="${1:-../build/release/bin/corvend}"
runs="${2:-5}"
goal=1.15
command -v luajit >/dev/null || { echo "luajit not found (Debian package luajit2)"; exit 1; }
[ -x "$corvend" ] || { echo "no corvend at $corvend (build the release preset)"; exit 1; }

# Both programs run on one CPU: the cores of a virtual machine can differ in speed by half
# from one another and from minute to minute, which a ratio of two programs left to the
# scheduler would measure instead. BENCH_CPU picks it (default: the first one allowed).
cpu="${BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')}"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Best wall time in seconds of each of two commands over $runs runs, taken in turns so that
# a machine that slows down or speeds up meanwhile weighs on both alike; each one's output
# of its last run in $tmp/out1 and $tmp/out2. Usage: race "cmd1 args" "cmd2 args".
race() {
  local min1="" min2="" t0 t1 dt
  for _ in $(seq "$runs"); do
    for k in 1 2; do
      local cmd; if [ $k = 1 ]; then cmd=$1; else cmd=$2; fi
      t0=$(date +%s.%N)
      taskset -c "$cpu" $cmd > "$tmp/out$k"
      t1=$(date +%s.%N)
      dt=$(echo "$t1 - $t0" | bc -l)
      if [ $k = 1 ]; then
        if [ -z "$min1" ] || (( $(echo "$dt < $min1" | bc -l) )); then min1=$dt; fi
      else
        if [ -z "$min2" ] || (( $(echo "$dt < $min2" | bc -l) )); then min2=$dt; fi
      fi
    done
  done
  echo "$min1 $min2"
}

status=0
suite_log="" suite_n=0
printf '%-22s %10s %10s %8s\n' program corvend luajit ratio
for prog in luau/*.lua; do
  read -r tc tj < <(race "$corvend luau ${TIME_LIMIT:+--time-limit=$TIME_LIMIT} $prog" "luajit $prog")
  oc=$(cat "$tmp/out1"); oj=$(cat "$tmp/out2")
  ratio=$(echo "$tc / $tj" | bc -l)
  verdict=""
  if [ "$oc" != "$oj" ]; then verdict="OUTPUT DIFFERS"; status=1;
  elif (( $(echo "$ratio > $goal" | bc -l) )); then verdict="over $goal"; fi
  printf '%-22s %9.3fs %9.3fs %8.3f %s\n' "$(basename "$prog")" "$tc" "$tj" "$ratio" "$verdict"
  case "$(basename "$prog")" in
    coroutine_sieve.lua|fannkuch.lua|matrix_norm.lua|nbody.lua) suite_log="$suite_log + l($ratio)"; suite_n=$((suite_n + 1)) ;;
  esac
done
# The speed suite's figure: n-body, spectral-norm (matrix_norm), fannkuch and the sieve.
geomean=$(echo "e((0 $suite_log) / $suite_n)" | bc -l)
verdict=""
if (( $(echo "$geomean > $goal" | bc -l) )); then verdict="over $goal"; status=1; fi
printf '%-22s %30.3f %s\n' "suite geomean" "$geomean" "$verdict"
exit $status
