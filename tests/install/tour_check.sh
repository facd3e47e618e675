#!/usr/bin/env bash
# The README's five-minute tour, pasted as a newcomer would: every shell block of the section runs,
# in order, in one shell, from a folder laid out like the Kolonia folder after ./run.sh (the
# programs in build/run/bin), and prints exactly the text block shown after it. The window's
# ./run.sh line is left out: install_run_sh and the window's own tests check it.
# Usage: tour_check.sh README KOLONIA KOLONIA_BATCH
set -euo pipefail
readme=${1:?usage: tour_check.sh README KOLONIA KOLONIA_BATCH}
kolonia=${2:?usage: tour_check.sh README KOLONIA KOLONIA_BATCH}
kolonia_batch=${3:?usage: tour_check.sh README KOLONIA KOLONIA_BATCH}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-tour.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

# The section's fenced blocks, one file each: NN.sh for a shell block, NN.text for the output
# shown right after it (with nothing but blank lines between).
awk -v dir="$scratch" '
    /^## / { inside = ($0 == "## Five minutes with Kolonia") }
    !inside { next }
    /^```/ && !fence {
        kind = substr($0, 4)
        if (kind == "sh") { ++n; file = sprintf("%s/%02d.sh", dir, n) }
        else if (kind == "text" && follows) file = sprintf("%s/%02d.text", dir, n)
        else file = ""
        fence = 1
        printf "" > (file == "" ? "/dev/null" : file)
        next
    }
    /^```/ && fence { fence = 0; follows = (kind == "sh"); next }
    fence { if (file != "") print > file; next }
    /[^ ]/ { follows = 0 }
' "$readme"
blocks=("$scratch"/*.sh)
[ ${#blocks[@]} -ge 3 ] || fail "the tour has ${#blocks[@]} shell blocks"

tree="$scratch/kolonia"
mkdir -p "$tree/build/run/bin"
ln -s "$kolonia" "$tree/build/run/bin/kolonia"
ln -s "$kolonia_batch" "$tree/build/run/bin/kolonia-batch"

# One shell for the whole tour, as in a terminal: a block's cd and exports hold for the next.
driver="$scratch/driver.sh"
{
    echo 'set -eo pipefail'
    # shellcheck disable=SC2016 # expanded by the driver, when it stops
    echo 'trap '\''echo "FAILED: the tour stopped in block $block" >&2'\'' ERR'
    for sh in "${blocks[@]}"; do
        grep -vE '^(xvfb-run )?\./run\.sh( |$)' "$sh" >"$sh.run" || true
        echo "block=$(basename "$sh" .sh)"
        echo "source '$sh.run' >'${sh%.sh}.out' 2>&1"
    done
} >"$driver"
(cd "$tree" && env -u DISPLAY -u WAYLAND_DISPLAY bash "$driver") || {
    for out in "$scratch"/*.out; do echo "== $(basename "$out")"; cat "$out"; done
    fail "the tour does not run"
}

for text in "$scratch"/*.text; do
    [ -e "$text" ] || continue
    out=${text%.text}.out
    diff -u "$text" "$out" >"$scratch/diff" || fail "block $(basename "$text" .text) prints otherwise than the README shows:"$'\n'"$(cat "$scratch/diff")"
done
echo "PASSED: the tour's ${#blocks[@]} blocks run and print what the README shows"
