#!/usr/bin/env bash
# Writes the README's picture of the example game: a replayed new game in
# which the robot talks to Mira, the weather witch, and her answers show.
#   bash scripts/example-screenshot.sh [OUT.png]   (default docs/images/example-game.png)
# Needs a built Game (bash scripts/build.sh) and a display (under Xvfb on a
# server). VANTLE_GAME and VANTLE_ENGINE_DIR may name another binary and engine
# folder (the tests run it on a copy of the project).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/images/example-game.png}"
game="${VANTLE_GAME:-$root/build/Game}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# New game (z), two steps south, face west towards Mira, talk, and wait until
# her question is written out and the answers show.
cat >"$tmp/replay.txt" <<'REPLAY'
5 down z
7 up z
31 down DOWN
37 up DOWN
81 down DOWN
87 up DOWN
131 down LEFT
132 up LEFT
156 down z
158 up z
REPLAY
mkdir -p "$(dirname "$out")"
# Its own home and save folder: a save from a person's own play must not change the picture.
cd "$root"
HOME="$tmp" XDG_DATA_HOME="$tmp/xdg" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
  "$game" ExampleGame overworld25 --final --map=exvill --uncapped --seed=1 --frames=380 \
  --input="$tmp/replay.txt" --screenshot="$out" >"$tmp/log.txt" 2>&1 || {
  cat "$tmp/log.txt" >&2
  echo "example-screenshot: the game failed" >&2
  exit 1
}
echo "example-screenshot: wrote $out"
