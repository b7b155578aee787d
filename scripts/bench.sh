#!/usr/bin/env bash
# Builds and runs the benchmarks (needs a display: run under Xvfb or xvfb-run).
# usage: scripts/bench.sh [benchmark options, e.g. --benchmark_filter=Draw]
# The results are printed and kept in build/bench/results.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_BENCH=ON > /dev/null
cmake --build build --target overworld_bench
SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} build/bench/overworld_bench \
  --benchmark_out=build/bench/results.txt --benchmark_out_format=console "$@" > build/bench/run.log 2>&1
cat build/bench/results.txt
