#!/bin/bash
# Process CPU time per slider move and per A/B switch of the real Tonvik window under a real X
# server (Xvfb with the openbox window manager), against a plain Qt window of the same size
# that repaints a slider-sized strip and changes one label per move (gui_x11_reference).
# Audio runs (the null driver, clocked by its own thread) during every measurement of Tonvik;
# the CPU time the process spends idle over as long as the measurement lasted is subtracted
# (the chains of events do not all last equally long: xdotool waits between keys and clicks).
# Each measurement runs in KEP_X11_ROUNDS rounds (3 by default), interleaved, and the median of
# the rounds is compared: a loaded machine moves single figures by 20 %.
# More chains show what the X server's events cost by themselves: keys that do nothing (q and w)
# in the reference window and in Tonvik's, and the pointer's way between Tonvik's panels without
# a click (the click chain's moves). A slider move, a switch and a click each lead to one repaint
# of the window (counted with uprobes on Qt's repaint); the keys and the way alone to none.
#   Benchmarks/gui_x11_cpu.sh BUILD_DIR [SECONDS]
# Needs xvfb, openbox, xdotool and x11-utils (apt-get install -y xvfb openbox xdotool x11-utils);
# KEP_X11_SHOT=FILE.png also saves screenshots (needs x11-apps and netpbm).
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
SECONDS_PER_RUN=${2:-10}
RATE=50
ROUNDS=${KEP_X11_ROUNDS:-3}
MOVES=$((SECONDS_PER_RUN * RATE))
DISPLAY_NUMBER=${KEP_X11_DISPLAY:-:97}
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for P in "${PIDS[@]}"; do kill "$P" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb "$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=$DISPLAY_NUMBER
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
export QT_QPA_PLATFORM=xcb

# CPU time of a process in microseconds: the run time of its threads (schedstat counts in ns).
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ t += $1 } END { printf "%d", t / 1000 }'; }

# A chain of moves across the strip from X0 to X1 at row Y, RATE per second, in one xdotool.
move_chain() {
    local X0=$1 X1=$2 Y=$3 N=$4 Args=() I X
    for ((I = 0; I < N; ++I)); do
        X=$((X0 + (I * 7) % (X1 - X0)))
        Args+=(mousemove "$X" "$Y" sleep 0.02)
    done
    xdotool "${Args[@]}"
}

now_ms() { date +%s%3N; }

# CPU milliseconds that PID spends while running "$@", and the wall-clock milliseconds it took.
cpu_ms_during() {
    local Pid=$1
    shift
    local T0 T1 W0 W1
    T0=$(cpu_us "$Pid")
    W0=$(now_ms)
    "$@"
    T1=$(cpu_us "$Pid")
    W1=$(now_ms)
    awk -v A="$T0" -v B="$T1" -v W=$((W1 - W0)) 'BEGIN { printf "%.3f %d", (B - A) / 1000, W }'
}

idle() { sleep "$SECONDS_PER_RUN"; }

window_geometry() { # sets WX WY WW WH of the window named $1
    local Id
    Id=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
    local Info
    Info=$(xwininfo -id "$Id")
    WX=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$Info")
    WY=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$Info")
    WW=$(awk '/Width:/ {print $NF}' <<<"$Info")
    WH=$(awk '/Height:/ {print $NF}' <<<"$Info")
    WID=$Id
}

# The CPU time per event of a measurement ("CPU WALL") less an idle one ("CPU WALL") scaled to
# the measurement's length.
per_event() { # active idle count
    awk -v A="$1" -v I="$2" -v C="$3" 'BEGIN {
        split(A, a, " "); split(I, i, " ")
        printf "%.4f", (a[1] - i[1] * a[2] / i[2]) / C }'
}
report() { # name active idle count
    local A=($2) I=($3)
    awk -v N="$1" -v CA="${A[0]}" -v WA="${A[1]}" -v CI="${I[0]}" -v WI="${I[1]}" -v E="$(per_event "$2" "$3" "$4")" -v C="$4" \
        'BEGIN { printf "%-28s %7.1f ms CPU in %6.1f s, idle %6.1f ms in %6.1f s -> %6.3f ms per event (%d events)\n", N, CA, WA / 1000, CI * WA / WI, WA / 1000, E, C }'
}

# --- the reference window, beside Tonvik's; both live through every round ---
"$BUILD/Benchmarks/gui_x11_reference" 36000 &
REF=$!
PIDS+=($REF)
window_geometry Reference
xdotool windowmove --sync "$WID" 700 100 2>/dev/null || xdotool windowmove "$WID" 700 100
sleep 0.5
window_geometry Reference
REF_X=$WX REF_Y=$WY REF_WID=$WID

# --- Tonvik, in training with the audio running on the null driver ---
mkdir -p "$WORK/app"
cp "$BUILD/Examples/Standalone/Tonvik/Tonvik" "$BUILD/Source/ASIO/Drivers/asio-drivers.reg" "$WORK/app/"
printf '[Setup]\nASIO Driver=0\n' >"$WORK/app/TOVNIK.ini"
HOME="$WORK" "$WORK/app/Tonvik" &
APP=$!
PIDS+=($APP)
window_geometry Tonvik
APP_WID=$WID
xdotool windowactivate --sync "$WID" 2>/dev/null || true
# Test > Training > Gain, then start the audio with the media button.
xdotool key --delay 300 alt+t t g
sleep 1
window_geometry Tonvik
MENU=$((WH - 314))
[ "$MENU" -gt 0 ] || { echo "unexpected window height $WH" >&2; exit 1; }
xdotool mousemove $((WX + 18)) $((WY + MENU + 14)) click 1
sleep 2
if [ -n "${KEP_X11_SHOT:-}" ]; then xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$KEP_X11_SHOT"; fi
SLIDER_Y=$((WY + MENU + 209 + 46 + 4))
SLIDER_X0=$((WX + 8 + 68))
SLIDER_X1=$((SLIDER_X0 + 179))
[ -n "${KEP_X11_SHOT:-}" ] && echo "window $WX $WY $WW x $WH menu $MENU slider y $SLIDER_Y" >&2
key_chain() { # alternately presses the keys $1 and $2
    local Args=() I
    for ((I = 0; I < MOVES; ++I)); do
        if ((I % 2)); then Args+=(key "$2"); else Args+=(key "$1"); fi
        Args+=(sleep 0.02)
    done
    xdotool "${Args[@]}"
}
PANEL_Y=$((WY + MENU + 31 + 50))
click_chain() { # alternately clicks the A and the B panel; "travel" only moves between them
    local Args=() I
    for ((I = 0; I < MOVES; ++I)); do
        if ((I % 2)); then Args+=(mousemove $((WX + 270)) $PANEL_Y); else Args+=(mousemove $((WX + 58)) $PANEL_Y); fi
        [ "$1" = travel ] || Args+=(click 1)
        Args+=(sleep 0.02)
    done
    xdotool "${Args[@]}"
}
# Runs "$@" as measurement NAME of this round, under perf when KEP_X11_PERF is set (first round).
measure() {
    local Name=$1 Result
    shift
    if [ -n "${KEP_X11_PERF:-}" ] && [ "$ROUND" = 1 ]; then
        perf record --call-graph dwarf -F 1000 -o "$KEP_X11_PERF.$Name" -p $APP >/dev/null 2>&1 &
        PERF=$!
    fi
    Result=$(cpu_ms_during $APP "$@")
    if [ -n "${KEP_X11_PERF:-}" ] && [ "$ROUND" = 1 ]; then kill -INT $PERF; wait $PERF || true; fi
    echo "$Result"
}
REF_MOVES=() REF_KEY_FIGURES=() MOVE_FIGURES=() KEY_FIGURES=() BARE_KEY_FIGURES=() CLICK_FIGURES=() TRAVEL_FIGURES=()
for ((ROUND = 1; ROUND <= ROUNDS; ++ROUND)); do
    echo "-- round $ROUND"
    REF_IDLE=$(cpu_ms_during $REF idle)
    xdotool mousemove $((REF_X + 100)) $((REF_Y + 280)) mousedown 1
    sleep 0.5
    REF_ACTIVE=$(cpu_ms_during $REF move_chain $((REF_X + 76)) $((REF_X + 255)) $((REF_Y + 280)) $MOVES)
    xdotool mouseup 1
    sleep 0.5
    report "reference move" "$REF_ACTIVE" "$REF_IDLE" $MOVES
    REF_MOVES+=("$(per_event "$REF_ACTIVE" "$REF_IDLE" $MOVES)")
    # What a keystroke costs a plain Qt window that does nothing with it.
    xdotool windowactivate --sync "$REF_WID" 2>/dev/null || true
    xdotool mousemove $((REF_X + 160)) $((REF_Y + 5))
    REF_KEYS=$(cpu_ms_during $REF key_chain q w)
    report "reference keys doing nothing" "$REF_KEYS" "$REF_IDLE" $MOVES
    REF_KEY_FIGURES+=("$(per_event "$REF_KEYS" "$REF_IDLE" $MOVES)")
    xdotool windowactivate --sync "$APP_WID" 2>/dev/null || true
    APP_IDLE=$(cpu_ms_during $APP idle)
    xdotool mousemove $((SLIDER_X0 + 50)) "$SLIDER_Y" mousedown 1
    sleep 0.5
    APP_MOVE=$(measure move move_chain "$SLIDER_X0" "$SLIDER_X1" "$SLIDER_Y" $MOVES)
    xdotool mouseup 1
    sleep 0.5
    if [ -n "${KEP_X11_SHOT:-}" ] && [ "$ROUND" = 1 ]; then
        xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"${KEP_X11_SHOT%.png}-moved.png"
    fi
    report "Tonvik frequency slider" "$APP_MOVE" "$APP_IDLE" $MOVES
    MOVE_FIGURES+=("$(per_event "$APP_MOVE" "$APP_IDLE" $MOVES)")

    xdotool mousemove $((WX + 160)) $((WY + 5))
    APP_SWITCH=$(measure switch key_chain a b)
    report "Tonvik A/B switch (keys)" "$APP_SWITCH" "$APP_IDLE" $MOVES
    KEY_FIGURES+=("$(per_event "$APP_SWITCH" "$APP_IDLE" $MOVES)")
    APP_BARE=$(measure bare key_chain q w)
    report "keys doing nothing" "$APP_BARE" "$APP_IDLE" $MOVES
    BARE_KEY_FIGURES+=("$(per_event "$APP_BARE" "$APP_IDLE" $MOVES)")

    APP_CLICK=$(measure click click_chain click)
    report "Tonvik A/B switch (clicks)" "$APP_CLICK" "$APP_IDLE" $MOVES
    CLICK_FIGURES+=("$(per_event "$APP_CLICK" "$APP_IDLE" $MOVES)")
    APP_TRAVEL=$(measure travel click_chain travel)
    report "way between the panels" "$APP_TRAVEL" "$APP_IDLE" $MOVES
    TRAVEL_FIGURES+=("$(per_event "$APP_TRAVEL" "$APP_IDLE" $MOVES)")
done
[ -n "${KEP_X11_PERF:-}" ] && echo "Tonvik process $APP" >&2

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
REF_MOVE=$(median "${REF_MOVES[@]}")
REF_KEY=$(median "${REF_KEY_FIGURES[@]}")
MOVE=$(median "${MOVE_FIGURES[@]}")
KEY=$(median "${KEY_FIGURES[@]}")
BARE=$(median "${BARE_KEY_FIGURES[@]}")
CLICK=$(median "${CLICK_FIGURES[@]}")
TRAVEL=$(median "${TRAVEL_FIGURES[@]}")
echo "-- medians of $ROUNDS rounds, ms of CPU time per event"
awk -v R="$REF_MOVE" -v RK="$REF_KEY" -v M="$MOVE" -v K="$KEY" -v B="$BARE" -v C="$CLICK" -v T="$TRAVEL" 'BEGIN {
    printf "reference move %.3f, reference keystroke doing nothing %.3f\n", R, RK
    printf "slider move %.3f, switch by key %.3f (a key doing nothing %.3f),\n", M, K, B
    printf "switch by click %.3f (the way between the panels alone %.3f)\n", C, T
    if (R > 0) printf "slider move / reference move = %.2f (goal <= 1.5)\n", M / R
    if (M > 0) printf "switch by key / slider move = %.2f, switch by click / slider move = %.2f, without the way %.2f (goal <= 1)\n", K / M, C / M, (C - T) / M
}'
xdotool key alt+F4 || true
sleep 1
