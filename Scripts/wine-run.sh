#!/usr/bin/env bash
# Runs one Windows program of the cross-build under wine, headless:
#   Scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
# The wine prefix is private to the build folder (KEP_WINEPREFIX, or "wine" beside the program's
# build tree's CMakeCache.txt) and is made once with "wineboot -i"; concurrent callers wait for
# the one that makes it. Console programs need no display. The exit code is the program's.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2; exit 2; }

if [ -z "${KEP_WINEPREFIX:-}" ]; then
    dir=$(cd "$(dirname "$1")" && pwd)
    while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
    [ -f "$dir/CMakeCache.txt" ] || { echo "$0: $1 is not in a build tree; set KEP_WINEPREFIX" >&2; exit 2; }
    KEP_WINEPREFIX="$dir/wine"
fi
export WINEPREFIX="$KEP_WINEPREFIX"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: the tests are native programs, and their installers would ask for a display.
# No debugger either: with one, a program that crashes ends with exit code 0 (seen with wine 8),
# without it with the exception's code, so a crash fails its test.
# A caller's own overrides (WINEDLLOVERRIDES in a test's environment) are kept after these.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.kep-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.kep-ready" ]; then
            wineboot -i </dev/null >"$WINEPREFIX.boot.log" 2>&1 || { cat "$WINEPREFIX.boot.log" >&2; exit 1; }
            wineserver -w
            touch "$WINEPREFIX/.kep-ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# The wine server and the session's own processes (services, devices) outlive the program that
# started them: they are started here with no terminal or pipe of the caller's, so that a test
# runner waiting for a test's output is not kept waiting for them, and stay 30 s after the last
# program so that consecutive tests share one session.
wineserver -p30 </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1 || true
exec wine "$@"
