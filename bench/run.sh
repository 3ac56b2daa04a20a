#!/usr/bin/env bash
# Runs every benchmark program built into $1/bench and prints its report.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
