#!/usr/bin/env bash
# run.sh asks for a display before it installs or builds anything, says how to get one, and with
# a display builds both programs into one folder and opens the window. run.sh and its build script
# run here from a copy of the tree whose deps.sh, cmake and programs only note that they were
# called.
# Usage: run_check.sh SOURCE_DIR
set -euo pipefail
source_dir=${1:?usage: run_check.sh SOURCE_DIR}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

tree="$scratch/tree"
mkdir -p "$tree/scripts" "$scratch/bin"
cp "$source_dir/run.sh" "$tree/"
cp "$source_dir/scripts/build-programs.sh" "$tree/scripts/"
log="$scratch/calls"
cat >"$tree/scripts/deps.sh" <<FAKE
#!/usr/bin/env bash
echo "deps \$*" >>"$log"
FAKE
# cmake --build makes the two programs, which note their arguments when started.
cat >"$scratch/bin/cmake" <<FAKE
#!/usr/bin/env bash
echo "cmake \$*" >>"$log"
if [ "\$1" = --build ]; then
    mkdir -p "$tree/build/run/bin"
    for program in kolonia kolonia-batch; do
        printf '#!/usr/bin/env bash\necho "%s \$*" >>"$log"\n' "\$program" >"$tree/build/run/bin/\$program"
        chmod +x "$tree/build/run/bin/\$program"
    done
fi
FAKE
chmod +x "$tree/scripts/deps.sh" "$scratch/bin/cmake"

# display variables | exit status | calls, in order
cases=(
    "|1|"
    "DISPLAY=|1|"
    "WAYLAND_DISPLAY=|1|"
    "DISPLAY=:7|0|deps build;cmake -S . -B build/run *;cmake --build build/run *;kolonia --flag"
    "WAYLAND_DISPLAY=wayland-0|0|deps build;cmake -S . -B build/run *;cmake --build build/run *;kolonia --flag"
)
for case in "${cases[@]}"; do
    IFS='|' read -r display want_status want_calls <<<"$case"
    rm -rf "$log" "$tree/build"
    touch "$log"
    status=0
    variables=()
    [ -z "$display" ] || variables=("$display")
    (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY "${variables[@]}" PATH="$scratch/bin:$PATH" \
        "$tree/run.sh" --flag) >"$scratch/out" 2>&1 || status=$?
    [ "$status" = "$want_status" ] || fail "[$display] exit status $status, not $want_status: $(cat "$scratch/out")"
    calls=$(paste -s -d ';' "$log")
    # shellcheck disable=SC2053 # the expected calls are a pattern
    [[ $calls == $want_calls ]] || fail "[$display] ran \"$calls\", not \"$want_calls\""
    if [ "$want_status" = 1 ]; then
        grep -qF 'xvfb-run ./run.sh' "$scratch/out" || fail "[$display] no advice: $(cat "$scratch/out")"
    fi
done
# Both programs in the folder the README puts on PATH, made from the one configured build.
grep -q -- "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=$tree/build/run/bin" "$log" || fail "programs not in build/run/bin: $(cat "$log")"
build_call=$(grep -- '^cmake --build' "$log")
[[ $build_call != *--target* || $build_call == *kolonia-batch* ]] || fail "the build leaves out kolonia-batch: $build_call"
echo "PASSED: run.sh asks for a display first and builds both programs"
