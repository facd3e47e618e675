#!/usr/bin/env bash
# The real program in a real X server: starts Xvfb and kolonia, checks the window's place and
# size, clicks its buttons where they stand on the screen, checks the kolon.txt that "Писать"
# wrote and the histogram in a screenshot. Usage: x11_window.sh PROGRAM [WINDOW.png]; with a
# second argument the window's screenshot is saved there as well.
# Exit codes: 0 passed, 1 failed, 77 skipped because a tool it needs is not installed.
set -euo pipefail

program=${1:?usage: x11_window.sh PROGRAM [WINDOW.png]}
keep_shot=${2:-}

for tool in Xvfb xdotool xwininfo import convert iconv; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/deps.sh test installs it)"
        exit 77
    fi
done
[ -x "$program" ] || { echo "FAILED: no program at $program"; exit 1; }
program=$(realpath "$program")
[ -z "$keep_shot" ] || keep_shot=$(realpath -m "$keep_shot")

work=$(mktemp -d "${TMPDIR:-/tmp}/kolonia-x11.XXXXXX")
xvfb_pid=
app_pid=
stop() { # stops one process of ours and reaps it
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$app_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAILED: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")"; head -n 40 "$log"; }
    done
    exit 1
}
# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# The program runs in the scratch folder, where "Писать" puts kolon.txt. It takes nothing from its
# command line: Qt's own options must change neither the window's title nor its place and size.
qt_options=(-qwindowtitle Other -qwindowgeometry 300x200+10+10 -geometry 300x200+10+10 -style fusion)
(cd "$work" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" "$program" "${qt_options[@]}" \
    >"$work/kolonia.log" 2>&1) &
app_pid=$!

find_window() { window=$(xdotool search --onlyvisible --name '^Form1$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
wait_for 200 find_window || fail "no window called Form1 appeared"

geometry=$(xwininfo -id "$window")
field() { awk -F: -v name="$1" '$1 ~ name { gsub(/ /, "", $2); print $2 }' <<<"$geometry"; }
left=$(field "Absolute upper-left X")
top=$(field "Absolute upper-left Y")
width=$(field "Width")
height=$(field "Height")
# Xvfb runs no window manager, so there is no frame: the client area is the whole outer size.
[ "$left,$top ${width}x$height" = "192,107 544x375" ] ||
    fail "window at $left,$top ${width}x$height, not at 192,107 544x375"

# Clicks the middle of a control given by its place and size in the window.
click() {
    xdotool mousemove $((left + $1 + $3 / 2)) $((top + $2 + $4 / 2)) sleep 0.05 click 1
    sleep 0.2
}
button3() { click 16 16 113 25; }   # "Родить" 500 ч.
button4() { click 136 16 161 25; }  # Присвоить случайный возраст
button6() { click 56 176 75 25; }   # Всего
button9() { click 120 224 75 25; }  # Писать

button3
button3
button4
sleep 3 # a few years pass: ageing, deaths, and births from the random ages
button6
button9
wait_for 100 test -s "$work/kolon.txt" || fail "Писать wrote no kolon.txt"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"

# kolon.txt: Windows-1251 text, every line ending in CR LF, headed by the colony's fields.
file="$work/kolon.txt"
lines=$(wc -l <"$file")
crlf=$(grep -c $'\r$' "$file" || true)
[ "$lines" -gt 9 ] && [ "$crlf" -eq "$lines" ] || fail "kolon.txt: $lines lines, $crlf ending in CR LF"
text=$(iconv -f CP1251 -t UTF-8 "$file" | tr -d '\r') || fail "kolon.txt is not Windows-1251 text"
[ "$(sed -n 1p <<<"$text")" = "0 0 0 Квадрант" ] || fail "kolon.txt line 1: $(sed -n 1p <<<"$text")"
[ "$(sed -n 5p <<<"$text")" = "0 количество зданий" ] || fail "kolon.txt line 5: $(sed -n 5p <<<"$text")"
last_year=$(sed -n 4p <<<"$text" | awk '{ print $1 + 0 }')
people=$(sed -n 6p <<<"$text" | awk '$2 == "количество" && $3 == "людей" { print $1 }')
[ -n "$people" ] || fail "kolon.txt line 6: $(sed -n 6p <<<"$text")"
awk -v y="$last_year" 'BEGIN { exit !(y >= 3) }' || fail "only $last_year years had passed"
[ "$people" -gt 500 ] || fail "$people persons: the colony should be living"
# Three lines a person, then the counts of the three groups that follow, all empty.
[ "$lines" -eq $((6 + 3 * people + 3)) ] || fail "kolon.txt has $lines lines for $people persons"
# Every person's age: whole years, from the random ages plus the years since.
ages=$(sed -n "7,$((6 + 3 * people))p" <<<"$text" | awk 'NR % 3 == 1 { print $2 + 0 }')
awk -v y="$last_year" '$1 != int($1) || $1 < 0 || $1 > 44 + y { bad = 1 } END { exit bad }' <<<"$ages" ||
    fail "kolon.txt holds an age that no click and tick could have made"

# The screenshot: the histogram as Image1 shows it, at its place in the window.
sleep 0.6 # one more tick, drawn from the colony after the clicks
import -window root "$work/screen.png" 2>"$work/import.log" || fail "no screenshot"
convert "$work/screen.png" -crop "544x375+$left+$top" +repage "$work/window.png"
convert "$work/window.png" -crop 257x233+272+56 +repage -depth 8 txt:- |
    sed -nE 's/^([0-9]+),([0-9]+):.*(#[0-9A-Fa-f]{6}).*/\1 \2 \3/p' >"$work/image.txt"
# Pixels as "x y #RRGGBB"; the first few faults are told.
awk '
    function want(x, y, c, what) {
        if (colour[x, y] == c) return 1
        if (++faults <= 5) print what " at " x "," y ": " colour[x, y]
        return 0
    }
    { colour[$1, $2] = toupper($3) }
    END {
        for (y = 0; y < 233; y++) {
            want(0, y, "#000000", "frame"); want(255, y, "#000000", "frame")
            want(256, y, "#FFFFFF", "last column painted")
        }
        for (x = 0; x < 256; x++) want(x, 0, "#000000", "frame top")
        for (x = 1; x < 255; x++) {
            for (y = 201; y < 233; y++) want(x, y, "#FFFFFF", "below the bars")
            bars += colour[x, 200] == "#000000"
        }
        # The random ages spread the colony over 45 years and more: as many columns have a bar.
        if (bars < 40) { print bars " columns with a bar"; faults++ }
        exit faults > 0
    }' "$work/image.txt" || fail "the histogram on the screen is not right"
# The form itself is a face colour, neither black nor white.
face=$(convert "$work/window.png" -crop 1x1+4+4 -depth 8 txt:- | sed -nE 's/.*(#[0-9A-Fa-f]{6}).*/\1/p')
case "$face" in "#000000" | "#FFFFFF" | "") fail "the window's face is '$face'" ;; esac

kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
[ -z "$keep_shot" ] || cp "$work/window.png" "$keep_shot"

# Asked to end, the program shuts down cleanly (a sanitizer build checks its leaks then).
kill -TERM "$app_pid"
wait_for 150 eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the program did not end on SIGTERM"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASSED: window at 192,107 544x375; kolon.txt with $people persons after $last_year years"
