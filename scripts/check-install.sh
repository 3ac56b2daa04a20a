#!/usr/bin/env bash
# Installs BUILD into a temporary prefix and checks the layout: programs in
# bin, helpers in libexec/sonvel, libraries in lib/sonvel; every installed
# ELF file searches only $ORIGIN-relative folders, none in the build tree;
# the installed sonvel-ipc starts with its libraries found.
# Usage: check-install.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/sonvel bin/sonvel-ipc bin/sonvel-mcp libexec/sonvel/sonvel-detect libexec/sonvel/sonvel-window \
            libexec/sonvel/sonvel-parse; do
  [[ -x "$prefix/$file" ]] || fail "$file is missing"
done
if compgen -G "$build/bin/libwhisper.so*" >/dev/null; then
  compgen -G "$prefix/lib/sonvel/libwhisper.so*" >/dev/null || fail "lib/sonvel has no libwhisper"
  compgen -G "$prefix/lib/sonvel/libggml-cpu-*.so" >/dev/null || fail "lib/sonvel has no ggml CPU modules"
fi

while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q 'ELF' || continue
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  [[ "$paths" == *"$build"* ]] && fail "${file#"$prefix"/} searches the build tree: $paths"
  IFS=: read -ra entries <<<"$paths"
  for entry in "${entries[@]}"; do
    [[ "$entry" == '$ORIGIN'* ]] || fail "${file#"$prefix"/} searches $entry"
  done
done < <(find "$prefix" -type f -print0)

ldd "$prefix/bin/sonvel-ipc" | grep -q 'not found' && fail "bin/sonvel-ipc misses a library: $(ldd "$prefix/bin/sonvel-ipc" | grep 'not found')"
"$prefix/bin/sonvel-ipc" --help >/dev/null || fail "the installed sonvel-ipc does not start"
echo "install layout ok"
