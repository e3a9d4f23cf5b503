#!/usr/bin/env bash
# Makes the encoder-made files the decoder and player tests read (Tests/Fixtures/Encoded/), from
# synthesised signals, with Debian's lame, sox and mpg123. The tests once ran these encoders
# themselves; as files they also serve the Windows build, whose tests have no such tools.
#
#   tone-t44.mp3/.flac/.ogg   1 s, stereo: 440 Hz at 0.5 left, 1 kHz at 0.25 right, 44.1 kHz
#   tone-t<rate>.mp3          the same at 8, 11.025 and 12 kHz (MPEG 2.5), 24/32/32 kbit/s
#   tone-t<rate>.mp3.f32      mpg123's gapless decoding of each, 32-bit float, interleaved
#   loop-441.mp3              1 s mono 441 Hz at 0.5, phase 0.7 rad: its 100-sample period divides
#                             the file, so a looping player joins it without a step (192 kbit/s)
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/Tests/Fixtures/Encoded
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# 16-bit PCM WAV files written sample by sample as the tests once wrote them (sox's synthesiser
# does not keep the loop tone's period exact).
wav() { # rate channels expression-of-i-and-t file
    python3 - "$@" <<'PY'
import math, struct, sys, wave
rate, channels, expression, name = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
with wave.open(name, "wb") as w:
    w.setnchannels(channels)
    w.setsampwidth(2)
    w.setframerate(rate)
    frames = bytearray()
    for i in range(rate):
        t = i / rate
        for v in eval(expression, {"math": math, "i": i, "t": t}):
            frames += struct.pack("<h", int(math.floor(v * 32767.0 + 0.5)) if v >= 0 else -int(math.floor(-v * 32767.0 + 0.5)))
    w.writeframes(bytes(frames))
PY
}
tone() { # rate file
    wav "$1" 2 "(0.5 * math.sin(2 * math.pi * 440 * t), 0.25 * math.sin(2 * math.pi * 1000 * t))" "$2"
}
tone 44100 "$tmp/t44.wav"
lame --quiet -b 128 "$tmp/t44.wav" "$out/tone-t44.mp3"
sox "$tmp/t44.wav" "$out/tone-t44.flac"
sox "$tmp/t44.wav" "$out/tone-t44.ogg"
for spec in 8000:24 11025:32 12000:32; do
    rate=${spec%:*} bitrate=${spec#*:}
    tone "$rate" "$tmp/t$rate.wav"
    lame --quiet -b "$bitrate" "$tmp/t$rate.wav" "$out/tone-t$rate.mp3"
    mpg123 -q -e f32 -O "$out/tone-t$rate.mp3.f32" "$out/tone-t$rate.mp3"
done
wav 44100 1 "(0.5 * math.sin(2 * math.pi * i / 100.0 + 0.7),)" "$tmp/loop.wav"
lame --quiet -b 192 "$tmp/loop.wav" "$out/loop-441.mp3"
ls -l "$out"
