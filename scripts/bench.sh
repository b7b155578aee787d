#!/usr/bin/env bash
# Installs what the benchmarks need, builds them and runs every comparison,
# printing one table (also kept in build/bench/table.md). Under Xvfb when
# there is no display. usage: scripts/bench.sh [--rounds=N] [--docs]
# (--docs writes the table into docs/performance.md)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-bench-deps.sh > /dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_BENCH=ON > /dev/null
cmake --build build --target overworld_bench ui_bench data_bench Game vantle-tool owgame_fixture_maps example_game_maps
if [ -z "${DISPLAY:-}" ]; then
  Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid' EXIT
  export DISPLAY=:99
  sleep 1
fi
LIBGL_ALWAYS_SOFTWARE=1 python3 bench/run_all.py . build "$@"
