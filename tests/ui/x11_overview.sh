#!/usr/bin/env bash
# The overview in a real X server: F2 on Form1 opens a window called "Обзор", and so does
# "Обзор…" on the picture's context menu; Form1 keeps its place and size beside it. Usage:
# x11_overview.sh PROGRAM [SHOT.png [SECONDS]]; with a second argument, a screenshot of Form1 and
# the overview side by side is saved there after the colony has lived SECONDS (default 20) more.
set -euo pipefail

program=${1:?usage: x11_overview.sh PROGRAM [SHOT.png [SECONDS]]}
keep_shot=${2:-}
seconds=${3:-20}

x11_tools="Xvfb xdotool xwininfo import convert"
source "$(dirname "$0")/x11_support.sh"
[ -z "$keep_shot" ] || keep_shot=$(realpath -m "$keep_shot")

start_xvfb 1800x700x24

check_form1() {
    local place
    place="$(window_field "$window" "Absolute upper-left X"),$(window_field "$window" "Absolute upper-left Y")"
    place+=" $(window_field "$window" "Width")x$(window_field "$window" "Height")"
    [ "$place" = "192,107 544x375" ] || fail "$1: Form1 at $place, not at 192,107 544x375"
}

# F2, once Form1 has the keyboard.
start_program
focus_form1
xdotool key F2
wait_for 50 find_window '^Обзор$' || fail "F2 on Form1 opened no overview"
check_form1 "after F2"
stop "$app_pid"
app_pid=

# The context menu of the picture: its one entry, chosen with the keyboard.
start_program
click 272 56 257 233 3
# The menu is a window of the program's own beside Form1, once it is up to take the keys.
menu_shown() { xdotool search --onlyvisible --classname '^kolonia$' 2>/dev/null | grep -qvx "$window"; }
wait_for 100 menu_shown || fail "right-click on the picture showed no menu"
xdotool key Down Return
wait_for 50 find_window '^Обзор$' || fail "the picture's context menu opened no overview"
overview=$found
check_form1 "after the context menu"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"

if [ -n "$keep_shot" ]; then
    # A colony that grows old: two births, random ages, then years pass.
    click 16 16 113 25
    click 16 16 113 25
    click 136 16 161 25
    sleep "$seconds"
    import -window root "$work/screen.png" 2>"$work/import.log" || fail "no screenshot"
    right=$(($(window_field "$overview" "Absolute upper-left X") + $(window_field "$overview" "Width")))
    bottom=$(($(window_field "$overview" "Absolute upper-left Y") + $(window_field "$overview" "Height")))
    bottom=$((bottom > top + 375 ? bottom : top + 375))
    convert "$work/screen.png" -crop "$((right - left + 16))x$((bottom - top + 16))+$((left - 8))+$((top - 8))" \
        +repage "$keep_shot"
fi
echo "PASSED: F2 and the context menu open the overview; Form1 stays at 192,107 544x375"
