#!/usr/bin/env bash
# What the window program says before it opens its window: its command line (--help and
# --version answered, anything else refused with the usage, status 2) and a missing display (one
# line that names the way out, status 1, and no word from Qt, which has not started). On a
# platform that needs no display the window opens and runs until it is ended.
# Usage: program_start.sh KOLONIA
set -uo pipefail
program=$(realpath "${1:?usage: program_start.sh KOLONIA}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-start.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# Runs the program with every display setting cleared, then the settings and arguments given
# (VAR=value... [--] args...); STATUS, OUT and ERR are what it did. A program still running after
# LIFE seconds (default 20) is ended with SIGTERM, which ends the window as closing it does, and
# its STATUS is "ran".
run() {
    local settings=() status
    while [ $# -gt 0 ] && [[ "$1" == *=* ]]; do
        settings+=("$1")
        shift
    done
    [ "${1:-}" = -- ] && shift
    (cd "$scratch" && exec timeout -s TERM "${LIFE:-20}" env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET \
        -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "${settings[@]}" "$program" "$@" >"$scratch/out" 2>"$scratch/err")
    status=$?
    [ "$status" = 124 ] && status=ran
    STATUS=$status
    OUT=$(cat "$scratch/out")
    ERR=$(cat "$scratch/err")
}

way_out="; start it on a desktop, or in a virtual X server: xvfb-run kolonia"
usage="Usage: kolonia [--help | --version]"$'\n'"  or:  kolonia [--lang ru|en]"
# No display: the reason, and the way out, on one line.
expect_no_display() {
    local why=$1
    shift
    run "$@"
    local what="kolonia $*"
    [ "$STATUS" = 1 ] || fail "$what: status $STATUS, not 1: $ERR"
    [ "$ERR" = "kolonia: no display to open the window on ($why)$way_out" ] || fail "$what: said: $ERR"
    [ -z "$OUT" ] || fail "$what: printed: $OUT"
}
expect_no_display "neither DISPLAY nor WAYLAND_DISPLAY is set"
expect_no_display "no display answers at DISPLAY :987" DISPLAY=:987
expect_no_display "no display answers at DISPLAY :987" DISPLAY=:987 QT_QPA_PLATFORM=xcb
expect_no_display "no display answers at WAYLAND_DISPLAY no-such-compositor" QT_QPA_PLATFORM=wayland \
    WAYLAND_DISPLAY=no-such-compositor XDG_RUNTIME_DIR="$scratch"
expect_no_display "neither DISPLAY nor WAYLAND_DISPLAY is set" XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$scratch"
# --lang is the one option the window takes; it is read, and then the display is asked for.
expect_no_display "neither DISPLAY nor WAYLAND_DISPLAY is set" -- --lang en
expect_no_display "neither DISPLAY nor WAYLAND_DISPLAY is set" -- --lang=ru

# Anything on the command line but --help and --version: the usage, status 2, with or without a
# display (Qt's own options are no exception).
for argument in --bogus colony.txt -platform -qwindowtitle -qwindowgeometry -geometry -style -- ""; do
    for settings in "" QT_QPA_PLATFORM=offscreen; do
        run $settings -- "$argument"
        what="kolonia '$argument' ($settings)"
        [ "$STATUS" = 2 ] || fail "$what: status $STATUS, not 2: $ERR"
        [ "$ERR" = "kolonia: unknown argument \"$argument\""$'\n'"$usage" ] || fail "$what: said: $ERR"
    done
done
run -- --lang xx
[ "$STATUS" = 2 ] && [ "$ERR" = "kolonia: --lang needs ru or en, not \"xx\""$'\n'"$usage" ] ||
    fail "kolonia --lang xx: status $STATUS: $ERR"
run -- --lang en --bogus
[ "$STATUS" = 2 ] && [ "$ERR" = "kolonia: unknown argument \"--bogus\""$'\n'"$usage" ] ||
    fail "kolonia --lang en --bogus: status $STATUS: $ERR"
for argument in --help -h --version -V; do
    run -- "$argument"
    [ "$STATUS" = 0 ] && [ -z "$ERR" ] && [ -n "$OUT" ] || fail "kolonia $argument: status $STATUS: $ERR"
done

# A platform that needs no display: the window opens and runs until ended.
LIFE=3 run QT_QPA_PLATFORM=offscreen
[ "$STATUS" = ran ] || fail "offscreen: the window did not stay open: status $STATUS: $ERR"
# (A real X server: the window tests start it there, tests/ui/x11_window.sh.)

[ "$failed" = 0 ] || exit 1
echo "PASSED: kolonia answers its command line and a missing display before Qt starts, and opens where it can"
