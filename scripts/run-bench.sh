#!/usr/bin/env bash
# Runs the benchmarks of a build folder and prints their figures.
set -euo pipefail
dir=${1:-build/bench}
echo "machine: $(nproc) cores" >&2
"$dir/bench/loops_bench" --benchmark_counters_tabular=true
"$dir/bench/startup_bench" --benchmark_counters_tabular=true
