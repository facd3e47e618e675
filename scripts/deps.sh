#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kolonia need, and only those
# that are missing. Usage: scripts/deps.sh [build|test|package|bench|fuzz]... (default: build)
set -euo pipefail

# help2man writes the man pages from the programs' --help at build time; kolonia-batch writes its
# pictures with libpng; lrelease (qt6-l10n-tools) compiles the translations, by the CMake rules of
# Qt6LinguistTools (qt6-tools-dev).
build_pkgs=(g++ cmake make pkg-config qt6-base-dev qt6-svg-dev libgl-dev libpng-dev fonts-dejavu-core
  fonts-liberation2 help2man qt6-tools-dev qt6-l10n-tools)
# The .deb: dpkg-shlibdeps (dpkg-dev) finds its dependencies, cpack asks `file` which files are
# programs, lintian checks the result.
package_pkgs=(dpkg-dev file lintian)
# The tests also check the package, the man pages (man-db), the completion, the desktop entry,
# the docs' GNU parallel recipe for replicates and their Slurm recipe on a single-node cluster the
# test starts itself; the pcg32 streams are compared with the reference PCG library.
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool x11-utils imagemagick
  "${package_pkgs[@]}" man-db bash-completion desktop-file-utils
  parallel slurmctld slurmd slurm-client munge libpcg-cpp-dev)
bench_pkgs=(libbenchmark-dev python3)
fuzz_pkgs=(clang libclang-rt-dev)

want=()
[ $# -eq 0 ] && set -- build
for set_name in "$@"; do
  case "$set_name" in
    build) want+=("${build_pkgs[@]}") ;;
    test) want+=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
    package) want+=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
    bench) want+=("${build_pkgs[@]}" "${bench_pkgs[@]}") ;;
    fuzz) want+=("${build_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
    *) echo "deps.sh: unknown set '$set_name'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
