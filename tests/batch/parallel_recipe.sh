#!/usr/bin/env bash
# The recipe of docs/batch.md that spreads an experiment over machines with GNU parallel, run here
# on this machine (the sshlogin ":" is the local one): slices of the runs with --only, each in a
# folder of its own, and their combined records joined by --merge. The slices' lines in order, every
# run's own files and the merged record must be byte for byte those of the whole experiment.
# Usage: parallel_recipe.sh KOLONIA_BATCH
set -euo pipefail
tool=${1:?usage: parallel_recipe.sh KOLONIA_BATCH}
command -v parallel >/dev/null || { echo "parallel_recipe: GNU parallel is missing (scripts/deps.sh test)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/spread" "$work/here"
ln -s "$tool" "$work/bin/kolonia-batch"
export PATH="$work/bin:$PATH"
printf '%s\n' birth random-age war 'record years.csv' 'tick 120' total 'picture p-{run}.png' year \
    > "$work/spread/experiment.txt"
cp "$work/spread/experiment.txt" "$work/here/experiment.txt"
runs=10

cd "$work/spread"
# The recipe, with ":" for the hosts and uneven slices.
parallel --will-cite -S : --basefile experiment.txt --return 'part-{#}/years.csv' --cleanup \
    --keep-order 'mkdir -p part-{#} && cd part-{#} && kolonia-batch --seed 2026 --runs 10 --only {} ../experiment.txt' \
    ::: 1-3 4-4 5-9 10-10 > out.txt 2>/dev/null
kolonia-batch --merge --record years.csv part-*/years.csv

cd "$work/here"
kolonia-batch --seed 2026 --runs "$runs" experiment.txt > out.txt
failed=0
check() { # what, then the two files
    if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAILED: $1 ($2 and $3 differ)"; failed=$((failed + 1)); fi
}
check "the runs' lines, in run order" out.txt ../spread/out.txt
[ "$(wc -l < out.txt)" -eq $((2 * runs)) ] || { echo "FAILED: $(wc -l < out.txt) lines"; failed=$((failed + 1)); }
slice_of=(0 1 1 1 2 3 3 3 3 3 4)
for run in $(seq "$runs"); do
    check "run $run's picture" "p-$run.png" "../spread/part-${slice_of[$run]}/p-$run.png"
done
check "the merged records and the combined record" years.csv ../spread/years.csv
[ "$failed" -eq 0 ]
