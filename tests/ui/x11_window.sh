#!/usr/bin/env bash
# The real program in a real X server: starts Xvfb and kolonia, checks the window's place and
# size, clicks its buttons where they stand on the screen, checks the kolon.txt that "Писать"
# wrote and the histogram in a screenshot. Usage: x11_window.sh PROGRAM [WINDOW.png]; with a
# second argument the window's screenshot is saved there as well.
# Exit codes: 0 passed, 1 failed, 77 skipped because a tool it needs is not installed.
set -euo pipefail

program=${1:?usage: x11_window.sh PROGRAM [WINDOW.png]}
keep_shot=${2:-}

x11_tools="Xvfb xdotool xwininfo import convert iconv"
source "$(dirname "$0")/x11_support.sh"
[ -z "$keep_shot" ] || keep_shot=$(realpath -m "$keep_shot")

start_xvfb 800x600x24
# The program takes nothing from its command line, and refuses Qt's own options
# (tests/ui/program_start.sh), so that none can change the window's title, place or size.
start_program

geometry=$(xwininfo -id "$window")
field() { awk -F: -v name="$1" '$1 ~ name { gsub(/ /, "", $2); print $2 }' <<<"$geometry"; }
left=$(field "Absolute upper-left X")
top=$(field "Absolute upper-left Y")
width=$(field "Width")
height=$(field "Height")
# Xvfb runs no window manager, so there is no frame: the client area is the whole outer size.
[ "$left,$top ${width}x$height" = "192,107 544x375" ] ||
    fail "window at $left,$top ${width}x$height, not at 192,107 544x375"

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
