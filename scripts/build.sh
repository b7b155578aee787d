#!/usr/bin/env bash
# Configures and builds Vantle into build/ (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build build -j"$(nproc)"
echo "Build took $(( $(date +%s) - start )) s"
