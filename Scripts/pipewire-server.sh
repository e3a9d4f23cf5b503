#!/usr/bin/env bash
# Starts or stops a headless PipeWire server (with WirePlumber as its session manager) for the
# tests that play through ALSA's default device the way a Debian desktop does. Everything lives
# in a private folder: the runtime folder with the server's socket, a private session bus, the
# configuration that adds one null sink ("kep-null": 48000 Hz, four channels FL FR RL RR),
# WirePlumber's state, and an ALSA configuration whose default device is the PipeWire plugin as
# on a Debian desktop, plus "kep-quad", the plugin set to four channels. Nothing of the machine's own sound set-up is used
# or changed; a client reaches this server only with the environment that "env" prints.
#
#   pipewire-server.sh start   start the server in the private folder; returns once the sink exists
#   pipewire-server.sh stop    end the processes this script started (nothing else)
#   pipewire-server.sh env     print the environment a client needs (for eval or a test)
#
# The folder is $KEP_PIPEWIRE_DIR (default: a folder in $TMPDIR).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/pid-file.sh"

state_dir=${KEP_PIPEWIRE_DIR:-${TMPDIR:-/tmp}/tonvik-pipewire-$(id -u)}
run_dir=$state_dir/run
sink=kep-null

client_env() {
    echo "XDG_RUNTIME_DIR=$run_dir"
    echo "PIPEWIRE_RUNTIME_DIR=$run_dir"
    echo "PULSE_RUNTIME_PATH=$run_dir/pulse"
    echo "ALSA_CONFIG_PATH=$state_dir/asound.conf"
}

# Runs a command as a client of the private server.
as_client() { env $(client_env | tr '\n' ' ') "$@"; }

sink_exists() { as_client timeout 5 pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$sink\""; }

start() {
    for tool in pipewire wireplumber pw-cli pw-record dbus-daemon; do
        if ! command -v "$tool" >/dev/null; then
            echo "pipewire server: $tool is missing (Debian packages pipewire, wireplumber, pipewire-bin)" >&2
            return 1
        fi
    done
    local plugin
    plugin=$(find /usr/lib -name libasound_module_pcm_pipewire.so 2>/dev/null | head -n 1)
    if [ -z "$plugin" ]; then
        echo "pipewire server: the ALSA plugin is missing (Debian package pipewire-alsa)" >&2
        return 1
    fi
    stop
    rm -rf "$state_dir"
    mkdir -p "$run_dir" "$state_dir/config/pipewire/pipewire.conf.d" "$state_dir/state" "$state_dir/data"
    chmod 700 "$run_dir"
    cat >"$state_dir/config/pipewire/pipewire.conf.d/50-kep-null-sink.conf" <<EOF
context.objects = [
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "$sink"
            node.description = "Tonvik test sink"
            media.class      = "Audio/Sink"
            audio.rate       = 48000
            audio.channels   = 4
            audio.position   = "FL,FR,RL,RR"
            priority.session = 5000
        }
    }
]
EOF
    # No hardware to watch, and no D-Bus for device reservation: only the session policy runs.
    mkdir -p "$state_dir/config/wireplumber/main.lua.d"
    cat >"$state_dir/config/wireplumber/main.lua.d/60-kep-headless.lua" <<EOF
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
    # The plugin's default device as a Debian desktop has it; ALSA's own defaults are not read.
    cat >"$state_dir/asound.conf" <<EOF
pcm.!default {
    type pipewire
    playback_node "-1"
    capture_node "-1"
}
ctl.!default {
    type pipewire
}
pcm.kep-quad {
    type pipewire
    playback_node "-1"
    capture_node "-1"
    channels 4
    hint {
        show on
        description "PipeWire, four channels"
    }
}
EOF
    # WirePlumber needs a session bus: a private one, never the machine's.
    dbus-daemon --session --fork --nopidfile --address="unix:path=$run_dir/bus" \
        --print-pid=3 3>"$state_dir/dbus.pid" >/dev/null </dev/null
    local -a server_env=(XDG_RUNTIME_DIR="$run_dir" PIPEWIRE_RUNTIME_DIR="$run_dir"
        XDG_CONFIG_HOME="$state_dir/config" XDG_STATE_HOME="$state_dir/state"
        XDG_DATA_HOME="$state_dir/data" DBUS_SESSION_BUS_ADDRESS="unix:path=$run_dir/bus"
        DISPLAY= WAYLAND_DISPLAY=)
    env "${server_env[@]}" nohup pipewire >"$state_dir/pipewire.log" 2>&1 </dev/null &
    echo $! >"$state_dir/pipewire.pid"
    for _ in $(seq 50); do
        [ -S "$run_dir/pipewire-0" ] && break
        sleep 0.1
    done
    env "${server_env[@]}" nohup wireplumber >"$state_dir/wireplumber.log" 2>&1 </dev/null &
    echo $! >"$state_dir/wireplumber.pid"
    for _ in $(seq 100); do
        if sink_exists; then
            echo "== sound server: PipeWire with WirePlumber, null sink $sink, in $state_dir"
            return 0
        fi
        sleep 0.1
    done
    echo "pipewire server: the server did not come up; its logs:" >&2
    cat "$state_dir/pipewire.log" "$state_dir/wireplumber.log" >&2 || true
    stop
    return 1
}

stop() {
    stop_pid_file "$state_dir/wireplumber.pid"
    stop_pid_file "$state_dir/pipewire.pid"
    stop_pid_file "$state_dir/dbus.pid"
}

case "${1:-}" in
start) start ;;
stop) stop ;;
env) client_env ;;
*)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac
