#!/usr/bin/env bash
# Prints the instructions per step of the summation (brenx1 N ACC) for a fixnum, a bignum and a
# flonum accumulator, counted exactly by valgrind's callgrind on whole runs of sum_process:
# (instructions at N = 2*10^6 - instructions at N = 10^6) / 10^6, so start-up and the module body
# cancel out.
set -euo pipefail
dir=${1:-build/bench}
program="$dir/bench/sum_process"
low=1000000
high=2000000

# Instructions of one run of sum_process N ACC.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$1" "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

per_step() {
  local kind=$1 n_low=$2 n_high=$3 acc=$4
  local a b
  a=$(instructions "$n_low" "$acc")
  b=$(instructions "$n_high" "$acc")
  awk -v kind="$kind" -v acc="$acc" -v a="$a" -v b="$b" -v steps=$((high - low)) \
    'BEGIN { printf "%-7s acc = %-19s %8.1f instructions per step\n", kind, acc, (b - a) / steps }'
}

per_step fixnum "$low" "$high" 0
per_step bignum "$low" "$high" 2305843009213693951
per_step flonum "$low." "$high." 0.
