#!/usr/bin/env bash
# Builds everything and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash Scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${KEP_JOBS:-$(nproc)}"
app=build/release/Examples/Standalone/Tonvik/Tonvik
if [ -x "$app" ]; then
    exec "$app" "$@"
else
    echo "Everything that exists is built; the Tonvik application itself is not built yet."
fi
