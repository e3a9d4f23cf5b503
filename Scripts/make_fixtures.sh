#!/usr/bin/env bash
# Makes the small MPEG audio fixtures under Tests/Fixtures/mpeg from synthesised signals with
# Debian's encoders (sox, lame, twolame). The tests check them by frequency, level and channel:
#   left channel 440 Hz at -6 dBFS, right channel 1000 Hz at -12 dBFS (a channel swap shows),
#   mono files 440 Hz at -6 dBFS, the transient file silence with 1 kHz bursts every 250 ms.
# Usage: bash Scripts/make_fixtures.sh   (needs sox, lame, twolame; installs them as root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/Tests/Fixtures/mpeg"
for tool in sox lame twolame; do
    if ! command -v "$tool" >/dev/null; then
        if [ "$(id -u)" = 0 ]; then apt-get install -y "$tool" >/dev/null; else
            echo "missing $tool" >&2; exit 1; fi
    fi
done
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 1 s stereo: left 440 Hz at 0.5, right 1 kHz at 0.25 (16-bit, so the encoders see the same data).
stereo() { # rate file
    sox -n -r "$1" -b 16 -c 1 "$tmp/l.wav" synth 1.0 sine 440 vol 0.5
    sox -n -r "$1" -b 16 -c 1 "$tmp/r.wav" synth 1.0 sine 1000 vol 0.25
    sox -M "$tmp/l.wav" "$tmp/r.wav" "$2"
}
stereo 44100 "$tmp/s44.wav"
stereo 24000 "$tmp/s24.wav"
stereo 22050 "$tmp/s22.wav"
sox -n -r 32000 -b 16 -c 1 "$tmp/m32.wav" synth 1.0 sine 440 vol 0.5
# Transients: 1 kHz bursts of 10 ms at 0.7 every 250 ms, silence between (forces short blocks).
sox -n -r 44100 -b 16 -c 1 "$tmp/burst.wav" synth 0.01 sine 1000 vol 0.7 pad 0 0.24
sox "$tmp/burst.wav" "$tmp/b4.wav" repeat 3

lameopts=(--quiet --noreplaygain -q 2)
lame "${lameopts[@]}" -m s -b 128 "$tmp/s44.wav" "$out/l3_44k_128_stereo.mp3"
lame "${lameopts[@]}" -m j -b 128 "$tmp/s44.wav" "$out/l3_44k_128_js.mp3"
lame "${lameopts[@]}" -m j -b 64 --resample 22.05 "$tmp/s22.wav" "$out/l3_m2_22k_64_js.mp3"
lame "${lameopts[@]}" -m m -b 64 "$tmp/m32.wav" "$out/l3_32k_64_mono.mp3"
lame "${lameopts[@]}" -m m -b 96 "$tmp/b4.wav" "$out/l3_44k_96_mono_transients.mp3"
twolame --quiet -m s -b 192 "$tmp/s44.wav" "$out/l2_44k_192_stereo.mp2"
twolame --quiet -m j -b 128 -p "$tmp/s44.wav" "$out/l2_44k_128_js_crc.mp2"
twolame --quiet -m s -b 64 "$tmp/s24.wav" "$out/l2_m2_24k_64_stereo.mp2"
ls -l "$out"
