#!/usr/bin/env bash
# The recipe of docs/batch.md that spreads a replicate experiment over machines with GNU parallel,
# run here on this machine (the sshlogin ":" is the local one). Every run made so must give the
# same lines, pictures and records as the same run of --runs K, and the records joined by the
# recipe's loop must be byte for byte the combined record of --runs K.
# Usage: parallel_recipe.sh KOLONIA_BATCH
set -euo pipefail
tool=${1:?usage: parallel_recipe.sh KOLONIA_BATCH}
command -v parallel >/dev/null || { echo "parallel_recipe: GNU parallel is missing (scripts/deps.sh test)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/spread" "$work/here"
ln -s "$tool" "$work/bin/kolonia-batch"
export PATH="$work/bin:$PATH"
printf '%s\n' birth random-age war 'record years-{seed}.csv' 'tick 120' total 'picture p-{seed}.png' year \
    > "$work/spread/experiment.txt"
cp "$work/spread/experiment.txt" "$work/here/experiment.txt"
runs=6

cd "$work/spread"
# The recipe, with ":" for the hosts.
kolonia-batch --seed 2026 --seeds "$runs" > seeds.txt
parallel --will-cite -S : --basefile experiment.txt --return 'years-{}.csv' --return 'p-{}.png' --cleanup \
    --keep-order --tagstring '{#}' 'kolonia-batch --seed {} experiment.txt' :::: seeds.txt 2>/dev/null \
    | tr '\t' ' ' > out.txt
{
    echo run,seed,year,men,women,total,births,deaths
    n=0
    while read -r seed; do
        n=$((n + 1))
        tail -n +2 "years-$seed.csv" | sed "s/^/$n,$seed,/"
    done < seeds.txt
} > years.csv

cd "$work/here"
kolonia-batch --seed 2026 --runs "$runs" experiment.txt > out.txt
failed=0
check() { # what, then the two files
    if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAILED: $1 ($2 and $3 differ)"; failed=$((failed + 1)); fi
}
check "the runs' lines, in run order" out.txt ../spread/out.txt
[ "$(wc -l < out.txt)" -eq $((2 * runs)) ] || { echo "FAILED: $(wc -l < out.txt) lines"; failed=$((failed + 1)); }
while read -r seed; do
    check "run $seed's record" "years-$seed.csv" "../spread/years-$seed.csv"
    check "run $seed's picture" "p-$seed.png" "../spread/p-$seed.png"
done < ../spread/seeds.txt
sed 's/years-{seed}.csv/years.csv/' experiment.txt > combined.txt
kolonia-batch --seed 2026 --runs "$runs" combined.txt > /dev/null
check "the joined records and the combined record" years.csv ../spread/years.csv
[ "$failed" -eq 0 ]
