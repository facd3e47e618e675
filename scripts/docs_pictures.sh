#!/usr/bin/env bash
# Makes the pictures in docs/ that show the charts: the age pyramid, the population chart and an
# ensemble's fan drawn by kolonia-batch, and a screenshot of the window beside its overview taken
# in Xvfb. Usage: scripts/docs_pictures.sh [BUILD] (default build/release, built first).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
scripts/deps.sh test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$build" -j"$(nproc)" --target kolonia kolonia-batch
batch=$build/batch/kolonia-batch

# 2000 newborns with random ages, 60 years, a war, 90 years more.
"$batch" <<'SCRIPT'
birth 4
random-age
tick 60
war
tick 90
pyramid docs/pyramid.png
chart docs/population.png
SCRIPT
# 50 runs of 1000 persons over 100 years.
printf 'birth 2\nrandom-age\ntick 100\n' | "$batch" --runs 50 --fan docs/fan.png
bash tests/ui/x11_overview.sh "$build/kolonia" docs/overview.png 30
