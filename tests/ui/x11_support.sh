# Shared by the X11 test scripts (sourced, not run): a scratch folder, Xvfb, the program in it,
# and their clean-up. Needs $program set and the tools in $x11_tools installed.
# Exit codes of the scripts: 0 passed, 1 failed, 77 skipped because a tool is not installed.

for tool in ${x11_tools:-Xvfb xdotool}; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (scripts/deps.sh test installs it)"
        exit 77
    fi
done
[ -x "$program" ] || { echo "FAILED: no program at $program"; exit 1; }
program=$(realpath "$program")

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
    if [ -n "${DISPLAY:-}" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "--- windows on the screen"
        for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
            xwininfo -id "$id" 2>/dev/null | sed -n 's/^xwininfo: Window id: //p'
        done
    fi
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

# Starts Xvfb with a screen of the given size; it picks a free display and writes its number once
# it accepts clients. It keeps running as it is when its last client leaves (-noreset): a server
# that resets then refuses, for a moment, the program started next. While it looks for a free
# display it logs "server already running" for each display that another server holds: that is
# no error.
start_xvfb() {
    xvfb_screen=$1
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$work/display" 2>>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 300 xvfb_ready || fail "Xvfb did not start"
    export DISPLAY=":$(head -n 1 "$work/display")"
}
# Whether Xvfb has written its display; a server that ended cannot.
xvfb_ready() {
    [ -s "$work/display" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended before it accepted clients"
    return 1
}

# Starts the program in the scratch folder, where "Писать" puts kolon.txt, with the given arguments,
# and waits for Form1; $window is its id, $left and $top its place. The server is shared by this
# machine's other X tests only through /tmp: one that has ended since the last start (whatever
# ended it) is started again, so that the program is tested, not the server's survival between
# two starts.
start_program() {
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "Xvfb had ended; started again" >>"$work/xvfb.log"
        wait "$xvfb_pid" 2>/dev/null || true
        start_xvfb "$xvfb_screen"
    fi
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" "$program" "$@" >>"$work/kolonia.log" 2>&1) &
    app_pid=$!
    wait_for 600 form1_shown || fail "no window called Form1 appeared"
    window=$found
    left=$(window_field "$window" "Absolute upper-left X")
    top=$(window_field "$window" "Absolute upper-left Y")
}
# Whether Form1 is on the screen; a program that ended will not show it.
form1_shown() {
    find_window '^Form1$' && return 0
    kill -0 "$app_pid" 2>/dev/null ||
        fail "the program ended before Form1 appeared$(kill -0 "$xvfb_pid" 2>/dev/null || echo ", and so did Xvfb")"
    return 1
}

# Gives Form1 the keyboard with a click on its face away from every control, and waits until the
# program has taken it: keys sent before would go nowhere.
focus_form1() {
    click 200 320 1 1
    wait_for 100 form1_focused || fail "Form1 did not take the keyboard"
}
form1_focused() { [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$window" ]; }

# Sets $found to the first visible window whose name matches the pattern.
find_window() { found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) && [ -n "$found" ]; }
window_field() { xwininfo -id "$1" | awk -F: -v name="$2" '$1 ~ name { gsub(/ /, "", $2); print $2 }'; }

# Clicks the middle of a control given by its place and size in Form1; $5 is the mouse button.
click() {
    xdotool mousemove $((left + $1 + $3 / 2)) $((top + $2 + $4 / 2)) sleep 0.05 click "${5:-1}"
    sleep 0.2
}
