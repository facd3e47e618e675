#!/usr/bin/env bash
# Installs whatever is missing, builds Kolonia in Release and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build build/release -j"$(nproc)"
if [ ! -x build/release/kolonia ]; then
    echo "run.sh: the model is built, but the window is not there yet; nothing to start." >&2
    exit 1
fi
exec build/release/kolonia "$@"
