#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that everything lands where the system
# looks for it: the programs, their man pages, kolonia-batch's completion, the icon in the hicolor
# theme, the desktop entry naming the installed program and the icon, and the license as Debian's
# copyright file. Usage: install_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=${1:?usage: install_check.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: install_check.sh SOURCE_DIR BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in kolonia kolonia-batch; do
    [ -x "$prefix/bin/$program" ] || fail "no program bin/$program"
done
for file in share/man/man1/kolonia.1.gz share/man/man1/kolonia-batch.1.gz \
    share/bash-completion/completions/kolonia-batch share/icons/hicolor/scalable/apps/kolonia.svg \
    share/applications/kolonia.desktop share/doc/kolonia/copyright share/doc/kolonia/changelog.gz \
    share/kolonia/translations/kolonia_en.qm; do
    [ -f "$prefix/$file" ] || fail "no $file"
done
cmp -s "$source_dir/LICENSE" "$prefix/share/doc/kolonia/copyright" || fail "the copyright file is not LICENSE"
file -b "$prefix/share/icons/hicolor/scalable/apps/kolonia.svg" | grep -q '^SVG' || fail "the icon is no SVG"

entry="$prefix/share/applications/kolonia.desktop"
for line in '[Desktop Entry]' Type=Application "Exec=$prefix/bin/kolonia" Name=Kolonia Icon=kolonia; do
    grep -qxF "$line" "$entry" || fail "desktop entry without $line: $(cat "$entry")"
done
# Errors, warnings and hints alike: the entry is to pass without a word.
findings=$(desktop-file-validate "$entry" 2>&1) || true
[ -z "$findings" ] || fail "desktop-file-validate: $findings"

echo "PASSED: the programs, man pages, completion, icon, desktop entry and license install under $prefix"
