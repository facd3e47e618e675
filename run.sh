#!/usr/bin/env bash
# Builds Kolonia's two programs in Release into build/run/bin, installing whatever Debian packages
# are missing, and opens the window: kolonia is the window, kolonia-batch runs the window's
# commands from a script. "Писать" and "Читать" use kolon.txt in the folder run.sh is started from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Asked before anything else, so that a machine without a display says so at once, not after the
# build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'TEXT'
run.sh: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Without a screen (over ssh, in a container), start it in a virtual X server, which Debian's
package xvfb has (sudo apt-get install xvfb); Ctrl-C then ends the window:
    xvfb-run ./run.sh
Over ssh from a desktop, "ssh -X" brings the window to your screen.
TEXT
    exit 1
fi

# Both programs land in one folder, to put on PATH, with what they load beside them.
"$here/scripts/build-programs.sh" build/run
echo "run.sh: kolonia and kolonia-batch are in $here/build/run/bin" >&2
exec "$here/build/run/bin/kolonia" "$@"
