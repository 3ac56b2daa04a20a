#!/usr/bin/env bash
# Builds the pages into OUT/dist (and the page-test harness into OUT/test-dist)
# with the pinned NODE, whatever node comes first on PATH.
# npm ci runs only when package-lock.json changed since the last install.
# Usage: build-ui.sh SRC OUT NODE
set -euo pipefail
src=$(cd "$1" && pwd)
out=$2
node=$3
mkdir -p "$out"
cd "$src"
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat node_modules/.sonvel-lock 2>/dev/null || true)
if [[ "$want" != "$have" ]]; then
  # npm itself runs on the system's node; it only unpacks here.
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.sonvel-lock
fi
# Tools that start "node" by name get the pinned one too.
export PATH="$(dirname "$node"):$PATH"
"$node" scripts/gen-commands.mjs
"$node" node_modules/vite/bin/vite.js build --logLevel warn --outDir "$out/dist" --emptyOutDir
"$node" node_modules/vite/bin/vite.js build --logLevel warn --config vite.harness.config.ts --outDir "$out/test-dist" --emptyOutDir
touch "$out/dist.stamp"
