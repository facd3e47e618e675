#!/usr/bin/env bash
# Builds Kolonia in Release and runs its benchmarks. The benchmark program prints a table per case
# and ends with the ratios the model is held to ("ratio NAME VALUE"); the full results go to
# build/release/bench.json, from which scripts/plot_bench.py draws docs/tick.svg.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=Tick).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKOLONIA_BUILD_BENCH=ON -Wno-dev >/dev/null
cmake --build build/release -j"$(nproc)" --target kolonia_bench
build/release/bench/kolonia_bench --benchmark_out=build/release/bench.json --benchmark_out_format=json "$@"
