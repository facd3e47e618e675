#!/usr/bin/env bash
# The overview on a 1600 x 1200 screen, too narrow for it beside Form1: F2 opens it wholly on the
# screen, and Form1 keeps its place and size. The program runs with --lang en, so the overview is
# "Overview" and its texts come from the translation the build put beside the program; Form1 is
# "Form1" in every language. Usage: x11_overview_screen.sh PROGRAM
set -euo pipefail

program=${1:?usage: x11_overview_screen.sh PROGRAM}

x11_tools="Xvfb xdotool xwininfo"
source "$(dirname "$0")/x11_support.sh"

start_xvfb 1600x1200x24
start_program --lang en
focus_form1
xdotool key F2
wait_for 50 find_window '^Overview$' || fail "F2 on Form1 opened no overview called \"Overview\""
overview=$found

x=$(window_field "$overview" "Absolute upper-left X")
y=$(window_field "$overview" "Absolute upper-left Y")
width=$(window_field "$overview" "Width")
height=$(window_field "$overview" "Height")
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + width)) -le 1600 ] && [ $((y + height)) -le 1200 ] ||
    fail "the overview at $x,$y ${width}x$height is not wholly on the 1600x1200 screen"
place="$(window_field "$window" "Absolute upper-left X"),$(window_field "$window" "Absolute upper-left Y")"
place+=" $(window_field "$window" "Width")x$(window_field "$window" "Height")"
[ "$place" = "192,107 544x375" ] || fail "Form1 at $place, not at 192,107 544x375"
# Beside Form1, not over it: the screen has room below it.
[ "$y" -ge $((107 + 375)) ] || [ "$x" -ge $((192 + 544)) ] ||
    fail "the overview at $x,$y ${width}x$height lies over Form1"
echo "PASSED: on a 1600x1200 screen the overview opens at $x,$y ${width}x$height, wholly on it, beside Form1"
