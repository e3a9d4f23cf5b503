# Shell pieces the server scripts share; sourced, not run.

# Ends the process a pid file names (SIGTERM, then SIGKILL after five seconds) and removes the
# file; nothing when the file is missing or its process has already gone.
stop_pid_file() { # pid file
    [ -f "$1" ] || return 0
    local pid
    pid=$(cat "$1")
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
}
