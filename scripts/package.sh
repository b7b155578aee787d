#!/usr/bin/env bash
# Packages a project as a game a player unpacks and runs: a Release build
# (debug information split off) installed with `cmake --install` rules and
# archived by CPack (docs/packaging.md).
#
# usage: scripts/package.sh PROJECT OUTDIR [EXTRA LAUNCH OPTIONS...]
#   OUTDIR gets PROJECT-VERSION-Linux-x86_64.tar.gz (the game), ...-debug.tar.gz
#   (Game.debug) and the same two as .deb packages.
# Environment:
#   VANTLE_PACKAGE_BUILD_DIR  package from this existing build as it is (no
#                             configure, no build); default: configure and
#                             build build-package/ (Release)
#   VANTLE_PACKAGE_GENERATORS CPack generators, default "TGZ;DEB"
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: scripts/package.sh PROJECT OUTDIR [LAUNCH OPTIONS...]"
project="${1:?$usage}"
out="${2:?$usage}"
shift 2
if ! [[ "$project" =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]*$ ]]; then
  echo "package.sh: PROJECT must be a folder name under user/Projects, not '$project'" >&2
  exit 1
fi
[ -f "user/Projects/$project/project.txt" ] || {
  echo "package.sh: no project $project (no user/Projects/$project/project.txt)" >&2
  exit 1
}
mkdir -p "$out"
out=$(realpath "$out")
start=$(date +%s)

if [ -n "${VANTLE_PACKAGE_BUILD_DIR:-}" ]; then
  build=$(realpath "$VANTLE_PACKAGE_BUILD_DIR")
  [ -f "$build/CPackConfig.cmake" ] || { echo "package.sh: $build is not a configured build" >&2; exit 1; }
else
  build="$PWD/build-package"
  echo "== Release build in $build"
  # Release, with line tables (-g1) for the split-off Game.debug: a player's
  # backtrace can then be read back to files and lines.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTLE_TESTS=OFF -DVANTLE_PROFILER=OFF \
    -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g1" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g1" >/dev/null
  cmake --build "$build" --target Game vantle-tool -j"$(nproc)"
fi

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
name="$project-$version-Linux-x86_64"
deb_name=$(echo "vantle-$project" | tr 'A-Z_.' 'a-z--')
echo "== Packaging $project into $out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
VANTLE_PACKAGE_PROJECT="$project" VANTLE_PACKAGE_OPTIONS="$*" \
  cpack --config "$build/CPackConfig.cmake" -B "$stage" \
  -G "${VANTLE_PACKAGE_GENERATORS:-TGZ;DEB}" \
  -D CPACK_PACKAGE_FILE_NAME="$name" -D CPACK_PACKAGE_NAME="$deb_name" \
  -D CPACK_PACKAGE_DESCRIPTION_SUMMARY="$project, a game made with the Vantle engine" >"$stage/cpack.log" 2>&1 ||
  { cat "$stage/cpack.log" >&2; exit 1; }
made=()
for f in "$stage"/*.tar.gz "$stage"/*.deb; do
  [ -e "$f" ] || continue
  mv "$f" "$out/"
  made+=("$out/$(basename "$f")")
done
[ ${#made[@]} -gt 0 ] || { cat "$stage/cpack.log" >&2; echo "package.sh: cpack made nothing" >&2; exit 1; }

for f in "${made[@]}"; do
  printf '%-60s %6s\n' "$(basename "$f")" "$(du -h "$f" | cut -f1)"
done
if [ -f "$out/$name.tar.gz" ]; then
  unpacked=$(tar -xzf "$out/$name.tar.gz" -O | wc -c)
  echo "The game: $out/$name.tar.gz, $(( $(stat -c %s "$out/$name.tar.gz") / 1024 )) KiB" \
       "($(( unpacked / 1024 )) KiB unpacked); unpack it anywhere and run $name/Game"
fi
echo "Packaging took $(( $(date +%s) - start )) s"
