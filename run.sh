#!/usr/bin/env bash
# Installs whatever is missing, builds Kolonia in Release and opens its window. "Писать" and
# "Читать" use kolon.txt in the folder run.sh is started from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build build/release -j"$(nproc)"
cd "$OLDPWD"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    exit 1
fi
exec "$here/build/release/kolonia" "$@"
