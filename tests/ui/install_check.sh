#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the program and its desktop entry land
# where desktops look for them, the entry naming the installed program. Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_check.sh BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/kolonia.desktop"
[ -x "$prefix/bin/kolonia" ] || { echo "FAILED: no $prefix/bin/kolonia"; exit 1; }
[ -f "$entry" ] || { echo "FAILED: no desktop entry"; exit 1; }
grep -qx '\[Desktop Entry\]' "$entry" && grep -qx 'Type=Application' "$entry" &&
    grep -qx "Exec=$prefix/bin/kolonia" "$entry" && grep -qx 'Name=Kolonia' "$entry" ||
    { echo "FAILED: desktop entry:"; cat "$entry"; exit 1; }
echo "PASSED: kolonia and its desktop entry install under $prefix"
