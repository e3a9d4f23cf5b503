#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs the MPEG audio target for
# SECONDS (default 60), seeded from the repository's fixtures and, when present, the shared
# reference streams, then the results target (event logs and results streams) for half as long,
# seeded from the results fixtures. Exits non-zero when the fuzzer finds a crash, a sanitizer report or a hang;
# the reproducer is left in build/fuzz/ (crash-*, timeout-*, oom-*).
# Usage: bash Scripts/fuzz.sh [SECONDS]
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if ! command -v clang++-14 >/dev/null; then
    if [ "$(id -u)" = 0 ]; then apt-get install -y clang-14 >/dev/null; else
        echo "clang++-14 is needed for the fuzz targets" >&2; exit 1; fi
fi
build="$root/build/fuzz"
# The preset's compilers and flags (CMakePresets.json); it builds the two fuzz targets only.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${KEP_FUZZ_JOBS:-6}"

corpus="$build/corpus/mpeg"
seeds="$build/seeds/mpeg"
mkdir -p "$corpus" "$seeds"
cp -n Tests/Fixtures/mpeg/* "$seeds/" 2>/dev/null || true
fixtures="${KEP_SHARED_FIXTURES:-$root/../shared/fixtures}"
if [ -d "$fixtures" ]; then
    find "$fixtures" -type f \( -name '*.bit' -o -name '*.mp1' -o -name '*.mp2' -o -name '*.mp3' \) \
        -size -200k -exec cp -n {} "$seeds/" \;
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
fuzzer="$build/Tests/Fuzz/mpeg_fuzz"
"$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "$seeds"

corpus="$build/corpus/results"
seeds="$build/seeds/results"
mkdir -p "$corpus" "$seeds"
find "$root/Tests/Fixtures/Results" -type f \( -name '*.TVK' -o -name '*.log' \) -exec cp -n {} "$seeds/" \;
"$build/Tests/Fuzz/results_fuzz" -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds"
