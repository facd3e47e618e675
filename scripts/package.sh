#!/usr/bin/env bash
# Makes Kolonia's Debian package, kolonia_<version>_<arch>.deb: both programs, their man pages,
# the bash completion, the icon, the desktop entry and the license, its dependencies found by
# dpkg-shlibdeps; then lintian checks it and fails on any error.
#
# Usage: scripts/package.sh [BUILD_DIR [OUT_DIR]]
#   Without BUILD_DIR: installs what is missing, builds the programs in Release in build/package
#   with Debian's hardening flags, and leaves the package there. With BUILD_DIR: packages that
#   build folder as it is built (the tests do this). OUT_DIR defaults to the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -eq 0 ]; then
    build="$here/build/package"
    "$here/scripts/deps.sh" package
    # The flags Debian builds its own packages with: hardening (stack protector, fortified
    # functions, read-only relocations, immediate binding).
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
    LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
    export CXXFLAGS LDFLAGS
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOLONIA_BUILD_TESTS=OFF \
        -DKOLONIA_BUILD_BENCH=OFF -Wno-dev >/dev/null
    cmake --build "$build" -j"$(nproc)"
else
    build=$(cd "$1" && pwd)
fi
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The package's folders are rwxr-xr-x and its files rw-r--r-- whatever the caller's umask.
umask 022
staging="$out/_CPack_Packages"
rm -rf "$staging"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; exit 1; }
rm -rf "$staging"
package=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$out/cpack.log")
[ -f "$package" ] || { cat "$out/cpack.log" >&2; echo "package.sh: cpack made no package" >&2; exit 1; }

if command -v lintian >/dev/null; then
    # lintian says it would rather not run as root; that is advice, not a finding.
    lintian --fail-on error "$package" 2> >(grep -v 'running with root privileges' >&2)
else
    echo "package.sh: lintian is not installed (scripts/deps.sh package); the package is unchecked" >&2
fi
echo "$package"
