#!/usr/bin/env bash
# Makes the small MP3 files the player tests read, from synthesised signals.
# Left 1 kHz, right 1.5 kHz (a channel swap shows), -6 dBFS, 44.1 kHz, 2 s, 320 kbit/s CBR;
# and a 0.5 s 48 kHz one for the rate hand-over.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/Tests/Fixtures/Player
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -b 16 -c 2 "$tmp/a.wav" synth 2 sine 1000 sine 1500 gain -6
lame --quiet -m s -b 320 --cbr --noreplaygain "$tmp/a.wav" "$out/sine_44k_1k_1k5.mp3"
sox -n -r 48000 -b 16 -c 2 "$tmp/b.wav" synth 0.5 sine 1000 sine 1500 gain -6
lame --quiet -m s -b 192 --cbr --noreplaygain "$tmp/b.wav" "$out/sine_48k_1k_1k5.mp3"
