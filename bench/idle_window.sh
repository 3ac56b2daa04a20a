#!/usr/bin/env bash
# The cost of an idle window: starts `sonvel` under Xvfb with a fresh data
# folder, lets the page settle, then measures 10 s of CPU time of the app and
# of every process it started (the WebKit web and network processes).
# Usage: idle_window.sh BUILD   (run inside xvfb-run by bench/run.sh)
set -euo pipefail
build=$1
sonvel="$build/app/shell/sonvel"
settle=${SONVEL_BENCH_SETTLE:-15}
window=${SONVEL_BENCH_WINDOW:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonvel-bench-idle-XXXXXX")
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

SONVEL_DATA_DIR="$work/data" "$sonvel" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Sonvel": ("sonvel"' && break
  sleep 0.1
done
xwininfo -root -tree | grep -q '"Sonvel": ("sonvel"' || { echo "no window"; cat "$work/out"; exit 1; }
sleep "$settle"

# The app and all its descendants, with their CPU ticks (user + system).
tree() {
  local p=$1
  echo "$p"
  for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do tree "$c"; done
}
ticks() {  # ticks NAME-FILTER: sum over the tree, "app" = the sonvel process only
  local which=$1 sum=0
  for p in $(tree "$pid"); do
    [[ -r /proc/$p/stat ]] || continue
    case "$which" in
      app) [[ "$p" == "$pid" ]] || continue ;;
      web) [[ "$p" != "$pid" ]] || continue ;;
    esac
    # Fields 14 and 15 after the ")" that ends the command name.
    local fields; read -r -a fields <<<"$(sed 's/.*) //' /proc/"$p"/stat)"
    sum=$((sum + fields[11] + fields[12]))
  done
  echo "$sum"
}
hz=$(getconf CLK_TCK)
app0=$(ticks app); web0=$(ticks web)
sleep "$window"
app1=$(ticks app); web1=$(ticks web)
names=$(for p in $(tree "$pid"); do cat /proc/"$p"/comm 2>/dev/null; done | sort | uniq -c | awk '{printf "%s%s x%s", sep, $2, $1; sep=", "}')
awk -v a=$((app1 - app0)) -v w=$((web1 - web0)) -v hz="$hz" -v s="$window" -v names="$names" 'BEGIN {
  printf "idle window, %d s: sonvel %.1f %% of one core, its child processes %.1f %%, together %.1f %%\n",
         s, 100 * a / hz / s, 100 * w / hz / s, 100 * (a + w) / hz / s
  printf "  processes: %s\n", names
}'
