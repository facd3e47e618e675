#!/usr/bin/env bash
# Installs whatever is missing, builds the Kolonia program in Release and opens its window.
# "Писать" and "Читать" use kolon.txt in the folder run.sh is started from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(
    cd "$here"
    scripts/deps.sh build
    # The program alone: neither the tests nor the benchmarks and what they need.
    cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DKOLONIA_BUILD_TESTS=OFF -DKOLONIA_BUILD_BENCH=OFF \
        -Wno-dev >/dev/null
    cmake --build build/run --target kolonia -j"$(nproc)"
)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    exit 1
fi
exec "$here/build/run/kolonia" "$@"
