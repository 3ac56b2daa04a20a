#!/usr/bin/env bash
# Builds the fuzz targets with clang-19 (libFuzzer, ASan, UBSan) and runs
# each for a fixed number of runs from its seed corpus in fuzz/corpus and
# the seeds fuzz_seeds makes (files known to have hurt a parser). Each target
# has its own time and memory limit per input. A crash, leak, timeout, memory
# overrun or sanitizer report fails, and the input that caused it is printed
# (and kept in BUILD/fuzz-findings).
#   scripts/fuzz.sh [BUILD] [JOBS]
# FUZZ_CMAKE_ARGS: more configure options, quoted as in a shell (CI passes
# the whisper.cpp libraries its plain build made and lighter debug data).
# SONVEL_FUZZ_SEED: libFuzzer's seed (0, the default: a new one each run).
# CI fixes it, so that its runs try the same inputs for the same code and a
# finding fails every run of that code, not one run in so many.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-fuzz}
JOBS=${2:-$(nproc)}

if ! command -v clang++-19 >/dev/null; then
  echo "fuzz: clang++-19 not found (scripts/deps.sh installs it)" >&2
  exit 1
fi
eval "extra_args=(${FUZZ_CMAKE_ARGS:-})"
CC=clang-19 CXX=clang++-19 cmake -S . -B "$BUILD" -G Ninja -DSONVEL_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_args[@]}" >/dev/null
cmake --build "$BUILD" --target fuzz_targets -j "$JOBS"

# target  runs  dictionary (empty: none)  max input length  seconds per input  MB
TARGETS=(
  "dispatch        60000 json.dict   4096  5 2048"
  "segments        60000 json.dict   4096  5 2048"
  "mcp_line        20000 json.dict   4096  5 2048"
  "model_file      5000  -           4096  5 2048"
  "dictionary      60000 -           4096  5 2048"
  "helper_lines    60000 json.dict   4096  5 2048"
  "host_request    4000  http.dict   2048  5 2048"
  "loopback        1000  http.dict   2048  5 2048"
  "import_text     20000 import.dict 16384 5 1024"
  "audio_decode    5000  media.dict  32768 5 1024"
  "import_isolated 100   import.dict 32768 5 1024"
)

seeds="$BUILD/fuzz-seeds"
rm -rf "$seeds"
"$BUILD/fuzz/fuzz_seeds" "$seeds"

findings="$BUILD/fuzz-findings"
rm -rf "$findings"
mkdir -p "$findings"
failed=0
for row in "${TARGETS[@]}"; do
  read -r name runs dict max_len timeout rss <<<"$row"
  work=$(mktemp -d)
  args=(-runs="$runs" -timeout="$timeout" -rss_limit_mb="$rss" -max_len="$max_len"
        -print_final_stats=1 -artifact_prefix="$findings/$name-" -seed="${SONVEL_FUZZ_SEED:-0}")
  [[ "$dict" != "-" ]] && args+=(-dict="fuzz/dict/$dict")
  corpora=()
  for dir in "fuzz/corpus/$name" "$seeds/$name"; do
    [[ -d "$dir" ]] && corpora+=("$dir")
  done
  log="$findings/$name.log"
  start=$(date +%s)
  if "$BUILD/fuzz/fuzz_$name" "${args[@]}" "$work" "${corpora[@]}" >"$log" 2>&1; then
    secs=$(($(date +%s) - start))
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $name: $runs runs in ${secs}s (${rate:-?} exec/s), no finding"
  else
    failed=1
    echo "fuzz: $name: FINDING" >&2
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written|Slowest unit|timeout' "$log" | head -20 >&2 || true
    for f in "$findings/$name-"*; do
      [[ -f "$f" ]] || continue
      echo "fuzz: reproducer $f (reproduce: $BUILD/fuzz/fuzz_$name $f):" >&2
      head -c 2048 "$f" | od -A d -c | head -40 >&2
    done
  fi
  rm -rf "$work"
done
exit $failed
