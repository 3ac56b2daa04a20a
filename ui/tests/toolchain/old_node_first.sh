#!/usr/bin/env bash
# The UI build with an old node first on PATH (the one a fresh Debian 12
# installs is 18.20, too old for the pinned vite): the build must use the
# pinned node for every step and still produce the pages.
# Usage: old_node_first.sh UI_SOURCE PINNED_NODE
set -euo pipefail
src=$1
pinned=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sonvel-old-node-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/node" <<'FAKE'
#!/bin/sh
case "$1" in
  -v|--version) echo v18.20.4; exit 0 ;;
esac
echo "SyntaxError: The requested module 'node:util' does not provide an export named 'styleText'" >&2
exit 1
FAKE
chmod +x "$work/bin/node"
export PATH="$work/bin:$PATH"
[[ "$(node --version)" == v18.20.4 ]]
bash "$src/scripts/build-ui.sh" "$src" "$work/out" "$pinned"
for page in index.html copilot.html dictation.html; do
  [[ -s "$work/out/dist/$page" ]] || { echo "missing $page" >&2; exit 1; }
done
echo "the pages built with node $("$pinned" --version) while node $(node --version) came first on PATH"
