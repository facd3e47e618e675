#!/usr/bin/env bash
# Installs whatever is missing, builds, and runs every test suite through ctest twice: once in a
# Release build and once built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test

jobs=$(nproc)
run_suite() {
    local dir=$1
    shift
    echo "== $dir"
    cmake -S . -B "$dir" -Wno-dev "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900)
}

# The Release build also compiles the benchmarks, so that they keep building; they run only in
# scripts/bench.sh.
run_suite build/release -DCMAKE_BUILD_TYPE=Release -DKOLONIA_BUILD_BENCH=ON

# Any sanitizer report fails its test: UBSan aborts at the first finding, ASan on errors and leaks.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLONIA_SANITIZE=ON
