#!/usr/bin/env bash
# kolonia-batch's bash completion, installed: bash-completion finds and loads it by the command's
# name, and it completes the options and the files each place takes.
# Usage: completion_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: completion_check.sh BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-completion.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}
cmake --install "$build" --prefix "$prefix" >/dev/null

# A folder to complete file names in.
mkdir "$prefix/work" "$prefix/work/out"
touch "$prefix/work/"{colony.txt,fan.png,fan.svg,notes.csv}

# words of the command line (the last is being completed) | what completion offers, sorted
cases=(
    "kolonia-batch --ver|--version"
    "kolonia-batch --he|--help"
    "kolonia-batch -|--chart-font --chart-size --fan --generator --help --jobs --lang --merge --only --print-rates --record --runs --seed --seeds --version -V -h"
    "kolonia-batch --c|--chart-font --chart-size"
    "kolonia-batch --l|--lang"
    "kolonia-batch --lang |en ru"
    "kolonia-batch --lang e|en"
    "kolonia-batch --chart-size 16|1600x1200"
    "kolonia-batch --chart-font |"
    "kolonia-batch --s|--seed --seeds"
    "kolonia-batch --r|--record --runs"
    "kolonia-batch --g|--generator"
    "kolonia-batch --generator |colony pcg32"
    "kolonia-batch --generator p|pcg32"
    "kolonia-batch --only |"
    "kolonia-batch --merge --record |notes.csv out"
    "kolonia-batch --j|--jobs"
    "kolonia-batch --p|--print-rates"
    "kolonia-batch --seed |"
    "kolonia-batch --runs |"
    "kolonia-batch --jobs |"
    "kolonia-batch --seeds |"
    "kolonia-batch --fan |fan.png fan.svg out"
    "kolonia-batch --fan f|fan.png fan.svg"
    "kolonia-batch --runs 8 --fan fan.svg |colony.txt fan.png fan.svg notes.csv out"
    "kolonia-batch --seed 7 --r|--record --runs"
    "kolonia-batch |colony.txt fan.png fan.svg notes.csv out"
    "kolonia-batch col|colony.txt"
    "kolonia-batch -- -|"
    "kolonia-batch -- c|colony.txt"
    "kolonia-batch --help |"
    "kolonia-batch --version |"
)
# Each case in a fresh shell that has nothing but bash-completion and what it loads on demand from
# the prefix, as an interactive shell would.
for case in "${cases[@]}"; do
    line=${case%%|*}
    want=${case#*|}
    got=$(cd "$prefix/work" && PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" LINE="$line" bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion kolonia-batch || { echo "(not loaded)"; exit; }
        read -r -a COMP_WORDS <<<"$LINE"
        [[ $LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$LINE
        COMP_POINT=${#LINE}
        COMPREPLY=()
        function=$(complete -p kolonia-batch | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        "$function" kolonia-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -s -d " "')
    [ "$got" = "$want" ] || fail "\"$line\" completes to \"$got\", not \"$want\""
done
echo "PASSED: ${#cases[@]} completions"
