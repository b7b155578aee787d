#!/usr/bin/env bash
# Installs, builds and starts the example game (keys: arrows walk, z talks and
# confirms, x cancels, a opens the menu).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/Game ExampleGame overworld25 --final --map=exvill "$@"
