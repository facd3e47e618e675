#!/usr/bin/env bash
# Builds Kolonia's two programs in Release into BUILD_DIR/bin, with everything they load beside
# them (the chart module kolonia-charts.so, the translations), installing whatever Debian packages
# are missing. The programs and their man pages alone: neither the tests nor the benchmarks and
# what they need. run.sh builds so into build/run, and the README's tour is checked on this layout.
# Usage: scripts/build-programs.sh BUILD_DIR
set -euo pipefail
# (BUILD_DIR relative to the source folder.)
build=${1:?usage: scripts/build-programs.sh BUILD_DIR}
cd "$(dirname "$0")/.."
bin=$build/bin
[[ $bin == /* ]] || bin=$PWD/$bin
scripts/deps.sh build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOLONIA_BUILD_TESTS=OFF -DKOLONIA_BUILD_BENCH=OFF \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$bin" -Wno-dev >/dev/null
# KOLONIA_BUILD_JOBS: how many compilers at once, by default one per CPU.
cmake --build "$build" -j"${KOLONIA_BUILD_JOBS:-$(nproc)}"
