#!/usr/bin/env bash
# kolonia-batch and its chart module, in the build folder and installed: the program itself links
# no Qt and loads none for a script without charts; its charts come from kolonia-charts.so beside
# it (build folder) or in the install's module folder, wherever the install is moved; and a
# missing, damaged or foreign module fails the chart command with one line while the script goes on. A
# module in the current folder or along LD_LIBRARY_PATH is never taken.
# Usage: charts_module_check.sh BUILD_DIR KOLONIA_BATCH MODULE_DIR (MODULE_DIR below the prefix)
set -euo pipefail
build=${1:?usage: charts_module_check.sh BUILD_DIR KOLONIA_BATCH MODULE_DIR}
built_tool=${2:?usage: charts_module_check.sh BUILD_DIR KOLONIA_BATCH MODULE_DIR}
module_dir=${3:?usage: charts_module_check.sh BUILD_DIR KOLONIA_BATCH MODULE_DIR}
# The real path: the tool names its places as /proc/self/exe gives its own.
scratch=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kolonia-charts.XXXXXX")")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}
is_png() { [ "$(head -c 8 "$1" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]; }

# No Qt among the libraries the program names, nor among those they bring.
needed=$(readelf -d "$built_tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "readelf found no libraries in $built_tool"
! grep -q Qt <<<"$needed" || fail "kolonia-batch links Qt: $needed"
! ldd "$built_tool" | grep -q Qt || fail "kolonia-batch brings Qt: $(ldd "$built_tool")"

# The files the dynamic loader opens while the tool runs SCRIPT (in folder DIR), one a line.
loaded_files() {
    local dir=$1 script=$2
    rm -f "$scratch"/ld.*
    (cd "$dir" && printf "$script" | LD_DEBUG=files LD_DEBUG_OUTPUT="$scratch/ld" "$tool" >/dev/null)
    sed -n 's/.*file=\([^ ]*\) \[[0-9]*\];  *generating link map$/\1/p' "$scratch"/ld.*
}
tool=$built_tool
mkdir "$scratch/work"
files=$(loaded_files "$scratch/work" 'birth 2\nrandom-age\ntick 5\npicture p.png\nsave s.txt\nrecord r.csv\ntick\ntotal\n')
grep -q libpng <<<"$files" || fail "the loader's account shows no libpng: $files"
! grep -q Qt <<<"$files" || fail "a script without charts loaded Qt: $files"
files=$(loaded_files "$scratch/work" 'birth\npyramid c.png\n')
# The module is loaded from the copy in memory that was checked, which the loader names by its
# descriptor.
grep -q '^/proc/self/fd/[0-9]*$' <<<"$files" || fail "the pyramid loaded no chart module: $files"
grep -q libQt6Gui <<<"$files" || fail "the pyramid loaded no Qt Gui: $files"
is_png "$scratch/work/c.png" || fail "the build folder's pyramid is no PNG file"

# Installed, then moved elsewhere: the program finds its module from its own folder.
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
module="$scratch/installed/$module_dir/kolonia-charts.so"
[ -f "$module" ] || fail "no $module_dir/kolonia-charts.so installed"
[ "$(stat -c %a "$module")" = 644 ] || fail "the module is installed $(stat -c %a "$module")"
mv "$scratch/installed" "$scratch/moved"
tool="$scratch/moved/bin/kolonia-batch"
module="$scratch/moved/$module_dir/kolonia-charts.so"
(cd "$scratch/work" && printf 'birth\nchart c.svg\npyramid p.png\n' | "$tool") || fail "the installed tool drew no charts"
grep -q '<svg' "$scratch/work/c.svg" || fail "the installed tool's chart is no SVG file"
is_png "$scratch/work/p.png" || fail "the installed tool's pyramid is no PNG file"
(cd "$scratch/work" && "$tool" --runs 2 --fan f.png <<<'tick 3') || fail "the installed tool drew no fan"
is_png "$scratch/work/f.png" || fail "the installed tool's fan is no PNG file"

# RUN_OUT RUN_ERR RUN_STATUS: the tool's outputs and exit status on SCRIPT, with arguments.
run() {
    local script=$1
    shift
    set +e
    # A module that made the tool wait would end here, as a failure, not hang the test.
    RUN_OUT=$(cd "$scratch/work" && printf "$script" | timeout 60 "$tool" "$@" 2>"$scratch/err")
    RUN_STATUS=$?
    set -e
    RUN_ERR=$(cat "$scratch/err")
}
# The chart fails as a file command does: one line, status 1, the rest of the script still run.
expect_chart_failure() {
    local what=$1 reason=$2
    rm -f "$scratch/work/p.png"
    run 'birth\npyramid p.png\ntotal\n'
    [ "$RUN_STATUS" = 1 ] || fail "$what: pyramid ended with status $RUN_STATUS"
    [ "$RUN_OUT" = 500 ] || fail "$what: the script did not go on after the pyramid: $RUN_OUT"
    [ "$RUN_ERR" = "kolonia-batch: line 2: pyramid p.png: $reason" ] || fail "$what: pyramid said: $RUN_ERR"
    [ ! -e "$scratch/work/p.png" ] || fail "$what: a pyramid file was written"
    run 'tick\n' --runs 2 --fan f.png
    [ "$RUN_STATUS" = 1 ] || fail "$what: --fan ended with status $RUN_STATUS"
    [ "$RUN_ERR" = "kolonia-batch: --fan f.png: $reason" ] || fail "$what: --fan said: $RUN_ERR"
}

# Missing, with copies where a careless loader would look: the current folder and LD_LIBRARY_PATH.
cp "$module" "$scratch/module.so"
rm "$module"
cp "$scratch/module.so" "$scratch/work/kolonia-charts.so"
mkdir "$scratch/libs"
cp "$scratch/module.so" "$scratch/libs/kolonia-charts.so"
moved_module_dir=$(realpath -m "$scratch/moved/$module_dir")
missing="the chart module is missing: there is neither $scratch/moved/bin/kolonia-charts.so nor $moved_module_dir/kolonia-charts.so"
LD_LIBRARY_PATH="$scratch/libs" expect_chart_failure "module missing" "$missing"
rm "$scratch/work/kolonia-charts.so"

# Damaged or foreign: anything but the module this tool was built with is refused before it is
# loaded, with one line, in a single run and in every run of an ensemble: copies cut short (as an
# interrupted copy or install leaves them), one byte changed or added, a file that is no shared
# object, another shared object, a pipe (which must not make the tool wait), a folder.
damaged="the chart module $moved_module_dir/kolonia-charts.so is damaged or not this version's; reinstall Kolonia"
size=$(stat -c %s "$scratch/module.so")
libz=$(ldd "$built_tool" | sed -n 's/.*libz\.so[^ ]* => \([^ ]*\) .*/\1/p')
for damage in cut-1000 cut-5000 cut-39680 cut-50000 cut-last-byte byte-changed byte-added random libz fifo folder; do
    rm -rf "$module"
    case $damage in
    cut-last-byte) head -c $((size - 1)) "$scratch/module.so" >"$module" ;;
    cut-*) head -c "${damage#cut-}" "$scratch/module.so" >"$module" ;;
    byte-changed)
        cp "$scratch/module.so" "$module"
        printf '\x7f' | dd of="$module" bs=1 seek=$((size / 2)) conv=notrunc status=none
        cmp -s "$module" "$scratch/module.so" && printf '\x7e' | dd of="$module" bs=1 seek=$((size / 2)) conv=notrunc status=none
        ;;
    byte-added) { cat "$scratch/module.so"; printf '\n'; } >"$module" ;;
    random) head -c 100 /dev/urandom >"$module" ;;
    libz) cp "$libz" "$module" ;;
    fifo) mkfifo "$module" ;;
    folder) mkdir "$module" ;;
    esac
    expect_chart_failure "$damage" "$damaged"
    rm -f "$scratch/work"/p*.png
    run 'birth\npyramid p{run}.png\n' --runs 3
    expected=$(for r in 1 2 3; do echo "kolonia-batch: run $r: line 2: pyramid p{run}.png: $damaged"; done)
    [ "$RUN_STATUS" = 1 ] || fail "$damage: the ensemble ended with status $RUN_STATUS"
    [ "$RUN_ERR" = "$expected" ] || fail "$damage: the ensemble's runs said: $RUN_ERR"
done
rm -rf "$module"
cp "$scratch/module.so" "$module"
run 'birth\npyramid p.png\n'
[ "$RUN_STATUS" = 0 ] && [ -z "$RUN_ERR" ] && is_png "$scratch/work/p.png" || fail "the sound module put back drew nothing: $RUN_ERR"

echo "PASSED: kolonia-batch loads Qt only for charts, from its chart module beside it or installed"
