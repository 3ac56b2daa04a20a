#!/usr/bin/env bash
# Builds the pages into OUT/dist (and the page-test harness into OUT/test-dist).
# npm ci runs only when package-lock.json changed since the last install.
set -euo pipefail
src=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
cd "$src"
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat node_modules/.sonvel-lock 2>/dev/null || true)
if [[ "$want" != "$have" ]]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.sonvel-lock
fi
node scripts/gen-commands.mjs
npx --no-install vite build --logLevel warn --outDir "$out/dist" --emptyOutDir
npx --no-install vite build --logLevel warn --config vite.harness.config.ts --outDir "$out/test-dist" --emptyOutDir
touch "$out/dist.stamp"
