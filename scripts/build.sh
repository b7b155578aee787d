#!/usr/bin/env bash
# Configures and builds Vantle into build/ (Release with debug info), or
# into $VANTLE_BUILD_DIR when set.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
dir="${VANTLE_BUILD_DIR:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$dir" -j"$(nproc)"
echo "Build took $(( $(date +%s) - start )) s"
