#!/usr/bin/env bash
# Makes an installable bundle of a project: the Game executable, the marker
# that tells Game it runs packaged, the plugins, the project and its
# entry-game.txt (the launch arguments a packaged game reads).
# usage: scripts/package.sh PROJECT OUTDIR [EXTRA LAUNCH OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
project="${1:?usage: scripts/package.sh PROJECT OUTDIR [OPTIONS...]}"
out="${2:?usage: scripts/package.sh PROJECT OUTDIR [OPTIONS...]}"
shift 2
out=$(realpath -m "$out")
[ -f "user/Projects/$project/project.txt" ] || { echo "no project user/Projects/$project" >&2; exit 1; }
[ -x build/Game ] || bash scripts/build.sh
mkdir -p "$out/user/Projects" "$out/plugins" "$out/engineassets"
cp build/Game "$out/Game"
echo "Vantle bundle of $project" > "$out/vantle-bundle.txt"
# Plugin data only: sources stay behind.
for p in plugins/*/; do
  name=$(basename "$p")
  mkdir -p "$out/plugins/$name"
  (cd "$p" && find . -type f ! -name '*.cpp' ! -name '*.h' ! -name '*.cc' -exec cp --parents {} "$out/plugins/$name/" \;)
done
[ -d engineassets/images ] && cp -r engineassets/images "$out/engineassets/"
rm -rf "$out/user/Projects/$project"
cp -r "user/Projects/$project" "$out/user/Projects/$project"
rm -f "$out/user/Projects/$project"/test-*.velsv
echo "$project --final $*" > "$out/entry-game.txt"
echo "Bundle written to $out (run $out/Game)"
