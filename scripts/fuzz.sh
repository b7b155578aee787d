#!/usr/bin/env bash
# Builds the fuzz targets into build-fuzz/ and runs each for a while.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to 600; the targets default to all of them
# (velson velcm font music replay mapsource mm_client mm_server). With clang
# and libFuzzer the targets are libFuzzer binaries with AddressSanitizer and
# UndefinedBehaviorSanitizer; otherwise the same sanitizers with the GCC
# driver in fuzz/standalone_main.cpp. Each run works on a scratch copy of
# fuzz/corpus/TARGET (the checked-in seeds stay as they are); what it finds
# is kept in build-fuzz/run/TARGET/findings/ (timeouts that do not recur
# alone in build-fuzz/run/TARGET/unconfirmed/). Runs one target at a time,
# niced, and prints a progress line every 30 seconds and a summary at the end.
# Exits 1 when any target found something.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/build-fuzz"
ALL_TARGETS=(velson velcm font music replay mapsource mm_client mm_server)

SECS="${1:-600}"
if ! [[ "$SECS" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
fi
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL_TARGETS[@]}")
for t in "${TARGETS[@]}"; do
  if [[ ! " ${ALL_TARGETS[*]} " == *" $t "* ]]; then
    echo "fuzz: unknown target '$t' (known: ${ALL_TARGETS[*]})" >&2
    exit 2
  fi
done

# Longest input per target: compiled maps and map sources need room.
max_len() {
  case "$1" in
    velcm) echo 16384 ;;
    mapsource) echo 8192 ;;
    mm_client | mm_server) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# libFuzzer when clang can link it, else the GCC driver.
ENGINE=gcc
if command -v clang++ >/dev/null 2>&1; then
  probe="$(mktemp -d)"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}\n' >"$probe/p.cpp"
  if clang++ -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then ENGINE=libfuzzer; fi
  rm -rf "$probe"
fi
if [ "$ENGINE" = libfuzzer ]; then
  CC_ARGS=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
else
  CC_ARGS=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)
fi
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q "FUZZ_ENGINE_USED:STRING=$ENGINE" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"  # switching compilers needs a fresh folder
fi

echo "fuzz: building ${TARGETS[*]} with $ENGINE into build-fuzz/"
cmake --no-warn-unused-cli -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None "${CC_ARGS[@]}" \
  -DFUZZ_ENGINE_USED:STRING="$ENGINE" >/dev/null
bins=()
for t in "${TARGETS[@]}"; do bins+=("${t}_fuzz"); done
nice -n 10 cmake --build "$BUILD" -j1 --target "${bins[@]}"

summary=()
found_any=0
# Runs one target for SEG seconds in the background; sets pid.
start_segment() {
  local seg="$1"
  (
    cd "$run/findings"
    if [ "$ENGINE" = libfuzzer ]; then
      args=(-max_total_time="$seg" -timeout=1 -rss_limit_mb=2048 -max_len="$(max_len "$t")"
            -print_final_stats=1 -artifact_prefix="$run/findings/")
      [ -f "$dict" ] && args+=(-dict="$dict")
      exec nice -n 15 "$BUILD/${t}_fuzz" "${args[@]}" "$run/corpus"
    else
      DICT="$([ -f "$dict" ] && echo "$dict" || true)" FUZZ_SECONDS="$seg" TIMEOUT=1 \
        MAX_LEN="$(max_len "$t")" exec nice -n 15 "$BUILD/${t}_fuzz" "$run/corpus"
    fi
  ) >>"$log" 2>&1 &
  pid=$!
}

stat_sum() { grep -a "stat::$1" "$log" | awk '{s += $2} END {print s + 0}' || true; }
stat_max() { grep -a "stat::$1" "$log" | awk '$2 > m {m = $2} END {print m + 0}' || true; }

for t in "${TARGETS[@]}"; do
  run="$BUILD/run/$t"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  if [ -d "$ROOT/fuzz/corpus/$t" ]; then cp -r "$ROOT/fuzz/corpus/$t/." "$run/corpus/"; fi
  dict="$ROOT/fuzz/dict/$t.dict"
  log="$run/log"
  : >"$log"
  echo "fuzz: $t: running for ${SECS}s (log: ${log#$ROOT/})"
  start=$(date +%s)
  unconfirmed=0
  status=0
  # libFuzzer stops at its first finding. A timeout on this shared, niced
  # machine can be a stall of the machine rather than of the parser: it is
  # replayed once alone, and one that then passes is kept apart as
  # unconfirmed (and reported) while fuzzing goes on for the time left, on
  # the corpus grown so far. Anything else ends the target's run.
  while :; do
    left=$((SECS - ($(date +%s) - start)))
    [ "$left" -ge 5 ] || break
    start_segment "$left"
    while kill -0 "$pid" 2>/dev/null; do
      for _ in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
      done
      if kill -0 "$pid" 2>/dev/null; then
        last="$(grep -a -E '^#[0-9]+' "$log" | tail -n 1 | tr -s '\t ' ' ' || true)"
        echo "fuzz: $t: $(($(date +%s) - start))s ${last:-(starting)}"
      fi
    done
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] && break
    stalled=0
    if [ "$ENGINE" = libfuzzer ]; then
      for f in "$run"/findings/timeout-*; do
        [ -e "$f" ] || continue
        if "$BUILD/${t}_fuzz" -timeout=1 -rss_limit_mb=2048 "$f" >"$f.replay" 2>&1; then
          mkdir -p "$run/unconfirmed"
          mv "$f" "$f.replay" "$run/unconfirmed/"
          unconfirmed=$((unconfirmed + 1))
          stalled=1
        fi
      done
    fi
    findings=$(find "$run/findings" -type f ! -name '*.replay' | wc -l)
    if [ "$stalled" -eq 1 ] && [ "$findings" -eq 0 ]; then
      status=0
      echo "fuzz: $t: a timeout did not recur alone (machine stall); going on"
      continue
    fi
    break
  done
  execs="$(stat_sum number_of_executed_units)"
  rss="$(stat_max peak_rss_mb)"
  took=$(($(date +%s) - start))
  rate=$((execs / (took > 0 ? took : 1)))
  findings=$(find "$run/findings" -type f ! -name '*.replay' | wc -l)
  if [ "$status" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi
  [ "$findings" -ne 0 ] && found_any=1
  line="$(printf '%-10s %6ss  runs %-12s exec/s %-8s peak RSS %5s MB  findings %s' \
    "$t" "$took" "$execs" "$rate" "$rss" "$findings")"
  [ "$unconfirmed" -ne 0 ] && line="$line (unconfirmed timeouts: $unconfirmed)"
  echo "fuzz: $line"
  [ "$findings" -ne 0 ] && echo "fuzz: $t: see ${log#$ROOT/} and ${run#$ROOT/}/findings/"
  summary+=("$line")
done

echo "fuzz: summary ($ENGINE)"
for l in "${summary[@]}"; do echo "  $l"; done
exit "$found_any"
