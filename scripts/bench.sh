#!/usr/bin/env bash
# Builds Kolonia in Release and runs its benchmarks. The benchmark program prints a table per case
# and ends with the ratios the model is held to ("ratio NAME VALUE"); the full results go to
# build/release/bench.json, from which scripts/plot_bench.py draws docs/tick.svg.
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=Tick). The 10^8-person cases
# (about 11 GB at their peak) run only with KOLONIA_BENCH_1E8=1 in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKOLONIA_BUILD_BENCH=ON -Wno-dev >/dev/null
cmake --build build/release -j"$(nproc)" --target kolonia_bench
build/release/bench/kolonia_bench --benchmark_out=build/release/bench.json --benchmark_out_format=json "$@"
# The replicates' speedup on all CPUs over one job, per CPU (bench/bench_ensemble.cpp).
python3 - build/release/bench.json <<'PY'
import json, sys
runs = {b["name"].split("/real_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred")}
one, every = runs.get("Ensemble/jobs:1"), runs.get("Ensemble/jobs:0")
if one and every:
    print("ratio ensemble_speedup_per_cpu %.3f" % (one["real_time"] / every["real_time"] / every["cpus"]))
PY
