#!/usr/bin/env bash
# Builds and runs every test: formatting check, the whole suite in a normal build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the cross-thread cases under
# ThreadSanitizer, the Windows cross-build's tests under wine, and the fuzz targets for a short
# run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash Scripts/deps.sh

jobs=${KEP_JOBS:-$(nproc)}
fixtures="${KEP_SHARED_FIXTURES:-$root/../shared/fixtures}"
if [ -d "$fixtures" ]; then
    echo "== reference fixtures: $fixtures"
elif [ "${KEP_REQUIRE_FIXTURES:-0}" = 1 ]; then
    echo "The reference fixtures are required but missing: $fixtures" >&2
    exit 1
else
    echo "== NOTE: reference fixtures not found at $fixtures; the conformance cases are skipped"
fi

echo "== formatting"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' | grep -v '^build')
if [ ${#sources[@]} -gt 0 ]; then
    clang-format --dry-run --Werror "${sources[@]}"
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$root/Tests/asan.supp"
export LSAN_OPTIONS="suppressions=$root/Tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/Tests/tsan.supp"
export QT_QPA_PLATFORM=offscreen

build() { # preset (CMakePresets.json): configures and builds build/<preset>
    cmake --preset "$1" -DKEP_SHARED_FIXTURES="$fixtures" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

# Real sound servers for the tests that play through the system's sound output: a JACK server,
# and a PipeWire server of this run alone (in a fresh folder) reached through ALSA's default device.
# The JACK server of this run has a name of its own, so runs side by side never share one.
export JACK_DEFAULT_SERVER=${JACK_DEFAULT_SERVER:-tonvik-test-$$}
if [ -z "${KEP_PIPEWIRE_DIR:-}" ]; then
    KEP_PIPEWIRE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tonvik-pipewire-XXXXXX")
    pipewire_dir_made=$KEP_PIPEWIRE_DIR
fi
export KEP_PIPEWIRE_DIR
stop_servers() {
    bash Scripts/sound-server.sh stop || true
    bash Scripts/pipewire-server.sh stop || true
    if [ -n "${pipewire_dir_made:-}" ]; then rm -rf "$pipewire_dir_made"; fi
}
trap stop_servers EXIT
bash Scripts/sound-server.sh start
bash Scripts/pipewire-server.sh start

echo "== normal build"
build none
ctest --preset none -j "$jobs"
bash Scripts/package-check.sh build/none

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
build asan
ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer build (cases that cross threads)"
build tsan
ctest --preset tsan -j "$jobs"

echo "== Windows cross-build (mingw-w64): the targets without Qt and PortAudio, their tests under wine"
build windows
ctest --preset windows -j "$jobs"

if [ -x Scripts/fuzz.sh ]; then
    echo "== fuzz targets"
    bash Scripts/fuzz.sh "${KEP_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
