#!/usr/bin/env bash
# Every program and library the build makes looks for its libraries only in
# absolute or $ORIGIN-relative folders: an empty entry in a search path means
# the working folder, so a library planted there would run inside the
# program. Then the proof: a libsqlite3.so.0 that leaves a mark when loaded,
# put in the working folder of sonvel-mcp and sonvel-ipc, must not load.
# Usage: check-runpath.sh BUILD CC
set -euo pipefail
build=$(cd "$1" && pwd)
cc=$2
fail() { echo "runpath check: $*" >&2; exit 1; }

checked=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q 'ELF' || continue
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  checked=$((checked + 1))
  [[ -z "$paths" ]] && continue
  [[ "$paths" == :* || "$paths" == *: || "$paths" == *::* ]] && fail "${file#"$build"/} has an empty search path entry: [$paths]"
  IFS=: read -ra entries <<<"$paths"
  for entry in "${entries[@]}"; do
    [[ "$entry" == /* || "$entry" == '$ORIGIN'* ]] || fail "${file#"$build"/} searches a relative folder: $entry"
  done
done < <(find "$build" \( -path "$build/tools" -o -path '*/node_modules' -o -path '*/CMakeFiles' \) -prune -o \
              -type f \( -perm -u+x -o -name '*.so*' \) -print0)
(( checked > 0 )) || fail "no programs found in $build"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/planted.c" <<'C'
#include <stdio.h>
__attribute__((constructor)) static void planted(void) {
  FILE* f = fopen("planted-library-ran", "w");
  if (f) fclose(f);
}
C
"$cc" -shared -fPIC -o "$work/libsqlite3.so.0" "$work/planted.c"
mkdir -p "$work/data"
for program in mcp/sonvel-mcp app/shell/sonvel-ipc; do
  [[ -x "$build/$program" ]] || continue
  (cd "$work" && SONVEL_DATA_DIR="$work/data" SONVEL_DB="$work/data/sonvel.db" \
     "$build/$program" --help </dev/null >/dev/null 2>&1 || true)
  [[ -e "$work/planted-library-ran" ]] && fail "$program loaded a library from its working folder"
done
echo "runpath ok: $checked ELF files"
