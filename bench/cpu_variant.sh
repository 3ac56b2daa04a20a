#!/usr/bin/env bash
# The tiny-model decode with the CPU variant picked at run time (the build
# in $1) against a build with one fixed variant, made here in
# $1-fixed-cpu: alternating, best of 3 each. Selection must cost nothing.
# `make bench BENCH_CPU_VARIANTS=1` runs it (with $JOBS compile jobs).
set -euo pipefail
build=${1:-build}
fixed="$build-fixed-cpu"
cmake -S . -B "$fixed" -G Ninja -DSONVEL_WHISPER_CPU_SELECT=OFF >/dev/null
cmake --build "$fixed" --target bench_transcribe -j "${JOBS:-$(nproc)}" >/dev/null
direct_seconds() { "$1" | sed -n 's/.*whisper_full_with_state directly: \([0-9.]*\) s.*/\1/p'; }
selected=() fixed_s=()
for run in 1 2 3; do
  if ((run % 2)); then
    selected+=("$(direct_seconds "$build/bench/bench_transcribe")")
    fixed_s+=("$(direct_seconds "$fixed/bench/bench_transcribe")")
  else
    fixed_s+=("$(direct_seconds "$fixed/bench/bench_transcribe")")
    selected+=("$(direct_seconds "$build/bench/bench_transcribe")")
  fi
done
best() { printf '%s\n' "$@" | sort -g | head -1; }
a=$(best "${selected[@]}") b=$(best "${fixed_s[@]}")
echo "tiny-model decode, CPU variant picked at run time: ${a} s; one fixed variant: ${b} s"
echo "  ratio picked / fixed: $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }') (target <= 1.02)"
