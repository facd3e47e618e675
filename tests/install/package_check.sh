#!/usr/bin/env bash
# Makes the Debian package of this build with scripts/package.sh (lintian passing), checks what
# it holds and what it depends on, unpacks it into a scratch root with dpkg -x and runs the
# programs from there. Usage: package_check.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=${1:?usage: package_check.sh SOURCE_DIR BUILD_DIR VERSION}
build=${2:?usage: package_check.sh SOURCE_DIR BUILD_DIR VERSION}
version=${3:?usage: package_check.sh SOURCE_DIR BUILD_DIR VERSION}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

package=$("$source_dir/scripts/package.sh" "$build" "$scratch/out" | tail -n 1)
arch=$(dpkg --print-architecture)
[ "$(basename "$package")" = "kolonia_${version}_${arch}.deb" ] || fail "package named $package"

field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = kolonia ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
# dpkg-shlibdeps found the libraries the programs link with.
for library in libc6 libstdc++6 libpng16-16 libqt6widgets6 libqt6svg6; do
    field Depends | grep -q "\b$library (>= " || fail "Depends lacks $library: $(field Depends)"
done

[ "$(field Recommends)" = "fonts-liberation2, fonts-dejavu-core" ] || fail "Recommends: $(field Recommends)"

# Exactly these files, and each folder rwxr-xr-x, each file rw-r--r-- or, for programs, rwxr-xr-x,
# owned by root.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected=$(cat <<LIST
-rwxr-xr-x root/root ./usr/bin/kolonia
-rw-r--r-- root/root ./usr/lib/$multiarch/kolonia/kolonia-charts.so
-rwxr-xr-x root/root ./usr/bin/kolonia-batch
-rw-r--r-- root/root ./usr/share/applications/kolonia.desktop
-rw-r--r-- root/root ./usr/share/bash-completion/completions/kolonia-batch
-rw-r--r-- root/root ./usr/share/doc/kolonia/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kolonia/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/kolonia.svg
-rw-r--r-- root/root ./usr/share/kolonia/translations/kolonia_en.qm
-rw-r--r-- root/root ./usr/share/man/man1/kolonia-batch.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/kolonia.1.gz
LIST
)
expected=$(LC_ALL=C sort <<<"$expected")
contents=$(dpkg-deb --contents "$package")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$contents" | LC_ALL=C sort)
[ "$files" = "$expected" ] || fail "the package holds:"$'\n'"$files"
odd_folders=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$contents")
[ -z "$odd_folders" ] || fail "folders: $odd_folders"

root="$scratch/root"
dpkg -x "$package" "$root"
cmp -s "$source_dir/LICENSE" "$root/usr/share/doc/kolonia/copyright" || fail "the copyright file is not LICENSE"
grep -qx 'Exec=/usr/bin/kolonia' "$root/usr/share/applications/kolonia.desktop" ||
    fail "the desktop entry runs $(grep Exec= "$root/usr/share/applications/kolonia.desktop")"

# The programs from the unpacked tree; the window's --version needs no display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kolonia-batch" --version) || fail "kolonia-batch --version failed"
[ "$out" = "kolonia-batch $version" ] || fail "kolonia-batch --version says \"$out\""
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kolonia" --version) || fail "kolonia --version failed"
[ "$out" = "kolonia $version" ] || fail "kolonia --version says \"$out\""
out=$(cd "$scratch" && printf 'birth\nmen\nwomen\ntotal\n' | "$root/usr/bin/kolonia-batch")
[ "$(sed -n 3p <<<"$out")" = 500 ] || fail "the unpacked kolonia-batch counted: $out"
# Its charts come from the package's chart module.
(cd "$scratch" && printf 'birth\npyramid p.png\n' | env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kolonia-batch") ||
    fail "the unpacked kolonia-batch drew no pyramid"
[ "$(head -c 8 "$scratch/p.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "the pyramid is no PNG file"
echo "PASSED: $(basename "$package") holds both programs, the chart module, man pages, completion, icon, entry and license"
