#!/usr/bin/env bash
# The README's five-minute tour, pasted as a newcomer would: every shell block of the section runs,
# in order, in one shell, and prints exactly the text block shown after it. It runs twice: in a
# Kolonia folder built as ./run.sh builds it (scripts/build-programs.sh, the programs and what
# they load in build/run/bin), and with the programs installed by cmake --install and found on
# PATH. Each time, a chart drawn under an English locale is in English, so the translations are
# where the programs look. The window's ./run.sh line is left out: install_run_sh and the
# window's own tests check it.
# Usage: tour_check.sh README SOURCE_DIR BUILD_DIR (BUILD_DIR: the build to install)
set -euo pipefail
usage="usage: tour_check.sh README SOURCE_DIR BUILD_DIR"
readme=${1:?$usage}
source_dir=${2:?$usage}
build=${3:?$usage}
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

# Runs the tour in folder TREE with PATH_HEAD before PATH; LAYOUT names the layout in messages.
run_tour() {
    local layout=$1 tree=$2 path_head=$3
    rm -f "$scratch"/*.out "$scratch"/*.sh.run
    # One shell for the whole tour, as in a terminal: a block's cd and exports hold for the next.
    local driver="$scratch/driver.sh"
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
    (cd "$tree" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$path_head:$PATH" bash "$driver") || {
        for out in "$scratch"/*.out; do echo "== $(basename "$out")"; cat "$out"; done
        fail "$layout: the tour does not run"
    }
    for text in "$scratch"/*.text; do
        [ -e "$text" ] || continue
        out=${text%.text}.out
        diff -u "$text" "$out" >"$scratch/diff" ||
            fail "$layout: block $(basename "$text" .text) prints otherwise than the README shows:"$'\n'"$(cat "$scratch/diff")"
    done
    # The translations, found where this layout keeps them.
    (cd "$tree" && printf 'birth\npyramid english.svg\n' | env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 \
        PATH="$path_head:$PATH" kolonia-batch) || fail "$layout: no chart under an English locale"
    grep -q '>Age pyramid: year 0, total 500<' "$tree/english.svg" ||
        fail "$layout: the chart under an English locale is not in English"
}

# As run.sh builds it, from the sources into a Kolonia folder of the tour's own.
tree="$scratch/kolonia"
mkdir -p "$tree"
KOLONIA_BUILD_JOBS=4 "$source_dir/scripts/build-programs.sh" "$tree/build/run" >"$scratch/build.log" 2>&1 || {
    cat "$scratch/build.log"
    fail "scripts/build-programs.sh failed"
}
run_tour "run.sh's build" "$tree" "$tree/build/run/bin"

# Installed, in a folder that holds no build.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
rm -rf "$tree"
mkdir -p "$tree"
run_tour "installed" "$tree" "$prefix/bin"
echo "PASSED: the tour's ${#blocks[@]} blocks run and print what the README shows, built by run.sh and installed"
