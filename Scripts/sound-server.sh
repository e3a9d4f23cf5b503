#!/usr/bin/env bash
# Starts or stops a headless sound server for the tests that play through the system's sound
# output: a JACK server on its dummy backend (no sound hardware needed), which PortAudio reaches
# through its JACK host API.
#
#   sound-server.sh start   start a server unless one answers already; returns once it answers
#   sound-server.sh stop    end the server this script started (nothing else)
#
# The server's log and pid file live in $KEP_SOUND_SERVER_DIR (default: a folder in $TMPDIR).
# With JACK_DEFAULT_SERVER set, the server runs under that name, which every JACK client of the
# same environment (the tests, PortAudio) then reaches: test runs side by side keep apart.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/pid-file.sh"

state_dir=${KEP_SOUND_SERVER_DIR:-${TMPDIR:-/tmp}/tonvik-sound-server-$(id -u)${JACK_DEFAULT_SERVER:+-$JACK_DEFAULT_SERVER}}
pid_file=$state_dir/jackd.pid
log_file=$state_dir/jackd.log
# Clients must never start a server of their own (with whatever backend ~/.jackdrc names).
export JACK_NO_START_SERVER=1

server_answers() { timeout 5 jack_lsp >/dev/null 2>&1; }

start() {
    if server_answers; then
        echo "== sound server: a JACK server is already running"
        return 0
    fi
    for tool in jackd jack_lsp; do
        if ! command -v "$tool" >/dev/null; then
            echo "sound server: $tool is missing (Debian package jackd2)" >&2
            return 1
        fi
    done
    mkdir -p "$state_dir"
    # A server that was killed leaves its entry in JACK's shared table of servers (eight places)
    # and its sockets behind. With no JACK server running at all, that state is stale.
    if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_* 2>/dev/null || true
    fi
    # No real-time scheduling: CI containers seldom grant it, and the dummy backend needs none.
    # Synchronous mode with a generous client timeout: the server waits for every client's block,
    # so a machine loaded by parallel builds and tests delays the audio instead of tearing it.
    nohup jackd ${JACK_DEFAULT_SERVER:+-n "$JACK_DEFAULT_SERVER"} --no-realtime --sync --timeout 5000 \
        -d dummy -r 48000 -p 256 -C 2 -P 2 \
        >"$log_file" 2>&1 </dev/null &
    echo $! >"$pid_file"
    for _ in $(seq 100); do
        if server_answers; then
            echo "== sound server: JACK (dummy backend, 48000 Hz) running, pid $(cat "$pid_file")"
            return 0
        fi
        if ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then break; fi
        sleep 0.1
    done
    echo "sound server: the JACK server did not start; its log:" >&2
    cat "$log_file" >&2 || true
    stop
    return 1
}

stop() { stop_pid_file "$pid_file"; }

case "${1:-}" in
start) start ;;
stop) stop ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
