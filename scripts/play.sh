#!/usr/bin/env bash
# Installs, builds and starts the example game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# The example game runs the plugin named in its START.
exec ./build/Game ExampleGame example "$@"
