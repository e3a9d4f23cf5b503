#!/usr/bin/env bash
# Builds everything and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash Scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${KEP_JOBS:-$(nproc)}"
exec build/release/Examples/Standalone/Tonvik/Tonvik "$@"
