#!/bin/bash
# Process CPU time per slider move and per A/B switch of the real Tonvik window under a real X
# server (Xvfb with the openbox window manager), against a plain Qt window of the same size
# that repaints a slider-sized strip and changes one label per move (gui_x11_reference).
# Audio runs (the null driver, clocked by its own thread) during every measurement of Tonvik;
# the CPU time of an idle stretch of the same length is subtracted.
#   Benchmarks/gui_x11_cpu.sh BUILD_DIR [SECONDS]
# Needs xvfb, openbox, xdotool and x11-utils (apt-get install -y xvfb openbox xdotool x11-utils);
# KEP_X11_SHOT=FILE.png also saves screenshots (needs x11-apps and netpbm).
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
SECONDS_PER_RUN=${2:-10}
RATE=50
MOVES=$((SECONDS_PER_RUN * RATE))
DISPLAY_NUMBER=${KEP_X11_DISPLAY:-:97}
WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for P in "${PIDS[@]}"; do kill "$P" 2>/dev/null || true; done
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

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)

# A chain of moves across the strip from X0 to X1 at row Y, RATE per second, in one xdotool.
move_chain() {
    local X0=$1 X1=$2 Y=$3 N=$4 Args=() I X
    for ((I = 0; I < N; ++I)); do
        X=$((X0 + (I * 7) % (X1 - X0)))
        Args+=(mousemove "$X" "$Y" sleep 0.02)
    done
    xdotool "${Args[@]}"
}

# CPU milliseconds that PID spends while running "$@".
cpu_ms_during() {
    local Pid=$1
    shift
    local T0 T1
    T0=$(ticks "$Pid")
    "$@"
    T1=$(ticks "$Pid")
    echo $(((T1 - T0) * 1000 / HZ))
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

report() { # name cpu_ms_active cpu_ms_idle count
    awk -v N="$1" -v A="$2" -v I="$3" -v C="$4" \
        'BEGIN { printf "%-28s %8.1f ms active %8.1f ms idle  -> %6.3f ms per event (%d events)\n", N, A, I, (A - I) / C, C }'
}

# --- the reference window ---
"$BUILD/Benchmarks/gui_x11_reference" 600 &
REF=$!
PIDS+=($REF)
window_geometry Reference
xdotool mousemove $((WX + 100)) $((WY + 280)) mousedown 1
sleep 1
REF_ACTIVE=$(cpu_ms_during $REF move_chain $((WX + 76)) $((WX + 255)) $((WY + 280)) $MOVES)
xdotool mouseup 1
sleep 1
REF_IDLE=$(cpu_ms_during $REF idle)
kill $REF
report "reference move" "$REF_ACTIVE" "$REF_IDLE" $MOVES

# --- Tonvik, in training with the audio running on the null driver ---
mkdir -p "$WORK/app"
cp "$BUILD/Examples/Standalone/Tonvik/Tonvik" "$BUILD/Source/ASIO/Drivers/asio-drivers.reg" "$WORK/app/"
printf '[Setup]\nASIO Driver=0\n' >"$WORK/app/TOVNIK.ini"
HOME="$WORK" "$WORK/app/Tonvik" &
APP=$!
PIDS+=($APP)
window_geometry Tonvik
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
APP_IDLE=$(cpu_ms_during $APP idle)
xdotool mousemove $((SLIDER_X0 + 50)) "$SLIDER_Y" mousedown 1
sleep 0.5
[ -n "${KEP_X11_PERF:-}" ] && { perf record --call-graph dwarf -F 1000 -o "$KEP_X11_PERF.move" -p $APP >/dev/null 2>&1 & PERF=$!; }
APP_MOVE=$(cpu_ms_during $APP move_chain "$SLIDER_X0" "$SLIDER_X1" "$SLIDER_Y" $MOVES)
[ -n "${KEP_X11_PERF:-}" ] && { kill -INT $PERF; wait $PERF || true; }
xdotool mouseup 1
sleep 0.5
if [ -n "${KEP_X11_SHOT:-}" ]; then xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"${KEP_X11_SHOT%.png}-moved.png"; fi
report "Tonvik frequency slider" "$APP_MOVE" "$APP_IDLE" $MOVES

switch_chain() {
    local Args=() I
    for ((I = 0; I < MOVES; ++I)); do
        if ((I % 2)); then Args+=(key b); else Args+=(key a); fi
        Args+=(sleep 0.02)
    done
    xdotool "${Args[@]}"
}
xdotool mousemove $((WX + 160)) $((WY + 5))
[ -n "${KEP_X11_PERF:-}" ] && { perf record --call-graph dwarf -F 1000 -o "$KEP_X11_PERF.switch" -p $APP >/dev/null 2>&1 & PERF=$!; }
APP_SWITCH=$(cpu_ms_during $APP switch_chain)
[ -n "${KEP_X11_PERF:-}" ] && { kill -INT $PERF; wait $PERF || true; }
report "Tonvik A/B switch (keys)" "$APP_SWITCH" "$APP_IDLE" $MOVES
click_chain() { # alternately clicks the A and the B panel
    local Args=() I Ya=$((WY + MENU + 31 + 50))
    for ((I = 0; I < MOVES; ++I)); do
        if ((I % 2)); then Args+=(mousemove $((WX + 270)) $Ya); else Args+=(mousemove $((WX + 58)) $Ya); fi
        Args+=(click 1 sleep 0.02)
    done
    xdotool "${Args[@]}"
}
[ -n "${KEP_X11_PERF:-}" ] && { perf record --call-graph dwarf -F 1000 -o "$KEP_X11_PERF.click" -p $APP >/dev/null 2>&1 & PERF=$!; }
APP_CLICK=$(cpu_ms_during $APP click_chain)
[ -n "${KEP_X11_PERF:-}" ] && { kill -INT $PERF; wait $PERF || true; }
[ -n "${KEP_X11_PERF:-}" ] && echo "Tonvik process $APP" >&2
report "Tonvik A/B switch (clicks)" "$APP_CLICK" "$APP_IDLE" $MOVES
awk -v A="$APP_MOVE" -v I="$APP_IDLE" -v RA="$REF_ACTIVE" -v RI="$REF_IDLE" \
    'BEGIN { if (RA - RI > 0) printf "slider move / reference move = %.2f\n", (A - I) / (RA - RI) }'
xdotool key alt+F4 || true
sleep 1
