#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config g++ clang-14 libclang-rt-14-dev clang-format
    qt6-base-dev zlib1g-dev portaudio19-dev libgtest-dev libgmock-dev libbenchmark-dev
    fonts-liberation fonts-wine xdg-utils jackd2 libjack-jackd2-dev alsa-utils libasound2-dev lame twolame sox
    mpg123 pipewire pipewire-bin pipewire-alsa wireplumber dbus
    dpkg-dev lintian desktop-file-utils appstream
    mingw-w64 libz-mingw-w64-dev googletest wine wine64)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Not root: run 'sudo apt-get install ${missing[*]}' first." >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
