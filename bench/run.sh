#!/usr/bin/env bash
# Runs every benchmark program built into $1/bench and prints its report,
# then the idle-window measurement under Xvfb.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
if compgen -G "$build/bin/libggml-cpu-*.so" >/dev/null; then
  echo "== cpu_variant"
  bash "$here/cpu_variant.sh" "$build"
fi
if [[ -x "$build/app/shell/sonvel" ]]; then
  echo "== idle_window"
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$here/idle_window.sh" "$build"
fi
