#!/usr/bin/env bash
# Builds the colony file loader's libFuzzer target (the CMake option KOLONIA_BUILD_FUZZ) with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer, and fuzzes it.
# Usage: fuzz/run.sh SECONDS [WORKERS] (WORKERS at most 2, default 1). New inputs collect in
# fuzz/corpus-work, crashes in fuzz/artifacts; copy a crash into fuzz/regressions and the test
# suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [WORKERS]}
workers=${2:-1}
[ "$workers" -ge 1 ] && [ "$workers" -le 2 ] || { echo "WORKERS must be 1 or 2" >&2; exit 2; }
scripts/deps.sh fuzz

out=build/fuzz
mkdir -p fuzz/corpus-work fuzz/artifacts
cmake -S . -B "$out" -Wno-dev -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLONIA_LOAD_PIECE_BYTES=64 \
  -DKOLONIA_BUILD_FUZZ=ON -DKOLONIA_BUILD_UI=OFF -DKOLONIA_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target fuzz_load

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
args=(-max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048
      -dict=fuzz/kolon.dict -artifact_prefix=fuzz/artifacts/ -print_final_stats=1)
if [ "$workers" -gt 1 ]; then
  args+=(-fork="$workers")
fi
"$out/fuzz/fuzz_load" "${args[@]}" fuzz/corpus-work fuzz/corpus fuzz/regressions
