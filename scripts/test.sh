#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole suite
# (window tests on a private Xvfb display, audio on SDL's dummy driver).
#
#   scripts/test.sh [ctest options]             the normal build in build/
#   scripts/test.sh --sanitize [ctest options]  AddressSanitizer and
#       UndefinedBehaviorSanitizer, built into build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  shift
fi
bash scripts/install-deps.sh
build_dir=build
timeout=300
if [ "$sanitize" = 1 ]; then
  build_dir=build-asan
  timeout=1200
  VANTLE_BUILD_DIR=$build_dir bash scripts/build.sh -DVANTLE_SANITIZE=ON
  # Python's own allocator hides its blocks from AddressSanitizer; with
  # plain malloc every interpreter allocation is checked too.
  export PYTHONMALLOC=malloc
  # Options already set in the environment come last and win, e.g.
  # LSAN_OPTIONS=print_suppressions=1 to see which suppressions were used.
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:check_initialization_order=1:strict_init_order=1:abort_on_error=0:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/sanitizers/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
else
  bash scripts/build.sh
fi

if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY="$display"
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
  done
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export LIBGL_ALWAYS_SOFTWARE=1
cd "$build_dir"
ctest --output-on-failure -j2 --timeout "$timeout" "$@"
