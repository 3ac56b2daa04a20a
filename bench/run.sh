#!/usr/bin/env bash
# Runs every benchmark program built into $1/bench and prints its report,
# then the idle-window measurement under Xvfb. A benchmark that fails does
# not hide the others' figures: the failures are listed at the end.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
failed=()
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" || failed+=("$(basename "$b")")
done
# The CPU-variant figure needs a second whisper.cpp build of its own: only
# when asked.
if [[ ${BENCH_CPU_VARIANTS:-0} == 1 ]] && compgen -G "$build/bin/libggml-cpu-*.so" >/dev/null; then
  echo "== cpu_variant"
  bash "$here/cpu_variant.sh" "$build" || failed+=(cpu_variant)
else
  echo "== cpu_variant: left out (BENCH_CPU_VARIANTS=1 builds a second whisper.cpp for it)"
fi
if [[ -x "$build/app/shell/sonvel" ]]; then
  echo "== idle_window"
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$here/idle_window.sh" "$build" || failed+=(idle_window)
fi
if ((${#failed[@]})); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
